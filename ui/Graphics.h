// Colours, fonts, brushes, bitmaps and the canvas that controls paint on.
#pragma once
#include <windows.h>

#include <functional>
#include <string>

#include "ui/Classes.h"

namespace ui {

// A colour as $BBGGRR, or a system colour as 0x80000000 + COLOR_xxx.
using TColor = unsigned;
constexpr TColor clSystemColor = 0x80000000u;
constexpr TColor clWindow = clSystemColor | COLOR_WINDOW;
constexpr TColor clWindowText = clSystemColor | COLOR_WINDOWTEXT;
constexpr TColor clBtnFace = clSystemColor | COLOR_BTNFACE;
constexpr TColor clBtnText = clSystemColor | COLOR_BTNTEXT;
constexpr TColor clHighlight = clSystemColor | COLOR_HIGHLIGHT;
constexpr TColor clHighlightText = clSystemColor | COLOR_HIGHLIGHTTEXT;
constexpr TColor clBtnShadow = clSystemColor | COLOR_BTNSHADOW;
constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clGray = 0x808080;

// The RGB value of a colour, system colours looked up.
COLORREF ColorToRGB(TColor c);

enum TFontStyle { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };

// A font description; Height below 0 is the character height in pixels.
class TFont : public TObject {
public:
    TFont();
    ~TFont() override;
    TFont(const TFont &) = delete;
    TFont &operator=(const TFont &) = delete;
    void Assign(const TFont &f);

    std::string Name() const { return FName; }
    void SetName(const std::string &n);
    int Height() const { return FHeight; }
    void SetHeight(int h);
    unsigned Style() const { return FStyle; }
    void SetStyle(unsigned s);
    TColor Color() const { return FColor; }
    void SetColor(TColor c);
    // The GDI font, made when first asked for.
    HFONT Handle() const;

    // Raised after any change.
    TNotifyEvent OnChange;

private:
    void Changed();
    std::string FName = "MS Sans Serif";
    int FHeight = -11;
    unsigned FStyle = 0;
    TColor FColor = clWindowText;
    mutable HFONT FHandle = nullptr;
};

class TBrush {
public:
    TColor Color = clWhite;
};

// An owned GDI bitmap.
class TBitmap : public TObject {
public:
    TBitmap() = default;
    ~TBitmap() override;
    TBitmap(const TBitmap &) = delete;
    TBitmap &operator=(const TBitmap &) = delete;
    HBITMAP Handle() const { return FHandle; }
    // Takes over hb (freed with the bitmap); nullptr empties it.
    void SetHandle(HBITMAP hb);
    // An empty bitmap of the given size, compatible with the screen.
    void SetSize(int w, int h);
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    bool Empty() const { return FHandle == nullptr; }

private:
    HBITMAP FHandle = nullptr;
    int FWidth = 0, FHeight = 0;
};

// Drawing on a device context that someone else owns (a paint call, a bitmap).
class TCanvas {
public:
    explicit TCanvas(HDC dc = nullptr) : FDC(dc) {}
    HDC Handle() const { return FDC; }
    void SetHandle(HDC dc) { FDC = dc; }

    TBrush Brush;
    TFont Font;

    // Fills r with the brush colour.
    void FillRect(const RECT &r);
    // Fills r and writes text from (x, y), clipped to r.
    void TextRect(const RECT &r, int x, int y, const std::string &text);
    // Writes text in r with the DT_ flags, the brush not used.
    int DrawText(const std::string &text, RECT &r, UINT format);
    // Draws a bitmap with its top-left corner at (x, y).
    void Draw(int x, int y, const TBitmap &bmp);
    SIZE TextExtent(const std::string &text);
    void Line(int x1, int y1, int x2, int y2, TColor c);

private:
    void SelectFont();
    HDC FDC;
};

}  // namespace ui
