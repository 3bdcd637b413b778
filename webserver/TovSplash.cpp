/*
 * Keeps the splash window's texts, colours, logo and progress dots in a component, and each setter
 * stores a value and writes it straight onto the owned TTovFrmSplash. At start-up, ShowSplash
 * makes sure GlobalSplash exists and copies its own settings into it with AssignTo. It then starts
 * GlobalSplash's dot timer and a tsplashthread, and pumps messages until that thread sets the
 * atomic done flag. The thread runs OnInit and OnAfterInit on GlobalSplash, so these handlers must
 * be in place before ShowSplash copies them. Helpers size the product-name font, turn a percentage
 * into dots and decode a JPEG through WIC.
 */
#include "webserver/TovSplash.h"

#include <objbase.h>
#include <wincodec.h>

#include "core/TvMath.h"
#include "webserver/TovfmSplash.h"

using namespace ui;

// Read by the start-up thread's Execute and cleared by the destructor of the splash it points to,
// so a later ShowInitSplash creates a new one.
TTovSplash *GlobalSplash = nullptr;
// StartSplashThread and HideInitSplash delete it, and deleting joins the thread.
tsplashthread *SplashThread = nullptr;

namespace {

// Default texts shared by the constructor and LoadMainSplashDesign.
const char *const DesignCompany = "Orvelle Software";
const char *const DesignURL = "http://www.orvelle.com";
const char *const DesignCopyRight = "Copyright (C) Orvelle Software. All rights reserved.";

// A copy of a bitmap's picture (an empty one gives an empty copy).
void CopyBitmap(const TBitmap &src, TBitmap &dest)
{
    if (&src == &dest) return;
    if (src.Empty()) {
        dest.SetHandle(nullptr);
        return;
    }
    // Zero sizes keep the source's width and height, and LR_CREATEDIBSECTION makes the copy a
    // separate DIB section owned by dest.
    dest.SetHandle((HBITMAP)CopyImage(src.Handle(), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
}

// The logo into the window's image, which takes the picture's size.
void ShowLogo(TTovFrmSplash *form, const TBitmap &logo)
{
    TImage *img = form->imgLogo;
    // Invalidating before the bounds change repaints the old area, and invalidating again after it
    // repaints the new one.
    img->Invalidate();
    CopyBitmap(logo, img->Picture());
    // An empty logo clears the picture but leaves the image at its previous size.
    if (!logo.Empty()) img->SetBounds(img->Left(), img->Top(), logo.Width(), logo.Height());
    img->Invalidate();
}

}  // namespace

int SoftNameFontSize(const std::string &Text)
{
    // The size shrinks with the byte length as 12 + 64/length, capped at 18: eight bytes give 20,
    // so 18; the 15 bytes of "Initializing..." give 16; more than 64 bytes give 12.
    if (Text.empty()) return 18;
    int size = 12 + 64 / (int)Text.size();
    return size > 18 ? 18 : size;
}

std::string ProgressDots(int Position)
{
    // About 30 dots span 0 to 100 percent, plus two: 50 gives 15 + 2 = 17 dots and 100 gives 32.
    // Division truncates toward zero, so -1 to -3 still give two dots, while -4 or less gives one.
    int n = (int)((long long)Position * 30 / 100);
    return n >= 0 ? std::string(n + 2, '.') : std::string(".");
}

bool LoadJpegBitmap(const std::string &Bytes, TBitmap &Bitmap)
{
    // COM is set up for each call. S_FALSE also counts as success and is balanced by the
    // CoUninitialize below. A thread already in another apartment mode skips both calls, and the
    // decode still runs.
    HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    bool ok = false;
    IWICImagingFactory *factory = nullptr;
    IWICStream *stream = nullptr;
    IWICBitmapDecoder *decoder = nullptr;
    IWICBitmapFrameDecode *frame = nullptr;
    IWICBitmapSource *bgr = nullptr;
    // Each step runs only if the one before it succeeded. The first failure falls through to the
    // releases with ok still false and Bitmap untouched. Only frame 0 is decoded, converted to
    // 32-bit BGR to match the DIB below.
    if (SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IWICImagingFactory, (void **)&factory)) &&
        SUCCEEDED(factory->CreateStream(&stream)) &&
        SUCCEEDED(stream->InitializeFromMemory((BYTE *)Bytes.data(), (DWORD)Bytes.size())) &&
        SUCCEEDED(factory->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnDemand, &decoder)) &&
        SUCCEEDED(decoder->GetFrame(0, &frame)) &&
        SUCCEEDED(WICConvertBitmapSource(GUID_WICPixelFormat32bppBGR, frame, &bgr))) {
        UINT w = 0, h = 0;
        bgr->GetSize(&w, &h);
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof bi.bmiHeader;
        bi.bmiHeader.biWidth = (LONG)w;
        // A negative height makes the DIB top-down, so its rows are in the order WIC copies them.
        bi.bmiHeader.biHeight = -(LONG)h;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        bi.bmiHeader.biCompression = BI_RGB;
        void *bits = nullptr;
        HBITMAP hb = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
        // The stride is four bytes per pixel with no padding, since 32-bit rows need none; the
        // buffer size is stride times height.
        if (hb && SUCCEEDED(bgr->CopyPixels(nullptr, w * 4, w * 4 * h, (BYTE *)bits))) {
            Bitmap.SetHandle(hb);
            ok = true;
        } else if (hb) {
            // A bitmap whose pixels could not be copied is freed instead of being handed to
            // Bitmap.
            DeleteObject(hb);
        }
    }
    if (bgr) bgr->Release();
    if (frame) frame->Release();
    if (decoder) decoder->Release();
    if (stream) stream->Release();
    if (factory) factory->Release();
    if (SUCCEEDED(init)) CoUninitialize();
    return ok;
}

