// Saves screenshots of the start-up splash and the about box under
// build/screenshots, each captured from the window itself.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "ui/ExtCtrls.h"
#include "webserver/TovSplash.h"
#include "webserver/TovfmSplash.h"
#include "support/Screenshots.h"

using namespace ui;

namespace {

// The progress dots' colour ($FF8000 as $00BBGGRR) and the texts' white.
const COLORREF Dots = RGB(0, 128, 255);
const COLORREF White = RGB(255, 255, 255);

// Captures the window by itself and saves it: black ground, white texts.
TShot Shoot(TForm *form, const std::string &name)
{
    Application->ProcessMessages();
    TShot shot = CaptureWindow(form->Handle());
    EXPECT_TRUE(SaveShot(shot, name)) << name;
    EXPECT_GT(shot.Count(RGB(0, 0, 0)), shot.Width * shot.Height / 2) << name;
    EXPECT_GT(shot.Count(White), 50) << name;
    return shot;
}

}  // namespace

TEST(SplashScreenshots, SplashAndAboutBox)
{
    ShowInitSplash();
    TShot init = Shoot(GlobalSplash->SplashForm(), "splash-init");
    EXPECT_EQ(init.Count(Dots), 0);  // no dots yet
    TTovSplash main(nullptr);
    LoadMainSplashDesign(main);
    main.ShowSplash();
    TShot splash = Shoot(GlobalSplash->SplashForm(), "splash");
    EXPECT_GT(splash.Count(Dots), 5);
    EXPECT_GT(splash.Colours(), 16);  // the logo
    HideInitSplash();

    TShot about;
    TTimer t(nullptr);
    t.SetInterval(100);
    t.OnTimer = [&](TObject *) {
        t.SetEnabled(false);
        about = Shoot(main.SplashForm(), "about");
        main.CloseSplash();
    };
    t.SetEnabled(true);
    main.ShowAbout();
    EXPECT_GT(about.Count(Dots), splash.Count(Dots));  // 33 dots against 32
    EXPECT_GT(about.Colours(), 16);
    delete GlobalSplash;
}
