// The splash and about component: dots, font sizes, settings copied to the
// start-up splash, the start-up sequence and the modal about box, on real
// windows under Xvfb.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/TvMath.h"
#include "webserver/TovSplash.h"
#include "webserver/TovfmSplash.h"

using namespace ui;

namespace {

// Runs the message loop for about ms milliseconds, so timers fire during the wait. The Sleep keeps
// the loop from spinning.
void Pump(DWORD ms)
{
    DWORD end = GetTickCount() + ms;
    while (GetTickCount() < end) {
        Application->ProcessMessages();
        Sleep(10);
    }
}

// A click as a user makes it, on a point of the window's client area.
void ClickAt(TForm *form, int x, int y, bool post = false)
{
    auto send = post ? [](HWND w, UINT m, WPARAM wp, LPARAM lp) { PostMessageA(w, m, wp, lp); }
                     : [](HWND w, UINT m, WPARAM wp, LPARAM lp) { SendMessageA(w, m, wp, lp); };
    // When post is set, the click waits in the queue until a message loop dispatches it. Otherwise
    // the window handles it before this function returns.
    send(form->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
    send(form->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(x, y));
}

void ClickOn(TForm *form, TControl *c, bool post = false)
{
    // Clicks the control's centre in the form's client coordinates, which only holds for controls
    // placed directly on the form.
    ClickAt(form, c->Left() + c->Width() / 2, c->Top() + c->Height() / 2, post);
}

bool Shown(TTovSplash *s)
{
    // HandleAllocated is checked first, so a splash whose window was never created counts as not
    // shown.
    return s->SplashForm()->HandleAllocated() && IsWindowVisible(s->SplashForm()->Handle());
}

std::string OwnVersion()
{
    std::string v;
    // The version is read from the running executable, so the expected version strings match
    // whatever build runs the test.
    GetFileVersionString(Application->ExeName(), v);
    return v;
}

// Each test ends with the start-up splash hidden and GlobalSplash freed, so the next test starts
// with none. InitSplashShowsInitializingOnce relies on this.
class Splash : public ::testing::Test {
protected:
    void TearDown() override
    {
        HideInitSplash();
        delete GlobalSplash;  // leaves GlobalSplash null
    }
};

}  // namespace

TEST_F(Splash, DotsOfAPercentage)
{
    struct Case {
        int Position;
        size_t Dots;
    } cases[] = {{0, 2}, {50, 17}, {100, 32}, {-1, 2}, {-3, 2}, {-4, 1}, {-100, 1}, {250, 77}};
    TTovSplash s(nullptr);
    for (const Case &c : cases) {
        s.SetProgressPosition(c.Position);
        EXPECT_EQ(s.Progress(), std::string(c.Dots, '.')) << c.Position;
        EXPECT_EQ(s.SplashForm()->lbProgress->Caption(), s.Progress()) << c.Position;
        // The position is kept as given, even when it is negative or above 100.
        EXPECT_EQ(s.ProgressPosition(), c.Position);
    }
}

TEST_F(Splash, TickGrowsTheDotsAndStartsAgain)
{
    struct Case {
        // One tick adds a dot while the text is shorter than 31 characters. From 31 on, the text
        // starts again at a single dot. Text that is not dots gets a dot appended.
        std::string Before, After;
    } cases[] = {{".", ".."},
                 {std::string(30, '.'), std::string(31, '.')},
                 {std::string(31, '.'), "."},
                 {std::string(32, '.'), "."},
                 {std::string(33, '.'), "."},
                 {"abc", "abc."},
                 {"", "."}};
    TTovSplash s(nullptr);
    std::string seen;
    TObject *sender = nullptr;
    // The handler records the progress text as it was when the event ran.
    s.OnTimer = [&](TObject *from) {
        sender = from;
        seen = s.Progress();
    };
    for (const Case &c : cases) {
        s.SetProgress(c.Before);
        // TimerTick is called directly, with the timer as sender, so the test does not wait for a
        // real timer.
        s.TimerTick(s.Timer());
        EXPECT_EQ(s.Progress(), c.After) << c.Before;
        EXPECT_EQ(s.SplashForm()->lbProgress->Caption(), c.After);
        EXPECT_EQ(seen, c.Before) << "OnTimer runs before the dots change";
        EXPECT_EQ(sender, s.Timer());
    }
}

TEST_F(Splash, SoftNameFontSizeFollowsTheLength)
{
    struct Case {
        std::string Text;
        int Points;
    } cases[] = {{"Initializing...", 16},   {std::string(10, 'x'), 18}, {std::string(11, 'x'), 17},
                 {std::string(12, 'x'), 17}, {std::string(64, 'x'), 13}, {std::string(65, 'x'), 12},
                 {"x", 18},                  {"网站服务器", 18},         {"网站Web服务", 17},
                 {"", 18}};
    TTovSplash s(nullptr);
    int ppi = Screen->PixelsPerInch();
    for (const Case &c : cases) {
        EXPECT_EQ(SoftNameFontSize(c.Text), c.Points) << c.Text;
        s.SetSoftName(c.Text);
        EXPECT_EQ(s.SplashForm()->lbSoftName->Caption(), c.Text);
        // Points become a pixel height as -MulDiv(points, ppi, 72). At 96 dpi, 18 points gives
        // -24.
        EXPECT_EQ(s.SplashForm()->lbSoftName->Font().Height(), -MulDiv(c.Points, ppi, 72)) << c.Text;
    }
}

TEST_F(Splash, ColoursAndVisibilityReachTheRightControls)
{
    TTovSplash s(nullptr);
    TTovFrmSplash *f = s.SplashForm();
    // Design state until a setter runs: dots, frame and information hidden.
    EXPECT_FALSE(f->lbProgress->Visible());
    EXPECT_FALSE(f->Shape1->Visible());
    EXPECT_FALSE(f->lbInformation->Visible());
    // The dots keep their design colour, which is checked again after SetFontColor.
    EXPECT_EQ(f->lbProgress->Font().Color(), 16744448u);

    s.SetFontColor(0x00FF00);
    // The font colour reaches all six text labels.
    for (TLabel *l : {f->lbCompany, f->lbSoftName, f->lbVersion, f->lbURL, f->lbCopyright, f->lbInformation})
        EXPECT_EQ(l->Font().Color(), 0x00FF00u) << l->Name;
    EXPECT_EQ(f->lbProgress->Font().Color(), 16744448u) << "FontColor leaves the dots alone";
    s.SetProgressInColor(0x0000FF);
    EXPECT_EQ(f->lbProgress->Font().Color(), 0x0000FFu);
    s.SetProgressOutColor(0x123456);
    EXPECT_EQ(f->Shape1->PenColor, 0x123456u);
    s.SetBGColor(0x404040);
    EXPECT_EQ(f->Color(), 0x404040u);

    // ShowProgress switches both the dots and the frame Shape1; ShowInfo switches only the
    // information label.
    s.SetShowProgress(true);
    s.SetShowInfo(true);
    EXPECT_TRUE(f->lbProgress->Visible());
    EXPECT_TRUE(f->Shape1->Visible());
    EXPECT_TRUE(f->lbInformation->Visible());
    s.SetShowProgress(false);
    EXPECT_FALSE(f->lbProgress->Visible());
    EXPECT_FALSE(f->Shape1->Visible());
    EXPECT_TRUE(f->lbInformation->Visible());
    s.SetShowInfo(false);
    EXPECT_FALSE(f->lbInformation->Visible());

    s.SetTimeEnable(true);
    EXPECT_TRUE(s.Timer()->Enabled());
    s.SetInterval(250);
    EXPECT_EQ(s.Timer()->Interval(), 250u);
    s.SetTimeEnable(false);
    EXPECT_FALSE(s.Timer()->Enabled());
}

TEST_F(Splash, BuiltInLogoDecodes)
{
    TBitmap bmp;
    ASSERT_TRUE(LoadJpegBitmap(SplashLogoJpeg(), bmp));
    EXPECT_EQ(bmp.Width(), 120);
    EXPECT_EQ(bmp.Height(), 90);
    // The background is blue.
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bmp.Handle());
    COLORREF c = GetPixel(dc, 3, 3);
    SelectObject(dc, old);
    DeleteDC(dc);
    EXPECT_GT(GetBValue(c), 150);
    EXPECT_LT(GetRValue(c), 60);

