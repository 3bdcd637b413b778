/*
 * Implements forms, the screen query and the application object. A derived form calls Loaded after
 * building its design, which rescales it to the screen's resolution, makes the window and lays out
 * the children. The application's loop passes every message through HandleMessage, which turns
 * Enter, Esc and Tab into button clicks, form closes and focus moves before normal dispatch.
 * ShowModal uses the same handling in its own loop while the thread's other windows are disabled.
 * Close lets OnClose choose whether a form hides, minimises, ends the application or deletes
 * itself through a posted message.
 */
#include "ui/Forms.h"

#include "rtl/AppWindow.h"
#include "rtl/SysUtils.h"

#include "ui/Menus.h"
#include "ui/StdCtrls.h"

namespace ui {

namespace {
TScreen TheScreen;
TApplication TheApplication;
// Posted by Close, so a form being freed deletes itself from its own window procedure once the
// current call has returned.
constexpr UINT CM_RELEASE = WM_APP + 0x3F00;
}  // namespace

TScreen *Screen = &TheScreen;
TApplication *Application = &TheApplication;

void HandleException(const std::exception &e)
{
    Application->HandleException(e);
}

void ShowMessage(const std::string &text)
{
    Application->MessageBox(text, Application->Title, MB_OK);
}

int TScreen::PixelsPerInch() const
{
    HDC dc = GetDC(nullptr);
    int ppi = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(nullptr, dc);
    // 96 is used when the device reports no value.
    return ppi > 0 ? ppi : 96;
}

// ---- TForm

TForm::TForm(TComponent *owner) : TWinControl(owner)
{
    FVisible = false;
    ParentFont = false;
    FColor = clBtnFace;
}

TForm::~TForm()
{
    if (Application && Application->MainForm() == this) Application->SetMainForm(nullptr);
}

void TForm::Loaded()
{
    int ppi = Screen->PixelsPerInch();
    // Example: designed at 120 ppi on a 96 ppi screen, ChangeScale(96, 120) turns a width of 600
    // into 480.
    if (ppi != PixelsPerInch) {
        int left = FLeft, top = FTop;
        ChangeScale(ppi, PixelsPerInch);
        FLeft = left;  // a form keeps its place on the screen
        FTop = top;
        PixelsPerInch = ppi;
    }
    // Makes the window before Realign and OnCreate run.
    Handle();
    Realign();
    if (OnCreate) OnCreate(this);
}

void TForm::CreateParams(TCreateParams &p)
{
    TWinControl::CreateParams(p);
    switch (BorderStyle) {
    case bsSizeable: p.Style = WS_OVERLAPPEDWINDOW; break;
    case bsSingle: p.Style = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX; break;
    case bsDialog:
        p.Style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
        p.ExStyle = WS_EX_DLGMODALFRAME;
        break;
    case bsNone: p.Style = WS_POPUP; break;
    }
    // Children are left out of the form's own painting, so the form does not draw over them.
    p.Style |= WS_CLIPCHILDREN;
}

void TForm::CenterOnScreen()
{
    RECT work;
    // The work area leaves out the taskbar; without it the whole screen is used. Example: a
    // 1920-wide work area and a 600-wide form give left 660.
    if (!SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0)) work = RECT{0, 0, Screen->Width(), Screen->Height()};
    int l = work.left + (work.right - work.left - FWidth) / 2;
    int t = work.top + (work.bottom - work.top - FHeight) / 2;
    SetBounds(l, t, FWidth, FHeight);
}

void TForm::SetVisible(bool v)
{
    if (v) {
        Handle();
        // Centring happens only on the first show, so a form that was moved stays put when shown
        // again.
        if (!FShownOnce && Position == poScreenCenter) CenterOnScreen();
        FShownOnce = true;
        FVisible = true;
        ShowWindow(FHandle, SW_SHOW);
        if (OnShow) OnShow(this);
    } else {
        FVisible = false;
        if (FHandle) ShowWindow(FHandle, SW_HIDE);
        if (OnHide) OnHide(this);
    }
}

void TForm::Show()
{
    SetVisible(true);
    BringToFront();
    // Focus moves into the form only when it is not already on one of the form's windows.
    if (!IsChild(FHandle, GetFocus())) FocusFirstControl();
}

void TForm::FocusFirstControl()
{
    if (!FHandle || !IsWindowVisible(FHandle)) return;
    HWND target = nullptr;
    // The last active control gets the focus back while it is still visible and enabled.
    if (FActiveControl && FActiveControl->HandleAllocated() && IsWindowVisible(FActiveControl->Handle()) &&
        IsWindowEnabled(FActiveControl->Handle()))
        target = FActiveControl->Handle();
    if (!target) target = GetNextDlgTabItem(FHandle, nullptr, FALSE);
    // A form without a control that takes the focus takes the keys itself.
    if (!target) target = FHandle;
    ::SetFocus(target);
}

