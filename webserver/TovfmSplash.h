// TTovFrmSplash: the borderless window of the splash and about box.
#pragma once
#include "ui/ExtCtrls.h"
#include "ui/Forms.h"
#include "ui/StdCtrls.h"

// A rectangle frame drawn with a pen colour; its fill is transparent.
class TShape : public ui::TGraphicControl {
public:
    explicit TShape(ui::TComponent *owner) : ui::TGraphicControl(owner) {}
    ui::TColor PenColor = ui::clWhite;
    void SetPenColor(ui::TColor c);
    void Paint(ui::TCanvas &canvas) override;
};

class TTovFrmSplash : public ui::TForm {
public:
    explicit TTovFrmSplash(ui::TComponent *owner);

    ui::TImage *imgLogo;
    ui::TLabel *lbCompany;
    ui::TLabel *lbSoftName;
    ui::TLabel *lbVersion;
    ui::TLabel *lbURL;
    ui::TLabel *lbCopyright;
    ui::TLabel *lbProgress;
    ui::TLabel *lbInformation;
    TShape *Shape1;

    // The click handler of the window, the logo and every label: closes the window.
    void FormClick(ui::TObject *Sender);

protected:
    void MouseUp(ui::TMouseButton button, ui::TShiftState shift, int x, int y) override;
    // Enter and Esc close the window as a click does.
    void KeyDown(unsigned short &key, ui::TShiftState shift) override;
};
