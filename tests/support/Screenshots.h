// Screenshots of a window by itself: the window and its children draw into a
// bitmap of their own (WM_PRINTCLIENT), so whatever other programs show on the
// shared screen meanwhile never gets in. Saved as build\screenshots\NAME.png
// through the platform's PNG encoder.
#pragma once
#include <windows.h>
#include <wincodec.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/TestPaths.h"

// A captured image: Width x Height pixels as 0x00RRGGBB, row by row from the top.
struct TShot {
    int Width = 0, Height = 0;
    std::vector<uint32_t> Pixels;

    COLORREF At(int x, int y) const
    {
        uint32_t p = Pixels[size_t(y) * Width + x];
        return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
    }
    // Pixels of exactly this colour in the rectangle (image coordinates).
    int Count(COLORREF c, RECT r) const
    {
        int n = 0;
        for (int y = r.top; y < r.bottom && y < Height; ++y)
            for (int x = r.left; x < r.right && x < Width; ++x)
                n += At(x, y) == c;
        return n;
    }
    int Count(COLORREF c) const { return Count(c, RECT{0, 0, Width, Height}); }
    // Dark pixels (every channel below 128), as text leaves them.
    int Dark(RECT r) const
    {
        int n = 0;
        for (int y = r.top; y < r.bottom && y < Height; ++y)
            for (int x = r.left; x < r.right && x < Width; ++x) {
                COLORREF c = At(x, y);
                n += GetRValue(c) < 128 && GetGValue(c) < 128 && GetBValue(c) < 128;
            }
        return n;
    }
    int Dark() const { return Dark(RECT{0, 0, Width, Height}); }
    // Different colours in the image (a blank image has one).
    int Colours() const
    {
        std::vector<uint32_t> seen;
        for (uint32_t p : Pixels) {
            bool found = false;
            for (uint32_t s : seen) found = found || s == p;
            if (!found) seen.push_back(p);
            if (seen.size() > 64) break;
        }
        return int(seen.size());
    }
};

namespace shots {

// The window's client area drawn into a bitmap of its own (controls clip to
// their client rectangle in device units, so each gets a DC at 0, 0), copied
// to dest at x, y.
inline void PrintClient(HWND w, HDC dest, int x, int y)
{
    RECT cr;
    GetClientRect(w, &cr);
    if (cr.right <= 0 || cr.bottom <= 0)
        return;
    HDC dc = CreateCompatibleDC(dest);
    HBITMAP bmp = CreateCompatibleBitmap(dest, cr.right, cr.bottom);
    HGDIOBJ old = SelectObject(dc, bmp);
    SendMessageA(w, WM_ERASEBKGND, (WPARAM)dc, 0);
    SendMessageA(w, WM_PRINTCLIENT, (WPARAM)dc, PRF_CLIENT | PRF_ERASEBKGND);
    BitBlt(dest, x, y, cr.right, cr.bottom, dc, 0, 0, SRCCOPY);
    SelectObject(dc, old);
    DeleteObject(bmp);
    DeleteDC(dc);
}

// Draws a window's border (the kinds our controls use) and client area at
// the given offset of its window rectangle, then its visible children, the
// lowest first, clipped to its client area.
inline void DrawTree(HWND w, HDC dc, POINT windowAt)
{
    RECT wr, cr;
    GetWindowRect(w, &wr);
    GetClientRect(w, &cr);
    POINT client = {0, 0};
    ClientToScreen(w, &client);
    const POINT clientAt = {windowAt.x + client.x - wr.left, windowAt.y + client.y - wr.top};
    const LONG_PTR exStyle = GetWindowLongPtrA(w, GWL_EXSTYLE), style = GetWindowLongPtrA(w, GWL_STYLE);
    RECT frame = {windowAt.x, windowAt.y, windowAt.x + wr.right - wr.left, windowAt.y + wr.bottom - wr.top};
    if (exStyle & WS_EX_CLIENTEDGE)
        DrawEdge(dc, &frame, EDGE_SUNKEN, BF_RECT);
    else if (style & WS_BORDER)
        FrameRect(dc, &frame, (HBRUSH)GetStockObject(BLACK_BRUSH));
    PrintClient(w, dc, clientAt.x, clientAt.y);

    for (HWND c = GetWindow(GetWindow(w, GW_CHILD), GW_HWNDLAST); c; c = GetWindow(c, GW_HWNDPREV)) {
        if (!IsWindowVisible(c))
            continue;
        RECT r;
        GetWindowRect(c, &r);
        int saved = SaveDC(dc);
        IntersectClipRect(dc, clientAt.x, clientAt.y, clientAt.x + cr.right, clientAt.y + cr.bottom);
        DrawTree(c, dc, POINT{windowAt.x + r.left - wr.left, windowAt.y + r.top - wr.top});
        RestoreDC(dc, saved);
    }
}

inline bool SavePng(const TShot &shot, const std::string &file)
{
    CoInitialize(nullptr);
    std::wstring wide(file.size() + 1, L'\0');
    wide.resize(MultiByteToWideChar(CP_ACP, 0, file.c_str(), -1, &wide[0], int(wide.size())) - 1);
    IWICImagingFactory *factory = nullptr;
    IWICStream *stream = nullptr;
    IWICBitmapEncoder *encoder = nullptr;
    IWICBitmapFrameEncode *frame = nullptr;
    bool ok = SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_IWICImagingFactory, (void **)&factory)) &&
              SUCCEEDED(factory->CreateStream(&stream)) &&
              SUCCEEDED(stream->InitializeFromFilename(wide.c_str(), GENERIC_WRITE)) &&
              SUCCEEDED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder)) &&
              SUCCEEDED(encoder->Initialize(stream, WICBitmapEncoderNoCache)) &&
              SUCCEEDED(encoder->CreateNewFrame(&frame, nullptr)) && SUCCEEDED(frame->Initialize(nullptr)) &&
              SUCCEEDED(frame->SetSize(shot.Width, shot.Height));
    WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGR;
    ok = ok && SUCCEEDED(frame->SetPixelFormat(&format)) && IsEqualGUID(format, GUID_WICPixelFormat32bppBGR) &&
         SUCCEEDED(frame->WritePixels(shot.Height, shot.Width * 4, UINT(shot.Pixels.size() * 4),
                                      (BYTE *)shot.Pixels.data())) &&
         SUCCEEDED(frame->Commit()) && SUCCEEDED(encoder->Commit());
    if (frame) frame->Release();
    if (encoder) encoder->Release();
    if (stream) stream->Release();
    if (factory) factory->Release();
    return ok;
}

}  // namespace shots