namespace {

TWinControl *FindDefaultButton(TWinControl *parent)
{
    // Depth-first over windowed children in insertion order; a hidden or disabled container is
    // skipped with its contents, and the first visible, enabled button with Default set wins.
    for (TControl *c : parent->Controls()) {
        auto *w = dynamic_cast<TWinControl *>(c);
        if (!w || !w->Visible() || !w->Enabled()) continue;
        if (auto *b = dynamic_cast<TButton *>(w))
            if (b->Default) return b;
        if (TWinControl *inner = FindDefaultButton(w)) return inner;
    }
    return nullptr;
}

}  // namespace

TWinControl *TForm::DefaultButton()
{
    return FindDefaultButton(this);
}

void TForm::BringToFront()
{
    if (!FHandle) return;
    SetWindowPos(FHandle, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetForegroundWindow(FHandle);
}

void TForm::Close()
{
    // The main form frees by default, other forms hide, and a modal form starts from caHide;
    // OnClose may change the action.
    bool isMain = Application->MainForm() == this;
    TCloseAction action = isMain ? caFree : caHide;
    if (FModal) action = caHide;
    if (OnClose) OnClose(this, action);
    if (action == caNone) return;
    // A modal form is not hidden or freed here: setting ModalResult ends the loop in ShowModal,
    // which does the hiding.
    if (FModal) {
        if (ModalResult == mrNone) ModalResult = mrCancel;
        return;
    }
    if (action == caMinimize) {
        if (FHandle) ShowWindow(FHandle, SW_MINIMIZE);
        return;
    }
    Hide();
    // Closing the main form ends the application; any other form with caFree posts CM_RELEASE, so
    // its deletion happens outside the current call.
    if (isMain) {
        Application->Terminate();
    } else if (action == caFree && FHandle) {
        PostMessageA(FHandle, CM_RELEASE, 0, 0);
    }
}

int TForm::ShowModal()
{
    HWND prevActive = GetActiveWindow();
    std::vector<HWND> disabled;
    // Every visible, enabled top-level window of this thread is disabled so that input goes to
    // this form, and the same list is enabled again afterwards.
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND w, LPARAM lp) -> BOOL {
            auto *list = (std::vector<HWND> *)lp;
            if (IsWindowVisible(w) && IsWindowEnabled(w)) list->push_back(w);
            return TRUE;
        },
        (LPARAM)&disabled);
    for (HWND w : disabled) EnableWindow(w, FALSE);
    ModalResult = mrNone;
    FModal = true;
    Show();
    MSG msg;
    // The loop ends when a button or Close sets ModalResult, or when the application terminates.
    while (ModalResult == mrNone && !Application->Terminated()) {
        BOOL r = GetMessageW(&msg, nullptr, 0, 0);
        // On WM_QUIT (0) the quit is posted again with its exit code, so the outer Run loop also
        // ends; -1 is an error.
        if (r <= 0) {
            Application->Terminate();
            if (r == 0) PostQuitMessage((int)msg.wParam);
            break;
        }
        Application->HandleMessage(msg);
    }
    FModal = false;
    for (HWND w : disabled) EnableWindow(w, TRUE);
    Hide();
    if (prevActive && IsWindow(prevActive)) SetActiveWindow(prevActive);
    // A form left without a result, for example when the application terminated, reports mrCancel.
    return ModalResult == mrNone ? mrCancel : ModalResult;
}

void TForm::SetMenu(TMainMenu *menu)
{
    FMenu = menu;
    // The menu gets the current window, which may still be nullptr; WM_CREATE attaches the menu
    // again once the window is made.
    if (menu) menu->Window = FHandle;
    if (FHandle) ::SetMenu(FHandle, menu ? menu->Handle() : nullptr);
}

void TForm::MenuCommand(WORD id)
{
    DispatchMenuCommand(id);
}

LRESULT TForm::WndProc(UINT msg, WPARAM wp, LPARAM lp)
{
    switch (msg) {
    // The close box goes through Close so that OnClose and the modal rules apply.
    case WM_CLOSE:
        Close();
        return 0;
    case WM_CREATE:
        if (FMenu) {
            FMenu->Window = FHandle;
            ::SetMenu(FHandle, FMenu->Handle());
        }
        return TWinControl::WndProc(msg, wp, lp);
    case WM_ACTIVATE:
        // An activated form gives the focus back to its control, or to its first tab stop.
        if (LOWORD(wp) != WA_INACTIVE && !HIWORD(wp)) {
            FocusFirstControl();
            if (IsChild(FHandle, GetFocus())) return 0;
        }
        return TWinControl::WndProc(msg, wp, lp);
    case CM_RELEASE:
        // The object is gone after this, so no member may be touched.
        delete this;
        return 0;
    default:
        return TWinControl::WndProc(msg, wp, lp);
    }
}

// ---- TApplication

namespace {
// The hook of AppWindow: the application's Handle.
HWND ApplicationWindow()
{
    return Application ? Application->Handle() : nullptr;
}
}  // namespace

TApplication::TApplication() : TComponent(nullptr)
{
    // AppWindow code asks this hook for the window to use as owner.
    SetAppWindowHook(ApplicationWindow);
    // The program's file name without its folder and extension.
    std::string n = ExeName();
    // Example: a path ending in Demo.exe gives the Title Demo; a name without a dot is kept whole,
    // since substr with npos takes everything.
    size_t slash = FindLastOf(n, "\\/");
    n = n.substr(slash == std::string::npos ? 0 : slash + 1);
    Title = n.substr(0, FindLastOf(n, "."));
}