// ---- TTovSplash

TTovSplash::TTovSplash(TComponent *owner) : TComponent(owner)
{
    // The window has no owner; the destructor deletes it.
    FSplashForm = new TTovFrmSplash(nullptr);
    // Closing the window by click, key or CloseSplash stops the timer and raises OnFinal.
    FSplashForm->OnClose = [this](TObject *sender, TCloseAction &action) { SplashFormClose(sender, action); };
    FTimer = new TTimer(this);
    FTimer->SetEnabled(false);
    FTimeEnable = false;
    FInterval = 100;
    FTimer->SetInterval(100);
    FTimer->OnTimer = [this](TObject *sender) { TimerTick(sender); };
    FDone = false;
    FSleepTimeForTest = 1;
    Fcompany = DesignCompany;
    FURL = DesignURL;
    FCopyRight = DesignCopyRight;
    FSoftName = "Orvelle Web Server";
    FVersion = "Version.3.6.0";
    FInformation = "Information";
    FProgress = ".";
    FProgressPosition = 0;
    FProgressInColor = 16744448;
    FProgressOutColor = clWhite;
    FBGColor = clBlack;
    FFontColor = clWhite;
    FShowProgress = true;
    FShowInfo = true;
    FAutoClose = false;
}

TTovSplash::~TTovSplash()
{
    // Clearing the global lets a later ShowInitSplash create a new splash instead of reaching a
    // freed one.
    if (GlobalSplash == this) GlobalSplash = nullptr;
    delete FSplashForm;
    FSplashForm = nullptr;
    FLogofile.SetHandle(nullptr);
}

void TTovSplash::SetSleepTimeForTest(int v)
{
    FSleepTimeForTest = v;
}

void TTovSplash::Setcompany(const std::string &v)
{
    Fcompany = v;
    FSplashForm->lbCompany->SetCaption(v);
}

void TTovSplash::SetURL(const std::string &v)
{
    FURL = v;
    FSplashForm->lbURL->SetCaption(v);
}

void TTovSplash::SetCopyRight(const std::string &v)
{
    FCopyRight = v;
    FSplashForm->lbCopyright->SetCaption(v);
}

void TTovSplash::SetSoftName(const std::string &v)
{
    FSoftName = v;
    FSplashForm->lbSoftName->SetCaption(v);
    // A negative height asks for character height in pixels, scaled from 72 points per inch to the
    // screen: 16 pt at 96 PPI gives MulDiv(16, 96, 72) = 21.
    FSplashForm->lbSoftName->Font().SetHeight(-MulDiv(SoftNameFontSize(v), Screen->PixelsPerInch(), 72));
}

void TTovSplash::SetVersion(const std::string &v)
{
    FVersion = v;
    FSplashForm->lbVersion->SetCaption(v);
}

void TTovSplash::SetInformation(const std::string &v)
{
    FInformation = v;
    FSplashForm->lbInformation->SetCaption(v);
}

void TTovSplash::SetLogofile(const TBitmap &v)
{
    // The picture is copied into FLogofile, then from it into the window's image, so the caller
    // keeps its own bitmap.
    CopyBitmap(v, FLogofile);
    ShowLogo(FSplashForm, FLogofile);
}

