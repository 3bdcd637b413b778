/*
 * Implements a bevelled panel that paints its caption, an image that draws a bitmap at its size or
 * stretched, and a timer. Every timer setter ends in Update, which stops any running system timer
 * and starts a new one. Update records the new timer in a shared map from id to object, so the
 * static callback can find the TTimer whose OnTimer to raise.
 */
#include "ui/ExtCtrls.h"

#include <map>

namespace ui {

// ---- TPanel

TPanel::TPanel(TComponent *owner) : TCustomControl(owner)
{
    FWidth = 185;
    FHeight = 41;
}

void TPanel::SetText(const std::string &s)
{
    TWinControl::SetText(s);
    Invalidate();
}

void TPanel::Paint(TCanvas &canvas)
{
    RECT r{0, 0, ClientWidth(), ClientHeight()};
    canvas.Brush.Color = FColor;
    canvas.FillRect(r);
    if (BevelOuter != bvNone)
        DrawEdge(canvas.Handle(), &r, BevelOuter == bvRaised ? BDR_RAISEDINNER : BDR_SUNKENOUTER, BF_RECT);
    UINT fmt = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX;
    fmt |= Alignment == taCenter ? DT_CENTER : Alignment == taRightJustify ? DT_RIGHT : DT_LEFT;
    // Keeps the caption two pixels inside the bevel.
    InflateRect(&r, -2, -2);
    canvas.DrawText(GetText(), r, fmt);
}

// ---- TImage

void TImage::Paint(TCanvas &canvas)
{
    if (FPicture.Empty()) return;
    if (!Stretch) {
        canvas.Draw(0, 0, FPicture);
        return;
    }
    // The bitmap is selected into a memory DC so StretchBlt can scale it from its full size to the
    // control's; the old object goes back before the DC is deleted.
    HDC mem = CreateCompatibleDC(canvas.Handle());
    HGDIOBJ old = SelectObject(mem, FPicture.Handle());
    SetStretchBltMode(canvas.Handle(), HALFTONE);
    StretchBlt(canvas.Handle(), 0, 0, FWidth, FHeight, mem, 0, 0, FPicture.Width(), FPicture.Height(), SRCCOPY);
    SelectObject(mem, old);
    DeleteDC(mem);
}

// ---- TTimer

namespace {
std::map<UINT_PTR, TTimer *> &Timers()
{
    // Never freed: timers may go with the application object, after other statics.
    static auto *m = new std::map<UINT_PTR, TTimer *>;
    return *m;
}
}  // namespace

TTimer::TTimer(TComponent *owner) : TComponent(owner)
{
    Update();
}

TTimer::~TTimer()
{
    FEnabled = false;
    Update();
}

void TTimer::SetEnabled(bool v)
{
    FEnabled = v;
    Update();
}

void TTimer::SetInterval(unsigned ms)
{
    FInterval = ms;
    Update();
}

void TTimer::Update()
{
    // The running timer is always removed first, so a new Interval restarts the count, and a
    // disabled timer or an Interval of 0 is left with none.
    if (FId) {
        KillTimer(nullptr, FId);
        Timers().erase(FId);
        FId = 0;
    }
    if (FEnabled && FInterval > 0) {
        FId = SetTimer(nullptr, 0, FInterval, TimerProc);
        // A failed SetTimer leaves FId at 0 and nothing in the map.
        if (FId) Timers()[FId] = this;
    }
}

void CALLBACK TTimer::TimerProc(HWND, UINT, UINT_PTR id, DWORD)
{
    auto it = Timers().find(id);
    if (it != Timers().end() && it->second->OnTimer) it->second->OnTimer(it->second);
}

}  // namespace ui
