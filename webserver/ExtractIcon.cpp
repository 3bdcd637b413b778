/*
 * Wraps an icon handle that is destroyed with its owner, takes icons out of program files, and
 * draws an icon into a new bitmap sized to it. GetIcon always fills the single Icon object held by
 * TExtractIcon, so each call destroys the icon returned before. IconToBitmap then copies such an
 * icon into a bitmap of its own that the caller frees.
 */
#include "webserver/ExtractIcon.h"

#include <shellapi.h>

// ---- TIcon

TIcon::~TIcon()
{
    SetHandle(nullptr);
}

void TIcon::SetHandle(HICON h)
{
    // The old handle is destroyed before h is stored, even when h is null, so the object never
    // holds two handles.
    if (FHandle) DestroyIcon(FHandle);
    FHandle = h;
    FWidth = FHeight = 0;
    if (!h) return;
    ICONINFO info{};
    // Without icon info the handle is still kept, but Width and Height stay 0.
    if (!GetIconInfo(h, &info)) return;
    BITMAP bm{};
    if (info.hbmColor && GetObjectA(info.hbmColor, sizeof bm, &bm)) {
        FWidth = bm.bmWidth;
        FHeight = bm.bmHeight;
    } else if (info.hbmMask && GetObjectA(info.hbmMask, sizeof bm, &bm)) {
        // A monochrome icon: the mask holds the AND and the XOR half.
        FWidth = bm.bmWidth;
        // For example, a 32×64 mask gives a 32×32 icon.
        FHeight = bm.bmHeight / 2;
    }
    // GetIconInfo creates copies of both bitmaps, and the caller must delete them.
    if (info.hbmColor) DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);
}

// ---- TExtractIcon

TExtractIcon::TExtractIcon(ui::TComponent *owner) : ui::TComponent(owner), Icon(new TIcon) {}

TExtractIcon::~TExtractIcon()
{
    delete Icon;
}

TIcon *TExtractIcon::GetIcon(const std::string &FileName, int Index)
{
    // A null result means the file has no icon at that index.
    HICON h = ExtractIconA(GetModuleHandleA(nullptr), FileName.c_str(), (UINT)Index);
    // 1 means the file is no program, library or icon file.
    if (h == reinterpret_cast<HICON>(1)) h = nullptr;
    // This destroys the icon handed out by the previous call.
    Icon->SetHandle(h);
    return Icon;
}

// ---- IconToBitmap

ui::TBitmap *IconToBitmap(TIcon *icon)
{
    auto *bmp = new ui::TBitmap;
    // Without a handle or a positive size, the caller gets an empty bitmap that it still frees.
    if (!icon || icon->Empty() || icon->Width() <= 0 || icon->Height() <= 0) return bmp;
    bmp->SetSize(icon->Width(), icon->Height());
    if (bmp->Empty()) return bmp;
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    // The screen DC is needed only to create a compatible memory DC, so it is given back at once.
    ReleaseDC(nullptr, screen);
    HGDIOBJ old = SelectObject(dc, bmp->Handle());
    // The icon's transparent parts show the menu's own colour.
    RECT r{0, 0, icon->Width(), icon->Height()};
    FillRect(dc, &r, GetSysColorBrush(COLOR_MENU));
    SetROP2(dc, R2_COPYPEN);
    DrawIconEx(dc, 0, 0, icon->Handle(), icon->Width(), icon->Height(), 0, nullptr, DI_NORMAL);
    // The old object is selected back so that the bitmap is no longer in the memory DC when that
    // DC is deleted.
    SelectObject(dc, old);
    DeleteDC(dc);
    return bmp;
}
