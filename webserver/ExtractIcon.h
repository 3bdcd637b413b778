// ExtractIcon: icons taken out of program files, and icons as bitmaps for menu items.
#pragma once
#include <windows.h>

#include <string>

#include "ui/Classes.h"
#include "ui/Graphics.h"

// One icon handle, owned and destroyed by the object.
class TIcon : public ui::TObject {
public:
    TIcon() = default;
    ~TIcon() override;
    TIcon(const TIcon &) = delete;
    TIcon &operator=(const TIcon &) = delete;

    HICON Handle() const { return FHandle; }
    // Takes over h (destroyed with the icon) and destroys the one held before.
    void SetHandle(HICON h);
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    bool Empty() const { return FHandle == nullptr; }

private:
    HICON FHandle = nullptr;
    int FWidth = 0, FHeight = 0;
};

class TExtractIcon : public ui::TComponent {
public:
    explicit TExtractIcon(ui::TComponent *owner);
    ~TExtractIcon() override;

    // Reused by every GetIcon.
    TIcon *Icon;

    // Icon receives the icon of that index out of the file (empty when the file
    // has none). The result is Icon itself, valid until the next call.
    TIcon *GetIcon(const std::string &FileName, int Index);
};

// A new bitmap as large as the icon with the icon drawn at (0, 0); the caller frees it.
// An empty icon gives an empty bitmap.
ui::TBitmap *IconToBitmap(TIcon *icon);