TApplication::~TApplication() = default;

void TApplication::Initialize() {}

std::string TApplication::ExeName() const
{
    char buf[MAX_PATH * 2];
    // n is the copied length; 0 on failure gives an empty name.
    DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
    return std::string(buf, n);
}

void TApplication::Terminate()
{
    FTerminated = true;
    // WM_QUIT is also posted, so a loop waiting in GetMessageW wakes up.
    PostQuitMessage(0);
}

bool TApplication::HandleMessage(MSG &msg)
{
    // False tells ProcessMessages that WM_QUIT was taken from the queue.
    if (msg.message == WM_QUIT) {
        FTerminated = true;
        return false;
    }
    // Enter and Esc are handled before dispatch, so a control sees them only when the dialog
    // handling declines.
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_RETURN && DialogEnter(msg)) return true;
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE && DialogEscape(msg)) return true;
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_TAB) {
        // Tab moves between the tab stops of a form unless the control keeps it.
        LRESULT code = SendMessageA(msg.hwnd, WM_GETDLGCODE, msg.wParam, (LPARAM)&msg);
        if (!(code & (DLGC_WANTTAB | DLGC_WANTALLKEYS))) {
            HWND root = GetAncestor(msg.hwnd, GA_ROOT);
            if (HWND next = GetNextDlgTabItem(root, GetFocus(), GetKeyState(VK_SHIFT) < 0)) {
                ::SetFocus(next);
                return true;
            }
        }
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
    return true;
}

bool TApplication::DialogEnter(const MSG &msg)
{
    HWND focus = msg.hwnd;
    HWND root = GetAncestor(focus, GA_ROOT);
    auto *form = dynamic_cast<TForm *>(TWinControl::FromHandle(root));
    if (!form) return false;  // a window of the system (a message box) does this itself
    char cls[16] = {};
    GetClassNameA(focus, cls, sizeof cls);
    // Only push buttons press themselves; other controls fall through to the default-button path.
    LONG type = GetWindowLongA(focus, GWL_STYLE) & BS_TYPEMASK;
    HWND button = nullptr;
    if (lstrcmpiA(cls, "Button") == 0 && (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON)) {
        button = focus;
    } else {
        MSG m = msg;
        // A control that asks for all keys or for this message keeps Enter.
        if (SendMessageA(focus, WM_GETDLGCODE, msg.wParam, (LPARAM)&m) & (DLGC_WANTALLKEYS | DLGC_WANTMESSAGE))
            return false;
        TWinControl *def = form->DefaultButton();
        if (!def) return false;
        button = def->Handle();
    }
    // A disabled button swallows the key without a click.
    if (!IsWindowEnabled(button)) return true;
    // Reports BN_CLICKED to the button's parent as a real click would.
    SendMessageA(GetParent(button), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED), (LPARAM)button);
    return true;
}

bool TApplication::DialogEscape(const MSG &msg)
{
    HWND root = GetAncestor(msg.hwnd, GA_ROOT);
    auto *form = dynamic_cast<TForm *>(TWinControl::FromHandle(root));
    if (!form || !form->CloseOnEscape) return false;
    MSG m = msg;
    // Esc on the form window itself always closes it; a child that claims the key keeps it.
    if (msg.hwnd != root &&
        (SendMessageA(msg.hwnd, WM_GETDLGCODE, msg.wParam, (LPARAM)&m) & (DLGC_WANTALLKEYS | DLGC_WANTMESSAGE)))
        return false;
    form->Close();
    return true;
}

void TApplication::Run()
{
    if (ShowMainForm && FMainForm) FMainForm->Show();
    MSG msg;
    while (!FTerminated) {
        BOOL r = GetMessageW(&msg, nullptr, 0, 0);
        // 0 is WM_QUIT and -1 an error; both end the loop.
        if (r <= 0) break;
        HandleMessage(msg);
    }
    // Also set when WM_QUIT ended the loop.
    FTerminated = true;
}

void TApplication::ProcessMessages()
{
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (!HandleMessage(msg)) {
            // WM_QUIT was taken out of the queue here, so it is posted again for the outer loop.
            PostQuitMessage((int)msg.wParam);
            break;
        }
    }
}

HWND TApplication::Handle() const
{
    // The active window wins over the main form, so a dialog is owned by whatever window the user
    // is in.
    HWND active = GetActiveWindow();
    if (active) return active;
    if (FMainForm && FMainForm->HandleAllocated()) return FMainForm->Handle();
    return nullptr;
}

int TApplication::MessageBox(const std::string &text, const std::string &caption, UINT flags)
{
    HWND owner = GetActiveWindow();
    return ::MessageBoxA(owner, text.c_str(), caption.c_str(), flags);
}

void TApplication::HandleException(const std::exception &e)
{
    // With OnException set, no message box is shown.
    if (OnException) {
        OnException(this, e);
        return;
    }
    MessageBox(e.what(), Title, MB_OK | MB_ICONSTOP);
}

}  // namespace ui