    TBitmap bad;
    // Data that is not a JPEG fails and leaves the bitmap empty. The first 40 bytes of the real
    // logo fail as well.
    EXPECT_FALSE(LoadJpegBitmap("not a picture", bad));
    EXPECT_TRUE(bad.Empty());
    EXPECT_FALSE(LoadJpegBitmap(SplashLogoJpeg().substr(0, 40), bad));
}

TEST_F(Splash, AssignToCopiesSettingsButNotTimeEnableOrUnsetEvents)
{
    TTovSplash src(nullptr), dest(nullptr);
    // Fills the source the way the main window's component is filled.
    LoadMainSplashDesign(src);
    src.SetVersion("Version:9.8.7.6");
    src.SetSleepTimeForTest(7);
    src.SetAutoClose(true);
    src.SetInterval(40);
    int srcTimer = 0, destFinal = 0;
    src.OnTimer = [&](TObject *) { ++srcTimer; };
    dest.OnFinal = [&](TObject *) { ++destFinal; };
    // TimeEnable is set on the destination before the copy. AssignTo leaves it alone, so the timer
    // stays on although the source's is off.
    dest.SetTimeEnable(true);
    src.AssignTo(&dest);

    TTovFrmSplash *f = dest.SplashForm();
    EXPECT_EQ(dest.SoftName(), "OrvellePendrix网站Web服务器");
    EXPECT_EQ(f->lbSoftName->Caption(), "OrvellePendrix网站Web服务器");
    EXPECT_EQ(f->lbVersion->Caption(), "Version:9.8.7.6");
    EXPECT_EQ(f->lbCompany->Caption(), src.company());
    EXPECT_EQ(f->lbURL->Caption(), src.URL());
    EXPECT_EQ(f->lbCopyright->Caption(), src.CopyRight());
    EXPECT_EQ(f->lbProgress->Caption(), "..");
    EXPECT_TRUE(f->lbProgress->Visible());
    EXPECT_EQ(dest.SleepTimeForTest(), 7);
    EXPECT_TRUE(dest.AutoClose());
    EXPECT_EQ(dest.Timer()->Interval(), 40u);
    EXPECT_TRUE(dest.Timer()->Enabled()) << "TimeEnable is not copied";
    EXPECT_TRUE(dest.TimeEnable());
    EXPECT_EQ(f->imgLogo->Picture().Width(), 120) << "the logo reaches the window";
    EXPECT_EQ(f->imgLogo->Width(), 120) << "the image takes the picture's size";
    EXPECT_EQ(f->imgLogo->Height(), 90);
    // The destination's OnTimer now calls the source's handler, because the source had one set.
    // The source had no OnFinal, so the destination keeps its own.
    dest.OnTimer(nullptr);
    EXPECT_EQ(srcTimer, 1);
    dest.OnFinal(nullptr);
    EXPECT_EQ(destFinal, 1) << "an unset OnFinal leaves the destination's";
    // The main window's own window keeps an empty image until the about box.
    EXPECT_TRUE(src.SplashForm()->imgLogo->Picture().Empty());
    EXPECT_FALSE(src.Logofile().Empty());
}