// The window (menu bar and client area; no frame, as there is no window
// manager to draw one) and, when given, a popup menu window of this program
// laid over it at its place on the screen. The image grows to hold the popup.
inline TShot CaptureWindow(HWND w, HWND popup = nullptr)
{
    RECT wr, cr;
    GetWindowRect(w, &wr);
    GetClientRect(w, &cr);
    POINT client = {0, 0};
    ClientToScreen(w, &client);
    HMENU menu = GetMenu(w);
    const int barHeight = menu ? GetSystemMetrics(SM_CYMENU) : 0;
    // The image starts at the menu bar, or at the client area.
    POINT origin = {client.x, client.y - barHeight};
    RECT box = {origin.x, origin.y, client.x + cr.right, client.y + cr.bottom};
    RECT pr = {};
    if (popup) {
        GetWindowRect(popup, &pr);
        UnionRect(&box, &box, &pr);
    }
    TShot shot;
    shot.Width = box.right - box.left;
    shot.Height = box.bottom - box.top;
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = shot.Width;
    bi.bmiHeader.biHeight = -shot.Height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void *bits = nullptr;
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, screen);
    HGDIOBJ old = SelectObject(dc, bmp);
    RECT all = {0, 0, shot.Width, shot.Height};
    FillRect(dc, &all, (HBRUSH)GetStockObject(WHITE_BRUSH));

    if (menu) {
        // The bar's items keep places relative to the window: draw it on a
        // window-sized bitmap at its own place and copy the strip.
        typedef DWORD(WINAPI * TDrawMenuBarTemp)(HWND, HDC, LPRECT, HMENU, HFONT);
        auto draw = (TDrawMenuBarTemp)GetProcAddress(GetModuleHandleA("user32.dll"), "DrawMenuBarTemp");
        HDC wdc = CreateCompatibleDC(dc);
        HBITMAP wbmp = CreateCompatibleBitmap(dc, wr.right - wr.left, wr.bottom - wr.top);
        HGDIOBJ wold = SelectObject(wdc, wbmp);
        RECT bar = {client.x - wr.left, origin.y - wr.top, client.x - wr.left + cr.right, client.y - wr.top};
        if (draw) draw(w, wdc, &bar, menu, nullptr);
        BitBlt(dc, origin.x - box.left, origin.y - box.top, cr.right, barHeight, wdc, bar.left, bar.top, SRCCOPY);
        SelectObject(wdc, wold);
        DeleteObject(wbmp);
        DeleteDC(wdc);
    }
    shots::DrawTree(w, dc, POINT{wr.left - box.left, wr.top - box.top});
    if (popup)
        shots::PrintClient(popup, dc, pr.left - box.left, pr.top - box.top);
    GdiFlush();
    shot.Pixels.assign((uint32_t *)bits, (uint32_t *)bits + size_t(shot.Width) * shot.Height);
    for (uint32_t &p : shot.Pixels) p &= 0xFFFFFF;
    SelectObject(dc, old);
    DeleteObject(bmp);
    DeleteDC(dc);
    return shot;
}

// Saves the shot as build\screenshots\NAME.png; true when the file was written.
inline bool SaveShot(const TShot &shot, const std::string &name)
{
    std::string png = ShotFolder() + "\\" + name + ".png";
    DeleteFileA(png.c_str());
    return shot.Width > 0 && shot.Height > 0 && shots::SavePng(shot, png) && HostFileExists(png);
}

// The visible popup menu window of this program, or null.
inline HWND OpenPopupMenu()
{
    for (HWND h = FindWindowExA(nullptr, nullptr, "#32768", nullptr); h;
         h = FindWindowExA(nullptr, h, "#32768", nullptr)) {
        DWORD pid = 0;
        GetWindowThreadProcessId(h, &pid);
        if (pid == GetCurrentProcessId() && IsWindowVisible(h))
            return h;
    }
    return nullptr;
}
