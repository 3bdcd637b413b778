/*
 * Wraps GDI drawing for the controls. A TColor either holds an RGB value or, with its high bit
 * set, names a system colour. TFont keeps a font description and builds its HFONT only when Handle
 * is asked for, throwing the cached handle away whenever a field that shapes the glyphs changes.
 * TBitmap owns one HBITMAP and caches its size. TCanvas draws on a DC it does not own: it creates
 * a brush or pen for each call and deletes it afterwards, and it selects its font again before
 * every text operation.
 */
#include "ui/Graphics.h"

namespace ui {

COLORREF ColorToRGB(TColor c)
{
    // The low byte is the COLOR_ index, so clWindow (0x80000000 | COLOR_WINDOW) is looked up as
    // GetSysColor(COLOR_WINDOW).
    if (c & clSystemColor) return GetSysColor((int)(c & 0xFF));
    return (COLORREF)c;
}

// ---- TFont

TFont::TFont() = default;

TFont::~TFont()
{
    if (FHandle) DeleteObject(FHandle);
}

void TFont::Assign(const TFont &f)
{
    FName = f.FName;
    FHeight = f.FHeight;
    FStyle = f.FStyle;
    FColor = f.FColor;
    Changed();
}

void TFont::SetName(const std::string &n)
{
    FName = n;
    Changed();
}

void TFont::SetHeight(int h)
{
    FHeight = h;
    Changed();
}

void TFont::SetStyle(unsigned s)
{
    FStyle = s;
    Changed();
}

void TFont::SetColor(TColor c)
{
    FColor = c;
    // Colour is not part of LOGFONT, so the cached handle stays valid, but listeners are still
    // told.
    if (OnChange) OnChange(this);
}

void TFont::Changed()
{
    // Freeing the handle makes the next Handle call rebuild it from the new fields.
    if (FHandle) {
        DeleteObject(FHandle);
        FHandle = nullptr;
    }
    if (OnChange) OnChange(this);
}

HFONT TFont::Handle() const
{
    if (!FHandle) {
        LOGFONTA lf{};
        lf.lfHeight = FHeight;
        lf.lfWeight = (FStyle & fsBold) ? FW_BOLD : FW_NORMAL;
        lf.lfItalic = (FStyle & fsItalic) ? 1 : 0;
        lf.lfUnderline = (FStyle & fsUnderline) ? 1 : 0;
        lf.lfStrikeOut = (FStyle & fsStrikeOut) ? 1 : 0;
        lf.lfCharSet = DEFAULT_CHARSET;
        lf.lfQuality = DEFAULT_QUALITY;
        // lstrcpynA truncates long names to LF_FACESIZE - 1 characters and always terminates the
        // string.
        lstrcpynA(lf.lfFaceName, FName.c_str(), LF_FACESIZE);
        FHandle = CreateFontIndirectA(&lf);
    }
    return FHandle;
}

// ---- TBitmap

TBitmap::~TBitmap()
{
    SetHandle(nullptr);
}

void TBitmap::SetHandle(HBITMAP hb)
{
    if (FHandle) DeleteObject(FHandle);
    FHandle = hb;
    // The size is reset first, so an empty bitmap, or one whose GetObjectA fails, reports 0 x 0.
    FWidth = FHeight = 0;
    if (hb) {
        BITMAP bm{};
        if (GetObjectA(hb, sizeof bm, &bm)) {
            FWidth = bm.bmWidth;
            FHeight = bm.bmHeight;
        }
    }
}

void TBitmap::SetSize(int w, int h)
{
    // The screen DC gives the bitmap the display's colour format.
    HDC screen = GetDC(nullptr);
    HBITMAP hb = CreateCompatibleBitmap(screen, w, h);
    ReleaseDC(nullptr, screen);
    SetHandle(hb);
}

// ---- TCanvas

void TCanvas::FillRect(const RECT &r)
{
    HBRUSH b = CreateSolidBrush(ColorToRGB(Brush.Color));
    ::FillRect(FDC, &r, b);
    DeleteObject(b);
}

void TCanvas::SelectFont()
{
    SelectObject(FDC, Font.Handle());
    SetTextColor(FDC, ColorToRGB(Font.Color()));
}

void TCanvas::TextRect(const RECT &r, int x, int y, const std::string &text)
{
    SelectFont();
    SetBkColor(FDC, ColorToRGB(Brush.Color));
    SetBkMode(FDC, OPAQUE);
    ExtTextOutA(FDC, x, y, ETO_OPAQUE | ETO_CLIPPED, &r, text.c_str(), (UINT)text.size(), nullptr);
}

int TCanvas::DrawText(const std::string &text, RECT &r, UINT format)
{
    SelectFont();
    SetBkMode(FDC, TRANSPARENT);
    return ::DrawTextA(FDC, text.c_str(), (int)text.size(), &r, format);
}

void TCanvas::Draw(int x, int y, const TBitmap &bmp)
{
    if (bmp.Empty()) return;
    HDC mem = CreateCompatibleDC(FDC);
    // A bitmap can only be blitted from a DC it is selected into, so a temporary memory DC holds
    // it, and the old object is put back before DeleteDC.
    HGDIOBJ old = SelectObject(mem, bmp.Handle());
    BitBlt(FDC, x, y, bmp.Width(), bmp.Height(), mem, 0, 0, SRCCOPY);
    SelectObject(mem, old);
    DeleteDC(mem);
}

SIZE TCanvas::TextExtent(const std::string &text)
{
    SelectFont();
    SIZE sz{};
    GetTextExtentPoint32A(FDC, text.c_str(), (int)text.size(), &sz);
    return sz;
}

void TCanvas::Line(int x1, int y1, int x2, int y2, TColor c)
{
    HPEN pen = CreatePen(PS_SOLID, 1, ColorToRGB(c));
    // The old pen is restored so the new pen is no longer selected when it is deleted.
    HGDIOBJ old = SelectObject(FDC, pen);
    MoveToEx(FDC, x1, y1, nullptr);
    LineTo(FDC, x2, y2);
    SelectObject(FDC, old);
    DeleteObject(pen);
}

}  // namespace ui
