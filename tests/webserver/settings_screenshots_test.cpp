// Saves screenshots of the three settings windows under build/screenshots
// (xwd and ImageMagick's convert, run as programs of the host system).
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "webserver/fmDefaultFile.h"
#include "webserver/fmExtend.h"
#include "webserver/fmVirtualPath.h"
#include "support/Screenshots.h"

using namespace ui;

namespace {

void Pump(DWORD ms)
{
    DWORD end = GetTickCount() + ms;
    while (GetTickCount() < end) {
        Application->ProcessMessages();
        Sleep(10);
    }
}

// Shows the window on top, takes the screen and cuts the window out of it.
void Shoot(TForm *form, const std::string &name)
{
    form->Show();
    SetWindowPos(form->Handle(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    Pump(700);
    // Without a window manager there is no frame to show: take the client area.
    RECT r;
    GetClientRect(form->Handle(), &r);
    MapWindowPoints(form->Handle(), nullptr, (POINT *)&r, 2);
    EXPECT_TRUE(GrabScreen(r, name, [] { Pump(100); })) << name;
    SetWindowPos(form->Handle(), HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    form->Hide();
}

}  // namespace

TEST(SettingsScreenshots, SavesTheThreeWindows)
{
    if (!HostFileExists("Z:\\usr\\bin\\xwd") || !HostFileExists("Z:\\usr\\bin\\convert"))
        GTEST_SKIP() << "xwd or convert missing";
    frmVPath = new TfrmVPath(Application);
    frmDftFile = new TfrmDftFile(Application);
    frmExtend = new TfrmExtend(Application);
    // A few rows more, so the shading of every second row shows.
    frmExtend->tovgrid1->SetRowCount(6);
    frmExtend->tovgrid1->SetRowCells(4, {".cgi", "cgi/run.exe %s"});
    frmExtend->tovgrid1->SetRow(2);
    Shoot(frmVPath, "frmVPath");
    Shoot(frmExtend, "frmExtend");
    Shoot(frmDftFile, "frmDftFile");
    // The in-place controls: the folder button, and the text editor.
    frmVPath->Show();
    TTovStringGrid *g = frmVPath->tovgrid1;
    g->SetRow(2);
    g->SetCol(1);
    RECT r = g->CellRect(1, 2);
    SendMessageA(g->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(r.left + 5, r.top + 5));
    SendMessageA(g->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(r.left + 5, r.top + 5));
    Shoot(frmVPath, "frmVPath-button");
    frmExtend->Show();
    g = frmExtend->tovgrid1;
    r = g->CellRect(1, 1);
    for (int i = 0; i < 2; ++i) {
        SendMessageA(g->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(r.left + 5, r.top + 5));
        SendMessageA(g->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(r.left + 5, r.top + 5));
    }
    Shoot(frmExtend, "frmExtend-editor");
    delete frmExtend;
    delete frmDftFile;
    delete frmVPath;
}
