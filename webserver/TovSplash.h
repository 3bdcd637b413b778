// TTovSplash: the splash window shown while the web server starts, and the
// about box. GlobalSplash is the one splash of the start-up; the main window's
// own component fills it (ShowSplash) and shows its own window as about box.
#pragma once
#include <atomic>
#include <string>
#include <thread>

#include "ui/Classes.h"
#include "ui/ExtCtrls.h"
#include "ui/Forms.h"
#include "ui/Graphics.h"

class TTovFrmSplash;

class TTovSplash : public ui::TComponent {
public:
    explicit TTovSplash(ui::TComponent *owner);
    ~TTovSplash() override;

    // Properties; each setter stores the value, then updates the window.
    int SleepTimeForTest() const { return FSleepTimeForTest; }
    void SetSleepTimeForTest(int v);
    const std::string &company() const { return Fcompany; }
    void Setcompany(const std::string &v);
    const std::string &URL() const { return FURL; }
    void SetURL(const std::string &v);
    const std::string &CopyRight() const { return FCopyRight; }
    void SetCopyRight(const std::string &v);
    const std::string &SoftName() const { return FSoftName; }
    // Also sizes the font of lbSoftName to the text's length.
    void SetSoftName(const std::string &v);
    const std::string &Version() const { return FVersion; }
    void SetVersion(const std::string &v);
    const std::string &Information() const { return FInformation; }
    void SetInformation(const std::string &v);
    // The logo (owned by the component). Filling Logofile() directly leaves the
    // window's image alone; SetLogofile copies the picture into both.
    ui::TBitmap &Logofile() { return FLogofile; }
    void SetLogofile(const ui::TBitmap &v);
    const std::string &Progress() const { return FProgress; }
    void SetProgress(const std::string &v);
    int ProgressPosition() const { return FProgressPosition; }
    // Sets Progress to the dots of the percentage, then paints.
    void SetProgressPosition(int v);
    ui::TColor ProgressInColor() const { return FProgressInColor; }
    void SetProgressInColor(ui::TColor v);
    ui::TColor ProgressOutColor() const { return FProgressOutColor; }
    void SetProgressOutColor(ui::TColor v);
    ui::TColor BGColor() const { return FBGColor; }
    void SetBGColor(ui::TColor v);
    ui::TColor FontColor() const { return FFontColor; }
    void SetFontColor(ui::TColor v);
    bool ShowProgress() const { return FShowProgress; }
    void SetShowProgress(bool v);
    bool ShowInfo() const { return FShowInfo; }
    void SetShowInfo(bool v);
    int Interval() const { return FInterval; }
    void SetInterval(int v);
    bool TimeEnable() const { return FTimeEnable; }
    void SetTimeEnable(bool v);
    bool AutoClose() const { return FAutoClose; }
    void SetAutoClose(bool v);

    ui::TNotifyEvent OnInit;       // on the start-up thread, sender GlobalSplash
    ui::TNotifyEvent OnAfterInit;  // after OnInit, same thread and sender
    ui::TNotifyEvent OnFinal;      // each time the window closes, sender the window
    ui::TNotifyEvent OnTimer;      // each tick, before the dots move, sender the timer

    // The start-up sequence on GlobalSplash; returns when its thread is done.
    void ShowSplash();
    // Shows this component's own window modally with 33 dots and "okay!".
    void ShowAbout();
    // Shows the window modeless and brings it to the front.
    void ShowForm();
    // Closes the window the ordinary way: close event, then hidden.
    void CloseSplash();
    // Paints the window's pending changes at once.
    void Refresh();
    // Switches the timer on whatever TimeEnable says.
    void StartTimer();
    // Copies this component's settings to Dest.
    void AssignTo(TTovSplash *Dest);

    void SplashFormClose(ui::TObject *Sender, ui::TCloseAction &Action);
    void TimerTick(ui::TObject *Sender);

    // Set by the start-up thread when its work is finished.
    bool Done() const { return FDone; }
    void SetDone() { FDone = true; }
    TTovFrmSplash *SplashForm() const { return FSplashForm; }
    ui::TTimer *Timer() const { return FTimer; }

private:
    std::string FProgress;
    std::string Fcompany;
    std::string FSoftName;
    std::string FURL;
    ui::TBitmap FLogofile;
    std::string FCopyRight;
    std::string FVersion;
    std::string FInformation;
    ui::TColor FFontColor;
    ui::TColor FBGColor;
    ui::TColor FProgressInColor;
    ui::TColor FProgressOutColor;
    bool FShowProgress;
    bool FShowInfo;
    int FInterval;
    bool FTimeEnable;
    bool FAutoClose;
    int FProgressPosition;
    int FSleepTimeForTest;
    std::atomic<bool> FDone{false};
    TTovFrmSplash *FSplashForm = nullptr;
    ui::TTimer *FTimer = nullptr;
};

// The start-up thread: runs OnInit and OnAfterInit of GlobalSplash, sleeps
// SleepTimeForTest milliseconds and sets its done flag. Freeing waits for its end.
class tsplashthread {
public:
    tsplashthread();
    ~tsplashthread();
    tsplashthread(const tsplashthread &) = delete;
    tsplashthread &operator=(const tsplashthread &) = delete;
    void Execute();

private:
    std::thread FThread;
};

// The start-up splash; null until ShowInitSplash or the first ShowSplash.
extern TTovSplash *GlobalSplash;
// The start-up thread last started; null after HideInitSplash.
extern tsplashthread *SplashThread;

// Creates and shows GlobalSplash with "Initializing..." when it does not exist yet.
void ShowInitSplash();
// Closes GlobalSplash (timer off, close event) and frees the start-up thread.
void HideInitSplash();
void StartSplashThread();

// The main window's design values of its component tvsplsh1 (product name,
// texts, colours, the JPEG logo), applied as a form file applies them.
void LoadMainSplashDesign(TTovSplash &Splash);

// The point size of lbSoftName for a product name of this text.
int SoftNameFontSize(const std::string &Text);
// The dots of a progress percentage.
std::string ProgressDots(int Position);

// Decodes a JPEG image held in memory into Bitmap; false when it cannot.
bool LoadJpegBitmap(const std::string &Bytes, ui::TBitmap &Bitmap);
// The built-in logo, a 120 x 90 JPEG image.
const std::string &SplashLogoJpeg();
