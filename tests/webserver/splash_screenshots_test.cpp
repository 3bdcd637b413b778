// Saves screenshots of the start-up splash and the about box under
// build/screenshots (xwd and ImageMagick's convert, run as host programs).
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "ui/ExtCtrls.h"
#include "webserver/TovSplash.h"
#include "webserver/TovfmSplash.h"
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

// Takes the screen and cuts the window's client area out of it.
void Shoot(TForm *form, const std::string &name)
{
    SetWindowPos(form->Handle(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    Pump(500);
    RECT r;
    GetClientRect(form->Handle(), &r);
    MapWindowPoints(form->Handle(), nullptr, (POINT *)&r, 2);
    EXPECT_TRUE(GrabScreen(r, name, [] { Pump(100); })) << name;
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