void TTovSplash::SetProgress(const std::string &v)
{
    FProgress = v;
    FSplashForm->lbProgress->SetCaption(v);
}

void TTovSplash::SetProgressPosition(int v)
{
    FProgressPosition = v;
    // Replaces whatever Progress held, such as the timer's growing dots, with the dots for this
    // percentage.
    SetProgress(ProgressDots(v));
    Refresh();
}

void TTovSplash::SetProgressInColor(TColor v)
{
    FProgressInColor = v;
    FSplashForm->lbProgress->Font().SetColor(v);
}

void TTovSplash::SetProgressOutColor(TColor v)
{
    FProgressOutColor = v;
    FSplashForm->Shape1->SetPenColor(v);
}

void TTovSplash::SetBGColor(TColor v)
{
    FBGColor = v;
    FSplashForm->SetColor(v);
    FSplashForm->Invalidate();
}

void TTovSplash::SetFontColor(TColor v)
{
    FFontColor = v;
    // Covers every label on the form except lbProgress, which keeps ProgressInColor.
    for (TComponent *c : FSplashForm->Components())
        if (auto *l = dynamic_cast<TLabel *>(c))
            if (l->Name != "lbProgress") l->Font().SetColor(v);
}

void TTovSplash::SetShowProgress(bool v)
{
    FShowProgress = v;
    FSplashForm->lbProgress->SetVisible(v);
    FSplashForm->Shape1->SetVisible(v);
}

void TTovSplash::SetShowInfo(bool v)
{
    FShowInfo = v;
    FSplashForm->lbInformation->SetVisible(v);
}

void TTovSplash::SetInterval(int v)
{
    FInterval = v;
    // A zero or negative interval becomes 0.
    FTimer->SetInterval(v > 0 ? (unsigned)v : 0);
}

void TTovSplash::SetTimeEnable(bool v)
{
    FTimeEnable = v;
    FTimer->SetEnabled(v);
}

void TTovSplash::SetAutoClose(bool v)
{
    FAutoClose = v;
}

void TTovSplash::ShowForm()
{
    FSplashForm->Show();
}

void TTovSplash::CloseSplash()
{
    FSplashForm->Close();
}

void TTovSplash::Refresh()
{
    // Paints only a window that exists and is shown; otherwise the changes wait for the normal
    // paint.
    if (!FSplashForm->HandleAllocated() || !IsWindowVisible(FSplashForm->Handle())) return;
    UpdateWindow(FSplashForm->Handle());
}

void TTovSplash::StartTimer()
{
    FTimer->SetEnabled(true);
}

void TTovSplash::SplashFormClose(TObject *, TCloseAction &)
{
    FTimer->SetEnabled(false);
    // The sender passed to OnFinal is the window, not this component.
    if (OnFinal) OnFinal(FSplashForm);
}

void TTovSplash::TimerTick(TObject *)
{
    if (OnTimer) OnTimer(FTimer);
    // The dots grow by one per tick up to 31, then start again at one.
    if (FProgress.size() <= 30)
        SetProgress(FProgress + ".");
    else
        SetProgress(".");
    Refresh();
}

void TTovSplash::AssignTo(TTovSplash *Dest)
{
    // Copying a false flag resets the destination's flag, so ShowSplash waits for the new thread.
    Dest->FDone = FDone.load();
    Dest->Setcompany(Fcompany);
    Dest->SetProgress(FProgress);
    Dest->SetSoftName(FSoftName);
    Dest->SetURL(FURL);
    Dest->SetCopyRight(FCopyRight);
    Dest->SetVersion(FVersion);
    Dest->SetInformation(FInformation);
    Dest->SetFontColor(FFontColor);
    Dest->SetBGColor(FBGColor);
    Dest->SetProgressInColor(FProgressInColor);
    Dest->SetProgressOutColor(FProgressOutColor);
    Dest->SetShowProgress(FShowProgress);
    Dest->SetShowInfo(FShowInfo);
    // The timer gets the same clamp as SetInterval. TimeEnable is not copied, so the destination's
    // timer keeps its state.
    Dest->FInterval = FInterval;
    Dest->FTimer->SetInterval(FInterval > 0 ? (unsigned)FInterval : 0);
    Dest->SetAutoClose(FAutoClose);
    Dest->SetSleepTimeForTest(FSleepTimeForTest);
    // Handlers are copied only when set here; otherwise the destination keeps its own.
    if (OnTimer) Dest->OnTimer = OnTimer;
    Dest->SetLogofile(FLogofile);
    if (OnInit) Dest->OnInit = OnInit;
    if (OnAfterInit) Dest->OnAfterInit = OnAfterInit;
    if (OnFinal) Dest->OnFinal = OnFinal;
}

