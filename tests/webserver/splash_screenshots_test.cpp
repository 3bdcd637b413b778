// Saves screenshots of the start-up splash and the about box under
// build/screenshots (xwd and ImageMagick's convert, run as host programs).
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "ui/ExtCtrls.h"
#include "webserver/TovSplash.h"
#include "webserver/TovfmSplash.h"
#include "support/TestPaths.h"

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

// Takes the screen and cuts the window's client area out of it.
void Shoot(TForm *form, const std::string &name)
{
    SetWindowPos(form->Handle(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    Pump(500);
    RECT r;
    GetClientRect(form->Handle(), &r);
    MapWindowPoints(form->Handle(), nullptr, (POINT *)&r, 2);
    std::string png = ShotFolder() + "\\" + name + ".png";
    DeleteFileA(png.c_str());
    std::string host = HostPath(png);
    char geometry[64];
    snprintf(geometry, sizeof geometry, "%ldx%ld+%ld+%ld", r.right - r.left, r.bottom - r.top, r.left, r.top);
    std::string cmd = "Z:\\bin\\sh -c \"for i in 1 2 3 4 5; do xwd -root -silent | /usr/bin/convert xwd:- -crop " +
                      std::string(geometry) + " +repage '" + host + ".tmp.png' && mv '" + host + ".tmp.png' '" + host +
                      "' && break; sleep 1; done\"";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    if (pi.hProcess) CloseHandle(pi.hProcess);
    if (pi.hThread) CloseHandle(pi.hThread);
    DWORD end = GetTickCount() + 20000;
    while (!HostFileExists(png) && GetTickCount() < end) Pump(100);
    EXPECT_TRUE(HostFileExists(png)) << png;
    SetWindowPos(form->Handle(), HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

}  // namespace

TEST(SplashScreenshots, SplashAndAboutBox)
{
    if (!HostFileExists("Z:\\usr\\bin\\xwd") || !HostFileExists("Z:\\usr\\bin\\convert"))
        GTEST_SKIP() << "xwd or convert missing";
    ShowInitSplash();
    Shoot(GlobalSplash->SplashForm(), "splash-init");
    TTovSplash main(nullptr);
    LoadMainSplashDesign(main);
    main.ShowSplash();
    Shoot(GlobalSplash->SplashForm(), "splash");
    HideInitSplash();

    TTimer t(nullptr);
    t.SetInterval(100);
    t.OnTimer = [&](TObject *) {
        t.SetEnabled(false);
        Shoot(main.SplashForm(), "about");
        main.CloseSplash();
    };
    t.SetEnabled(true);
    main.ShowAbout();
    delete GlobalSplash;
}