TEST_F(Splash, InitSplashShowsInitializingOnce)
{
    EXPECT_EQ(GlobalSplash, nullptr);
    ShowInitSplash();
    ASSERT_NE(GlobalSplash, nullptr);
    TTovSplash *first = GlobalSplash;
    EXPECT_TRUE(Shown(first));
    TTovFrmSplash *f = first->SplashForm();
    // The start-up splash shows fixed placeholder texts at 16 points, the size that the font-size
    // test gives "Initializing...".
    EXPECT_EQ(f->lbSoftName->Caption(), "Initializing...");
    EXPECT_EQ(f->lbSoftName->Font().Height(), -MulDiv(16, Screen->PixelsPerInch(), 72));
    EXPECT_EQ(f->lbVersion->Caption(), "Version.");
    EXPECT_FALSE(f->lbProgress->Visible());
    EXPECT_TRUE(f->imgLogo->Picture().Empty());
    EXPECT_NE(Application->MainForm(), f) << "never the main window";

    // A second call reuses the existing splash. After CloseSplash, a third call neither makes a
    // new splash nor shows the old one again.
    ShowInitSplash();
    EXPECT_EQ(GlobalSplash, first);
    first->CloseSplash();
    EXPECT_FALSE(Shown(first));
    ShowInitSplash();
    EXPECT_EQ(GlobalSplash, first);
    EXPECT_FALSE(Shown(first)) << "a hidden splash is not shown again";
}