void TTovSplash::ShowSplash()
{
    std::string version;
    // The version is read from the running program's file, shown here, then carried to
    // GlobalSplash by AssignTo.
    GetFileVersionString(Application->ExeName(), version);
    SetVersion("Version:" + version);
    ShowInitSplash();
    AssignTo(GlobalSplash);
    GlobalSplash->Refresh();
    GlobalSplash->StartTimer();
    // The thread reads GlobalSplash's handlers, so they are assigned before it starts.
    StartSplashThread();
    // Keep painting, ticking and taking clicks while the thread works.
    while (!GlobalSplash->Done()) Application->ProcessMessages();
    // Shows the full 32 dots and waits 100 ms before an automatic close.
    GlobalSplash->SetProgressPosition(100);
    Sleep(100);
    if (FAutoClose) GlobalSplash->CloseSplash();
}

void TTovSplash::ShowAbout()
{
    ShowLogo(FSplashForm, FLogofile);
    SetProgress(std::string(33, '.'));
    SetInformation("okay!");
    // Blocks until the window closes by click, Enter or Escape.
    FSplashForm->ShowModal();
}

// ---- start-up thread and unit routines

tsplashthread::tsplashthread() : FThread([this] { Execute(); }) {}

tsplashthread::~tsplashthread()
{
    // Because of this join, deleting a running thread waits for it to finish.
    if (FThread.joinable()) FThread.join();
}

void tsplashthread::Execute()
{
    TTovSplash *s = GlobalSplash;
    // With no splash nothing runs and the done flag is never set.
    if (!s) return;
    // A failing start-up event ends the events; the splash is still done, so
    // the start-up that waits for it goes on.
    try {
        if (s->OnInit) s->OnInit(s);
        if (s->OnAfterInit) s->OnAfterInit(s);
    } catch (...) {
    }
    int ms = s->SleepTimeForTest();
    // A negative test sleep becomes 0 ms.
    Sleep(ms > 0 ? (DWORD)ms : 0);
    // The flag is atomic, so ShowSplash's message loop on the window thread sees it.
    s->SetDone();
}

void ShowInitSplash()
{
    if (GlobalSplash) return;
    GlobalSplash = new TTovSplash(Application);
    GlobalSplash->SetSoftName("Initializing...");
    GlobalSplash->ShowForm();
    GlobalSplash->Refresh();
}

void HideInitSplash()
{
    if (GlobalSplash) {
        // The timer stops before closing; the close event stops it again and raises OnFinal.
        GlobalSplash->Timer()->SetEnabled(false);
        GlobalSplash->CloseSplash();
    }
    if (SplashThread) {
        // Deleting joins, so this waits for a start-up thread that is still running.
        delete SplashThread;
        SplashThread = nullptr;
    }
}

void StartSplashThread()
{
    // The thread before it has ended by now (ShowSplash waits for it).
    delete SplashThread;
    SplashThread = new tsplashthread();
}

void LoadMainSplashDesign(TTovSplash &Splash)
{
    Splash.SetSleepTimeForTest(1);
    Splash.Setcompany(DesignCompany);
    Splash.SetURL(DesignURL);
    Splash.SetCopyRight(DesignCopyRight);
    Splash.SetSoftName("OrvellePendrix网站Web服务器");
    Splash.SetVersion("Version.3.6.0");
    Splash.SetInformation("Information");
    // The picture itself is filled, not through the setter.
    LoadJpegBitmap(SplashLogoJpeg(), Splash.Logofile());
    Splash.SetProgress("..");
    // Position 0 also yields "..", so the text stays the same while the position is stored.
    Splash.SetProgressPosition(0);
    Splash.SetProgressInColor(16744448);
    Splash.SetProgressOutColor(clWhite);
    Splash.SetBGColor(clBlack);
    Splash.SetFontColor(clWhite);
    Splash.SetShowProgress(true);
    Splash.SetShowInfo(true);
    Splash.SetInterval(100);
    Splash.SetTimeEnable(false);
    Splash.SetAutoClose(false);
}
