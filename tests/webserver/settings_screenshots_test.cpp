// Saves screenshots of the three settings windows under build/screenshots,
// each captured from the window itself.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "webserver/fmDefaultFile.h"
#include "webserver/fmExtend.h"
#include "webserver/fmVirtualPath.h"
#include "support/Screenshots.h"

using namespace ui;

namespace {

void Pump() { Application->ProcessMessages(); }

// Captures the window by itself and saves it; the shot must show the window's
// own colour and more than a blank area.
TShot Shoot(TForm *form, const std::string &name)
{
    if (!form->Visible()) {
        form->Show();
        Pump();
    }
    TShot shot = CaptureWindow(form->Handle());
    EXPECT_TRUE(SaveShot(shot, name)) << name;
    EXPECT_GE(shot.Colours(), 3) << name;
    EXPECT_GT(shot.Count(ColorToRGB(clBtnFace)), 0) << name;
    // Dark text in the grid's header.
    EXPECT_GT(shot.Dark(), 100) << name;
    form->Hide();
    return shot;
}

}  // namespace

TEST(SettingsScreenshots, SavesTheThreeWindows)
{
    frmVPath = new TfrmVPath(Application);
    frmDftFile = new TfrmDftFile(Application);
    frmExtend = new TfrmExtend(Application);
    // A few rows more, so the shading of every second row shows.
    frmExtend->tovgrid1->SetRowCount(6);
    frmExtend->tovgrid1->SetRowCells(4, {".cgi", "cgi/run.exe %s"});
    frmExtend->tovgrid1->SetRow(2);
    TShot vpath = Shoot(frmVPath, "frmVPath");
    TShot ext = Shoot(frmExtend, "frmExtend");
    Shoot(frmDftFile, "frmDftFile");
    // The in-place controls: the folder button, and the text editor.
    frmVPath->Show();
    Pump();
    TTovStringGrid *g = frmVPath->tovgrid1;
    g->SetRow(2);
    g->SetCol(1);
    RECT r = g->CellRect(1, 2);
    SendMessageA(g->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(r.left + 5, r.top + 5));
    SendMessageA(g->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(r.left + 5, r.top + 5));
    HWND folderButton = FindWindowExA(g->Handle(), nullptr, "Button", "..");
    ASSERT_NE(folderButton, nullptr);
    EXPECT_TRUE(IsWindowVisible(folderButton));
    RECT br;
    GetClientRect(folderButton, &br);
    MapWindowPoints(folderButton, frmVPath->Handle(), (POINT *)&br, 2);
    TShot button = Shoot(frmVPath, "frmVPath-button");
    // The button's face where the button stands.
    EXPECT_GT(button.Count(ColorToRGB(clBtnFace), br), (br.right - br.left) * (br.bottom - br.top) / 3);
    EXPECT_NE(button.Pixels, vpath.Pixels);
    frmExtend->Show();
    Pump();
    g = frmExtend->tovgrid1;
    r = g->CellRect(1, 1);
    for (int i = 0; i < 2; ++i) {
        SendMessageA(g->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(r.left + 5, r.top + 5));
        SendMessageA(g->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(r.left + 5, r.top + 5));
    }
    TShot editor = Shoot(frmExtend, "frmExtend-editor");
    EXPECT_NE(editor.Pixels, ext.Pixels);  // the editor shows
    delete frmExtend;
    delete frmDftFile;
    delete frmVPath;
}
