/*
 * Builds the splash window in code as a borderless, screen-centred 473 x 325 black form. It holds
 * a 120 x 90 logo image, seven labels and a rectangle outline, with lbProgress, lbInformation and
 * the outline hidden until TTovSplash shows them. A click on any of these, or Enter or Escape,
 * ends in FormClick, which closes the window.
 */
#include "webserver/TovfmSplash.h"

using namespace ui;

void TShape::SetPenColor(TColor c)
{
    // Repaints so the new outline colour shows.
    PenColor = c;
    Invalidate();
}

void TShape::Paint(TCanvas &canvas)
{
    HDC dc = canvas.Handle();
    // A new one-pixel pen is made for each paint and deleted only after the old pen is selected
    // back, because a selected pen must not be deleted.
    HPEN pen = CreatePen(PS_SOLID, 1, ColorToRGB(PenColor));
    HGDIOBJ oldPen = SelectObject(dc, pen);
    // The hollow brush leaves the inside unpainted, so only the outline is drawn.
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    Rectangle(dc, 0, 0, FWidth, FHeight);
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    DeleteObject(pen);
}

namespace {

TLabel *MakeLabel(TTovFrmSplash *form, const char *name, int left, int top, int width, int height,
                  TAlignment align, int fontHeight, bool bold, const std::string &text)
{
    auto *l = new TLabel(form);
    l->Name = name;
    l->SetParent(form);
    l->SetBounds(left, top, width, height);
    l->Alignment = align;
    l->Font().SetName("MS Sans Serif");
    // A negative height is the character height in pixels.
    l->Font().SetHeight(-fontHeight);
    l->Font().SetStyle(bold ? fsBold : 0);
    l->Font().SetColor(clWhite);
    // Later changes to the form's font then leave the label's own font alone.
    l->ParentFont = false;
    l->SetCaption(text);
    return l;
}

}  // namespace

TTovFrmSplash::TTovFrmSplash(TComponent *owner) : TForm(owner)
{
    Name = "TovFrmSplash";
    BorderStyle = bsNone;
    Position = poScreenCenter;
    SetColor(clBlack);
    Font().SetName("MS Sans Serif");
    Font().SetHeight(-14);
    SetBounds(0, 0, 473, 325);

    imgLogo = new TImage(this);
    imgLogo->Name = "imgLogo";
    imgLogo->SetParent(this);
    imgLogo->SetBounds(0, 0, 120, 90);
    // Logos of other sizes are scaled into the image's 120 x 90 bounds.
    imgLogo->Stretch = true;

    lbCompany = MakeLabel(this, "lbCompany", 158, 33, 297, 26, taCenter, 20, true, "Orvelle Software");
    lbSoftName = MakeLabel(this, "lbSoftName", 0, 149, 473, 41, taCenter, 28, true, "Orvelle Web Server");
    lbVersion = MakeLabel(this, "lbVersion", 10, 190, 434, 20, taRightJustify, 15, false, "Version.");
    lbURL = MakeLabel(this, "lbURL", 158, 59, 297, 27, taCenter, 20, false, "http://www.orvelle.com");
    lbCopyright = MakeLabel(this, "lbCopyright", 5, 123, 454, 21, taLeftJustify, 15, true,
                            "Copyright (C) Orvelle Software. All rights reserved.");
    // lbProgress and lbInformation overlap; TTovSplash shows either or both through ShowProgress
    // and ShowInfo.
    lbProgress = MakeLabel(this, "lbProgress", 33, 254, 394, 40, taLeftJustify, 38, true, ".");
    lbProgress->Font().SetColor(16744448);
    lbProgress->SetVisible(false);
    lbInformation = MakeLabel(this, "lbInformation", 30, 251, 434, 26, taLeftJustify, 17, false, "Information");
    lbInformation->SetVisible(false);

    Shape1 = new TShape(this);
    Shape1->Name = "Shape1";
    Shape1->SetParent(this);
    Shape1->SetBounds(28, 276, 406, 21);
    Shape1->SetVisible(false);

    auto click = [this](TObject *sender) { FormClick(sender); };
    OnClick = click;
    imgLogo->OnClick = click;
    // The logo and each label close the window on click, like the form itself.
    for (TLabel *l : {lbCompany, lbSoftName, lbVersion, lbURL, lbCopyright, lbProgress, lbInformation})
        l->OnClick = click;

    Loaded();
}

void TTovFrmSplash::FormClick(TObject *)
{
    Close();
}

void TTovFrmSplash::MouseUp(TMouseButton button, TShiftState shift, int x, int y)
{
    TForm::MouseUp(button, shift, x, y);
    if (button != mbLeft) return;
    // The topmost shown control under the point takes the click.
    POINT p{x, y};
    const auto &children = Controls();
    // Controls are walked from last to first, so a later-added one counts as on top. Hidden
    // controls and those not under the point are skipped, and if none matches, the form's own
    // OnClick runs.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        TControl *c = *it;
        RECT r = c->BoundsRect();
        if (!c->Visible() || !PtInRect(&r, p)) continue;
        if (c->OnClick) c->OnClick(c);
        return;
    }
    if (OnClick) OnClick(this);
}

void TTovFrmSplash::KeyDown(unsigned short &key, TShiftState shift)
{
    TForm::KeyDown(key, shift);
    if (key != VK_RETURN && key != VK_ESCAPE) return;
    // Clearing the key keeps it from being handled any further.
    key = 0;
    FormClick(this);
}