TEST_F(Splash, HideWithoutSplashOrThreadDoesNothing)
{
    // With no splash and no thread, HideInitSplash leaves both globals null.
    HideInitSplash();
    EXPECT_EQ(GlobalSplash, nullptr);
    EXPECT_EQ(SplashThread, nullptr);
}

// Window path: the splash shows the main window's values with moving dots
// until start-up hides it.
TEST_F(Splash, ShowSplashStaysUntilHidden)
{
    TTovSplash main(nullptr);
    LoadMainSplashDesign(main);
    int finals = 0;
    main.OnFinal = [&](TObject *) { ++finals; };
    ShowInitSplash();
    TTovSplash *g = GlobalSplash;
    // ShowSplash copies main's settings into the existing start-up splash instead of showing
    // main's own window. It returns when start-up is done, with the dots at 100, that is 32 dots.
    main.ShowSplash();
    ASSERT_EQ(GlobalSplash, g);
    EXPECT_TRUE(g->Done());
    EXPECT_TRUE(Shown(g));
    EXPECT_FALSE(main.SplashForm()->HandleAllocated() && IsWindowVisible(main.SplashForm()->Handle()))
        << "the component's own window is not shown";
    TTovFrmSplash *f = g->SplashForm();
    EXPECT_EQ(f->lbProgress->Caption(), std::string(32, '.'));
    EXPECT_EQ(f->lbSoftName->Caption(), "OrvellePendrix网站Web服务器");
    EXPECT_EQ(f->lbVersion->Caption(), "Version:" + OwnVersion());
    // The version read from the executable is also written back into main.
    EXPECT_EQ(main.Version(), "Version:" + OwnVersion());
    EXPECT_FALSE(f->imgLogo->Picture().Empty());
    EXPECT_TRUE(f->lbProgress->Visible());
    EXPECT_TRUE(f->Shape1->Visible());
    EXPECT_TRUE(g->Timer()->Enabled()) << "the dots move though TimeEnable is false";
    EXPECT_FALSE(main.Timer()->Enabled());
    ASSERT_NE(SplashThread, nullptr);

    // The dots keep moving after ShowSplash returns. After 350 ms of message handling the full 32
    // dots have started over, at 31 dots or fewer.
    Pump(350);
    std::string dots = f->lbProgress->Caption();
    EXPECT_NE(dots, std::string(32, '.'));
    EXPECT_LE(dots.size(), 31u);
    Pump(250);
    EXPECT_NE(f->lbProgress->Caption(), dots) << "the dots keep moving";

    // HideInitSplash hides the splash, stops its timer, clears SplashThread and runs main's
    // OnFinal once, but keeps GlobalSplash.
    HideInitSplash();
    EXPECT_FALSE(Shown(g));
    EXPECT_FALSE(g->Timer()->Enabled());
    EXPECT_EQ(SplashThread, nullptr);
    EXPECT_EQ(GlobalSplash, g) << "stays assigned, hidden";
    EXPECT_EQ(finals, 1);
}

