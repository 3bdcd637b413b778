// Panels and timers.
#pragma once
#include "ui/Controls.h"
#include "ui/Graphics.h"

namespace ui {

enum TBevelCut { bvNone, bvLowered, bvRaised };

// A container with a bevel and a centred caption.
class TPanel : public TCustomControl {
public:
    explicit TPanel(TComponent *owner);
    TBevelCut BevelOuter = bvRaised;
    TAlignment Alignment = taCenter;
    void SetText(const std::string &s) override;

protected:
    void Paint(TCanvas &canvas) override;
};

// Shows a bitmap on its parent, at its size or stretched to the control.
class TImage : public TGraphicControl {
public:
    explicit TImage(TComponent *owner) : TGraphicControl(owner) {}
    // The picture (owned by the image); call Invalidate after changing it.
    TBitmap &Picture() { return FPicture; }
    bool Stretch = false;
    void Paint(TCanvas &canvas) override;

private:
    TBitmap FPicture;
};

// Raises OnTimer every Interval milliseconds while Enabled.
class TTimer : public TComponent {
public:
    explicit TTimer(TComponent *owner);
    ~TTimer() override;
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool v);
    unsigned Interval() const { return FInterval; }
    void SetInterval(unsigned ms);
    TNotifyEvent OnTimer;

private:
    void Update();
    static void CALLBACK TimerProc(HWND, UINT, UINT_PTR id, DWORD);
    bool FEnabled = true;
    unsigned FInterval = 1000;
    UINT_PTR FId = 0;
};

}  // namespace ui