// Service path: no ShowInitSplash; the first ShowSplash creates the splash and
// nothing hides it.
TEST_F(Splash, ShowSplashWithoutInitCreatesItAndKeepsIt)
{
    TTovSplash main(nullptr);
    LoadMainSplashDesign(main);
    EXPECT_EQ(GlobalSplash, nullptr);
    // Without a start-up splash, ShowSplash creates GlobalSplash itself, owned by Application.
    main.ShowSplash();
    ASSERT_NE(GlobalSplash, nullptr);
    EXPECT_TRUE(Shown(GlobalSplash));
    Pump(300);
    EXPECT_TRUE(Shown(GlobalSplash));
    EXPECT_EQ(GlobalSplash->SplashForm()->lbSoftName->Caption(), "OrvellePendrix网站Web服务器");
    // As in the service path it is left to the application object, which frees it at the end.
    EXPECT_EQ(GlobalSplash->Owner(), Application);
    // The pointer is cleared by hand so the fixture's delete does not free a splash that
    // Application owns.
    GlobalSplash = nullptr;
}

TEST_F(Splash, AutoCloseHidesTheSplashAndRunsOnFinal)
{
    TTovSplash main(nullptr);
    LoadMainSplashDesign(main);
    main.SetAutoClose(true);
    TObject *finalSender = nullptr;
    int finals = 0;
    main.OnFinal = [&](TObject *s) {
        ++finals;
        finalSender = s;
    };
    ShowInitSplash();
    // With AutoClose, ShowSplash hides the splash and stops its timer before it returns. OnFinal
    // runs once, with the splash window, not the component, as sender.
    main.ShowSplash();
    EXPECT_FALSE(Shown(GlobalSplash));
    EXPECT_FALSE(GlobalSplash->Timer()->Enabled());
    EXPECT_EQ(finals, 1);
    EXPECT_EQ(finalSender, GlobalSplash->SplashForm());
}

TEST_F(Splash, StartUpEventsRunOnTheThreadWithGlobalSplash)
{
    TTovSplash main(nullptr);
    LoadMainSplashDesign(main);
    main.SetSleepTimeForTest(50);
    std::atomic<DWORD> initThread{0};
    std::atomic<TObject *> initSender{nullptr}, afterSender{nullptr};
    std::atomic<int> order{0}, initAt{0}, afterAt{0};
    // Atomics are used because these handlers run on the start-up thread. The order counter shows
    // OnInit runs before OnAfterInit, and both get GlobalSplash as sender.
    main.OnInit = [&](TObject *s) {
        initThread = GetCurrentThreadId();
        initSender = s;
        initAt = ++order;
    };
    main.OnAfterInit = [&](TObject *s) {
        afterSender = s;
        afterAt = ++order;
    };
    main.ShowSplash();
    EXPECT_NE(initThread.load(), 0u);
    // A nonzero id shows OnInit ran, and a different id shows it ran on a thread other than the
    // test's.
    EXPECT_NE(initThread.load(), GetCurrentThreadId());
    EXPECT_EQ(initSender.load(), GlobalSplash);
    EXPECT_EQ(afterSender.load(), GlobalSplash);
    EXPECT_EQ(initAt.load(), 1);
    EXPECT_EQ(afterAt.load(), 2);
}

// A failing start-up event does not keep the start-up waiting, nor end the
// process; a negative sleep counts as none.
TEST_F(Splash, FailingStartUpEventStillEndsTheWait)
{
    TTovSplash main(nullptr);
    LoadMainSplashDesign(main);
    main.SetSleepTimeForTest(-5);
    std::atomic<bool> after{false};
    // The throwing OnInit still lets ShowSplash return, with Done set and the full 32 dots, while
    // OnAfterInit is skipped.
    main.OnInit = [](TObject *) { throw std::runtime_error("no"); };
    main.OnAfterInit = [&](TObject *) { after = true; };
    main.ShowSplash();
    EXPECT_TRUE(GlobalSplash->Done());
    EXPECT_FALSE(after.load());
    EXPECT_EQ(GlobalSplash->SplashForm()->lbProgress->Caption(), std::string(32, '.'));
}

// A click while ShowSplash waits hides the splash at once; ShowSplash still
// waits for its thread and sets 100 on the hidden window.
TEST_F(Splash, ClickDuringTheWaitHidesTheSplash)
{
    TTovSplash main(nullptr);
    LoadMainSplashDesign(main);
    int finals = 0;
    main.OnFinal = [&](TObject *) { ++finals; };
    std::atomic<bool> hiddenWhileWaiting{false};
    ShowInitSplash();
    TTovFrmSplash *f = GlobalSplash->SplashForm();
    HWND wnd = f->Handle();
    // A point inside the company label, where a click closes the splash.
    int x = f->lbCompany->Left() + 5, y = f->lbCompany->Top() + 5;
    main.OnInit = [&](TObject *) {
        // OnInit runs on the start-up thread while the main thread waits in ShowSplash. The window
        // is hidden only if that wait keeps dispatching the posted clicks. The loop polls for up
        // to 300 × 10 ms.
        PostMessageA(wnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
        PostMessageA(wnd, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
        for (int i = 0; i < 300 && IsWindowVisible(wnd); ++i) Sleep(10);
        hiddenWhileWaiting = !IsWindowVisible(wnd);
    };
    main.ShowSplash();
    EXPECT_TRUE(hiddenWhileWaiting.load());
    EXPECT_FALSE(Shown(GlobalSplash));
    EXPECT_FALSE(GlobalSplash->Timer()->Enabled()) << "the click stops the timer";
    EXPECT_EQ(f->lbProgress->Caption(), std::string(32, '.'));
    EXPECT_EQ(finals, 1);
    // The click already ran OnFinal once, and HideInitSplash runs it a second time.
    HideInitSplash();
    EXPECT_EQ(finals, 2) << "HideInitSplash closes once more";
}

TEST_F(Splash, ClickOnTheFrameDoesNotClose)
{
    ShowInitSplash();
    TTovSplash *g = GlobalSplash;
    TTovFrmSplash *f = g->SplashForm();
    // With the progress shown, a click on the frame is ignored, but one on the logo closes the
    // splash.
    g->SetShowProgress(true);
    ClickOn(f, f->Shape1);
    EXPECT_TRUE(Shown(g));
    ClickOn(f, f->imgLogo);
    EXPECT_FALSE(Shown(g));
    // With the frame hidden its place closes like the rest of the window.
    g->ShowForm();
    g->SetShowProgress(false);
    ClickOn(f, f->Shape1);
    EXPECT_FALSE(Shown(g));
    g->ShowForm();
    // A point near the bottom-right corner of the client area, away from every control.
    ClickAt(f, f->ClientWidth() - 3, f->ClientHeight() - 3);
    EXPECT_FALSE(Shown(g));
}

// The about box: 33 standing dots, "okay!", the version from ShowSplash and
// the logo; a click on the window, the logo or a label ends it, one on the frame not.
TEST_F(Splash, AboutBoxShowsAndClosesOnAClick)
{
    TTovSplash main(nullptr);
    LoadMainSplashDesign(main);
    // ShowSplash runs first so main has its version. The about box then shows in main's own
    // window.
    main.ShowSplash();
    HideInitSplash();
    int finals = 0;
    main.OnFinal = [&](TObject *) { ++finals; };
    TTovFrmSplash *f = main.SplashForm();
    EXPECT_TRUE(f->imgLogo->Picture().Empty());

    struct Seen {
        bool Shown = false, StillAfterFrame = false;
        std::string Progress, Info, Version;
        int LogoWidth = 0;
    };
    // One case each for the bare window, the logo and two labels.
    TControl *targets[] = {f, f->imgLogo, f->lbVersion, f->lbCopyright};
    for (TControl *target : targets) {
        Seen seen;
        // ShowAbout runs modally and returns only when the box closes, so the checks and clicks
        // run from a timer that fires inside its loop. The timer disables itself first, so each
        // case acts once.
        TTimer t(nullptr);
        t.SetInterval(100);
        t.OnTimer = [&](TObject *) {
            t.SetEnabled(false);
            seen.Shown = IsWindowVisible(f->Handle());
            seen.Progress = f->lbProgress->Caption();
            seen.Info = f->lbInformation->Caption();
            seen.Version = f->lbVersion->Caption();
            seen.LogoWidth = f->imgLogo->Picture().Width();
            // The frame click must leave the box open. The target click then closes it.
            ClickOn(f, f->Shape1);
            seen.StillAfterFrame = IsWindowVisible(f->Handle());
            if (target == f)
                ClickAt(f, 3, f->ClientHeight() - 3);
            else
                ClickOn(f, target);
        };
        t.SetEnabled(true);
        main.ShowAbout();
        EXPECT_TRUE(seen.Shown) << target->Name;
        EXPECT_TRUE(seen.StillAfterFrame) << target->Name;
        EXPECT_EQ(seen.Progress, std::string(33, '.'));
        EXPECT_EQ(seen.Info, "okay!");
        EXPECT_EQ(seen.Version, "Version:" + OwnVersion());
        EXPECT_EQ(seen.LogoWidth, 120);
        EXPECT_FALSE(IsWindowVisible(f->Handle()));
    }
    // OnFinal runs once per closing, one for each of the four targets.
    EXPECT_EQ(finals, 4);
    EXPECT_FALSE(main.Timer()->Enabled()) << "the about box's dots stand still";
}

namespace {

// Enter and Esc end the about box as a click does; other keys leave it open.
// The keys go where the keyboard sends them: to the focus, through the loop.
TEST_F(Splash, AboutBoxClosesOnEnterAndEscape)
{
    TTovSplash main(nullptr);
    LoadMainSplashDesign(main);
    int finals = 0;
    main.OnFinal = [&](TObject *) { ++finals; };
    TTovFrmSplash *f = main.SplashForm();
    // Enter and Esc are tried in turn, each with its own modal ShowAbout.
    for (WORD key : {WORD(VK_RETURN), WORD(VK_ESCAPE)}) {
        int ticks = 0;
        bool openAfterOthers = false;
        TTimer t(nullptr);
        t.SetInterval(200);
        // The timer ticks inside the modal loop. The first tick posts three other keys. The second
        // checks the box is still open and posts the key under test. A third tick comes only if
        // that key failed.
        t.OnTimer = [&](TObject *) {
            HWND focus = GetFocus();
            switch (++ticks) {
            case 1:
                // Other windows on the test display may take the input
                // focus; the keys then go to the box itself.
                if (focus != f->Handle() && !IsChild(f->Handle(), focus))
                    focus = f->Handle();
                for (WORD other : {WORD('A'), WORD(VK_SPACE), WORD(VK_TAB)}) {
                    PostMessageA(focus, WM_KEYDOWN, other, 1);
                    PostMessageA(focus, WM_KEYUP, other, 0xC0000001);
                }
                break;
            case 2:
                openAfterOthers = IsWindowVisible(f->Handle());
                if (focus != f->Handle() && !IsChild(f->Handle(), focus))
                    focus = f->Handle();
                PostMessageA(focus, WM_KEYDOWN, key, 1);
                PostMessageA(focus, WM_KEYUP, key, 0xC0000001);
                break;
            default:  // the key did not close it: a click does, so the test goes on
                t.SetEnabled(false);
                // The click is posted, to be dispatched by the about box's modal loop, so
                // ShowAbout returns and the test goes on.
                ClickAt(f, 3, 3, true);
            }
        };
        t.SetEnabled(true);
        main.ShowAbout();
        t.SetEnabled(false);
        EXPECT_TRUE(openAfterOthers) << key;
        // A count of 2 shows the key closed the box before a third tick could come.
        EXPECT_EQ(ticks, 2) << key << ": the key did not close the about box";
        EXPECT_FALSE(IsWindowVisible(f->Handle()));
    }
    // One OnFinal for each of the two closing keys.
    EXPECT_EQ(finals, 2);
}

}  // namespace
