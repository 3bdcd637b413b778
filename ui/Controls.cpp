/*
 * Implements the control tree and its message routing. TControl holds bounds, text, font and
 * visibility and paints inside its windowed parent. TWinControl owns a system window, made on
 * demand by Handle through CreateParams and CreateWnd; its messages come through StdWndProc into
 * WndProc and the virtual hooks. Windows of the layer's own class get StdWndProc as their class
 * procedure, while system-class windows are subclassed, their old procedure kept in FDefProc. A
 * parent's FControls order is also its tab order and z-order, and the root's FActiveControl
 * records the focused control so that exit and enter events can fire.
 */
#include "ui/Controls.h"

#include <windowsx.h>

#include <algorithm>
#include <exception>

namespace ui {

void HandleException(const std::exception &e);  // Forms.cpp: the application's handler

namespace {
// Window property under which each window stores its TWinControl; StdWndProc and FromHandle read
// it back.
const char *const PropName = "TovControl";
// Every window of the layer is a Unicode window, so that double-byte characters
// reach edits whole; texts still travel through the ...A calls in the system code page.
const wchar_t *const OwnClassName = L"TovWindow";

}  // namespace

// ---- TControl

TControl::TControl(TComponent *owner) : TComponent(owner)
{
    // A font change not made from the parent (which sets FSettingParentFont) gives the control its
    // own font, so ParentFont is dropped before the control reacts.
    FFont.OnChange = [this](TObject *) {
        if (!FSettingParentFont) ParentFont = false;
        FontChanged();
    };
}

TControl::~TControl()
{
    // Cleared so that nothing the font does from here on reaches the lambda, which captures this
    // control.
    FFont.OnChange = nullptr;
    // Leaving the parent's list keeps the parent from painting or aligning a freed control.
    if (FParent) FParent->RemoveControl(this);
}

void TControl::SetParent(TWinControl *parent)
{
    if (parent == FParent) return;
    if (FParent) {
        // Invalidated while the old parent is still set, so the area the control covered there is
        // repainted.
        Invalidate();
        FParent->RemoveControl(this);
    }
    FParent = parent;
    if (FParent) {
        FParent->InsertControl(this);
        // A control that follows its parent's font takes the new parent's font at once.
        if (ParentFont) ParentFontChanged(FParent->FFont);
        RequestAlign();
        Invalidate();
    }
}

void TControl::SetBounds(int left, int top, int width, int height)
{
    // The old rectangle and then the new one are invalidated, so both areas are repainted.
    Invalidate();
    FLeft = left;
    FTop = top;
    FWidth = width;
    FHeight = height;
    Invalidate();
    RequestAlign();
}

void TControl::SetVisible(bool v)
{
    if (FVisible == v) return;
    FVisible = v;
    // Invalidate skips hidden controls, so on a change of visibility the whole parent client is
    // repainted.
    if (FParent && FParent->HandleAllocated())
        InvalidateRect(FParent->Handle(), nullptr, TRUE);
    RequestAlign();
}

bool TControl::Showing() const
{
    // True only if this control and every parent up to the root are visible.
    for (const TControl *c = this; c; c = c->FParent)
        if (!c->FVisible) return false;
    return true;
}

void TControl::SetEnabled(bool v)
{
    FEnabled = v;
    Invalidate();
}

void TControl::SetText(const std::string &s)
{
    FText = s;
    Invalidate();
}

void TControl::SetColor(TColor c)
{
    FColor = c;
    Invalidate();
}

void TControl::SetAlign(TAlign a)
{
    FAlign = a;
    RequestAlign();
}

void TControl::ChangeScale(int m, int d)
{
    // MulDiv rounds: going from 96 to 120 dpi (m 120, d 96), a width of 75 becomes 94, from 93.75.
    FLeft = MulDiv(FLeft, m, d);
    FTop = MulDiv(FTop, m, d);
    FWidth = MulDiv(FWidth, m, d);
    FHeight = MulDiv(FHeight, m, d);
    // A control that follows its parent's font gets the scaled font from its parent instead.
    if (!ParentFont) {
        FSettingParentFont = true;  // keep ParentFont as it is
        FFont.SetHeight(MulDiv(FFont.Height(), m, d));
        FSettingParentFont = false;
    }
}

void TControl::Invalidate()
{
    // A non-windowed control has no window, so its rectangle in the parent's window is
    // invalidated; nothing is done before the parent has a window or while the control is hidden.
    if (FParent && FParent->HandleAllocated() && FVisible) {
        RECT r = BoundsRect();
        InvalidateRect(FParent->FHandle, &r, TRUE);
    }
}

void TControl::Paint(TCanvas &) {}

void TControl::FontChanged()
{
    Invalidate();
}

void TControl::Click()
{
    if (OnClick) OnClick(this);
}

void TControl::ParentFontChanged(const TFont &f)
{
    // The flag tells the font's OnChange handler that this copy comes from the parent, so
    // ParentFont stays true.
    FSettingParentFont = true;
    FFont.Assign(f);
    FSettingParentFont = false;
}

void TControl::RequestAlign()
{
    // Only aligned controls affect the layout, so changes to an alNone control do not realign the
    // parent.
    if (FParent && FAlign != alNone) FParent->Realign();
}

// ---- TWinControl

TWinControl::TWinControl(TComponent *owner) : TControl(owner) {}

TWinControl::~TWinControl()
{
    // Children are detached, not freed, since freeing goes by the component owner.
    for (TControl *c : FControls) c->FParent = nullptr;
    FControls.clear();
    // Any ancestor that recorded this control as active forgets it, so focus tracking never
    // reaches a freed object.
    for (TWinControl *p = FParent; p; p = p->FParent)
        if (p->FActiveControl == this) p->FActiveControl = nullptr;
    DestroyHandle();
}

void TWinControl::DestroyHandle()
{
    if (!FHandle) return;
    HWND wnd = FHandle;
    // The property goes and a subclassed window gets its old procedure back before DestroyWindow,
    // so the messages sent during destruction no longer reach this object.
    RemovePropA(wnd, PropName);
    if (FDefProc && !FOwnClass) SetWindowLongPtrW(wnd, GWLP_WNDPROC, (LONG_PTR)FDefProc);
    FHandle = nullptr;
    DestroyWindow(wnd);
}

TWinControl *TWinControl::FromHandle(HWND wnd)
{
    // A window not made by the layer has no property and gives null.
    return wnd ? (TWinControl *)GetPropA(wnd, PropName) : nullptr;
}

HWND TWinControl::Handle()
{
    // A parent's CreateWnd also creates its windowed children, so the parent is made first and
    // this window is only made here if that did not make it.
    if (!FHandle) {
        if (FParent && !FParent->FHandle) FParent->Handle();  // makes ours too
        if (!FHandle) CreateWnd();
    }
    return FHandle;
}

void TWinControl::CreateParams(TCreateParams &p)
{
    if (FParent)
        p.Style = WS_CHILD | WS_CLIPSIBLINGS | (FVisible ? WS_VISIBLE : 0);
    else
        p.Style = WS_OVERLAPPEDWINDOW;
    if (TabStop) p.Style |= WS_TABSTOP;
}

void TWinControl::CreateWnd()
{
    TCreateParams p;
    CreateParams(p);
    // An empty class name from CreateParams means the layer's own class; the status bar, for one,
    // names a system class instead.
    FOwnClass = p.WinClassName.empty();
    static bool registered = false;
    if (FOwnClass && !registered) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.style = CS_HREDRAW | CS_VREDRAW;
        wc.lpfnWndProc = StdWndProc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.hCursor = LoadCursorW(nullptr, (LPCWSTR)IDC_ARROW);
        // Icon resource 1 of the executable if it has one, otherwise the stock application icon.
        wc.hIcon = LoadIconW(wc.hInstance, MAKEINTRESOURCEW(1));
        if (!wc.hIcon) wc.hIcon = LoadIconW(nullptr, (LPCWSTR)IDI_APPLICATION);
        wc.lpszClassName = OwnClassName;
        RegisterClassExW(&wc);
        registered = true;
    }
    // Getting the parent's handle may create the parent, whose CreateWnd then makes this window,
    // hence the check that follows.
    HWND parent = FParent ? FParent->Handle() : nullptr;
    if (FHandle) return;  // the parent made it
    std::string text = FText;
    // this is passed as the creation parameter, which StdWndProc reads on WM_NCCREATE to bind an
    // own-class window before its later messages.
    HWND wnd = CreateWindowExA(p.ExStyle, FOwnClass ? "TovWindow" : p.WinClassName.c_str(), text.c_str(),
                               p.Style, FLeft, FTop, FWidth, FHeight, parent, nullptr,
                               GetModuleHandleA(nullptr), this);
    // If creation fails, nothing more is done and the children get no windows.
    if (!wnd) return;
    if (FOwnClass) {
        // Own-class windows were already bound in StdWndProc during creation.
        FDefProc = DefWindowProcW;
    } else {
        // A system-class window is bound here and subclassed, its class procedure kept in
        // FDefProc; the messages of its creation went only to that procedure.
        FHandle = wnd;
        SetPropA(wnd, PropName, this);
        FDefProc = (WNDPROC)SetWindowLongPtrW(wnd, GWLP_WNDPROC, (LONG_PTR)StdWndProc);
    }
    FHandle = wnd;
    SendMessageA(wnd, WM_SETFONT, (WPARAM)FFont.Handle(), FALSE);
    if (!FEnabled) EnableWindow(wnd, FALSE);
    // Bounds are read back, since the place and size the window got may differ from those
    // requested.
    SyncBoundsFromWindow();
    // Children added before this window existed get their windows now, after the parent's, which
    // they need as their parent window.
    for (TControl *c : FControls)
        if (auto *w = dynamic_cast<TWinControl *>(c))
            if (!w->FHandle) w->CreateWnd();
    // The z-order is then set to the list order for tabbing, the subclass hook runs, and aligned
    // children are laid out in the real client area.
    ApplyTabOrder();
    CreateWndDone();
    Realign();
}

LRESULT CALLBACK TWinControl::StdWndProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp)
{
    // The object is found through the window property; before that is set, only WM_NCCREATE of a
    // window made by CreateWnd can bind it, from the creation parameter.
    auto *c = (TWinControl *)GetPropA(wnd, PropName);
    if (!c && msg == WM_NCCREATE) {
        c = (TWinControl *)((CREATESTRUCTW *)lp)->lpCreateParams;
        if (c) {
            c->FHandle = wnd;
            SetPropA(wnd, PropName, c);
        }
    }
    if (!c) return DefWindowProcW(wnd, msg, wp, lp);
    // On the last message the binding is undone and FHandle cleared; a subclassed window gets its
    // own procedure back, and the message goes to it.
    if (msg == WM_NCDESTROY) {
        WNDPROC def = c->FDefProc;
        RemovePropA(wnd, PropName);
        if (!c->FOwnClass && def) SetWindowLongPtrW(wnd, GWLP_WNDPROC, (LONG_PTR)def);
        c->FHandle = nullptr;
        return def && !c->FOwnClass ? CallWindowProcW(def, wnd, msg, wp, lp) : DefWindowProcW(wnd, msg, wp, lp);
    }
    // An exception must not unwind through the system's message dispatch, so it goes to the
    // application's handler and the message returns 0.
    try {
        return c->WndProc(msg, wp, lp);
    } catch (const std::exception &e) {
        HandleException(e);
    }
    return 0;
}

LRESULT TWinControl::DefaultHandler(UINT msg, WPARAM wp, LPARAM lp)
{
    // Without a window this returns 0; a subclassed window's message goes to its saved class
    // procedure, an own-class window's to DefWindowProcW.
    if (!FHandle) return 0;
    if (FDefProc && !FOwnClass) return CallWindowProcW(FDefProc, FHandle, msg, wp, lp);
    return DefWindowProcW(FHandle, msg, wp, lp);
}

TShiftState TWinControl::ShiftState()
{
    TShiftState s = 0;
    // A negative GetKeyState value means the key was down when the current message was posted.
    if (GetKeyState(VK_SHIFT) < 0) s |= ssShift;
    if (GetKeyState(VK_CONTROL) < 0) s |= ssCtrl;
    if (GetKeyState(VK_MENU) < 0) s |= ssAlt;
    return s;
}

static TShiftState MouseShift(WPARAM wp)
{
    TShiftState s = 0;
    if (wp & MK_SHIFT) s |= ssShift;
    if (wp & MK_CONTROL) s |= ssCtrl;
    if (wp & MK_LBUTTON) s |= ssLeft;
    if (wp & MK_RBUTTON) s |= ssRight;
    if (wp & MK_MBUTTON) s |= ssMiddle;
    // The MK_ flags in wp have no Alt, so Alt is read from the key state.
    if (GetKeyState(VK_MENU) < 0) s |= ssAlt;
    return s;
}

LRESULT TWinControl::WndProc(UINT msg, WPARAM wp, LPARAM lp)
{
    switch (msg) {
    // WM_COMMAND and WM_NOTIFY arrive at the parent; when the sender is a layer control they are
    // sent back to it as CN_COMMAND and CN_NOTIFY, so each control handles its own notifications.
    case WM_COMMAND:
        return WMCommand(wp, lp);
    case WM_NOTIFY: {
        auto *hdr = (NMHDR *)lp;
        // The reflected reply becomes the parent's reply, so the control's CNNotify decides the
        // notification's result.
        if (hdr && FromHandle(hdr->hwndFrom)) return SendMessageA(hdr->hwndFrom, CN_NOTIFY, wp, lp);
        return DefaultHandler(msg, wp, lp);
    }
    case CN_COMMAND:
        CNCommand(HIWORD(wp));
        return 0;
    case CN_NOTIFY:
        return CNNotify((NMHDR *)lp);
    case WM_SETFOCUS: {
        // Default processing gives the window the focus first; FocusArrived then fires the exit
        // and enter events.
        LRESULT r = DefaultHandler(msg, wp, lp);
        FocusArrived();
        return r;
    }
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: {
        unsigned short key = (unsigned short)wp;
        // A handler may change key; 0 swallows the keystroke, and any other value goes to default
        // processing in place of the original.
        KeyDown(key, ShiftState());
        if (!key) return 0;
        return DefaultHandler(msg, key, lp);
    }
    case WM_KEYUP: {
        unsigned short key = (unsigned short)wp;
        if (OnKeyUp) OnKeyUp(this, key, ShiftState());
        if (!key) return 0;
        return DefaultHandler(msg, key, lp);
    }
    case WM_CHAR: {
        // wp is a UTF-16 unit; KeyPress sees the single-byte characters.
        if (wp >= 0x80) return DefaultHandler(msg, wp, lp);
        // A handler may replace the character or set it to 0 to swallow it.
        char ch = (char)wp;
        KeyPress(ch);
        if (!ch) return 0;
        return DefaultHandler(msg, (unsigned char)ch, lp);
    }
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDBLCLK: {
        // Default processing runs first, and its result is returned whatever the event does.
        LRESULT r = DefaultHandler(msg, wp, lp);
        TMouseButton b = (msg == WM_LBUTTONDOWN || msg == WM_LBUTTONDBLCLK)   ? mbLeft
                         : (msg == WM_RBUTTONDOWN || msg == WM_RBUTTONDBLCLK) ? mbRight
                                                                              : mbMiddle;
        TShiftState s = MouseShift(wp);
        // Double clicks arrive as MouseDown with ssDouble; they come only from classes with
        // CS_DBLCLKS, which the layer's own class does not set.
        if (msg == WM_LBUTTONDBLCLK || msg == WM_RBUTTONDBLCLK || msg == WM_MBUTTONDBLCLK) s |= ssDouble;
        MouseDown(b, s, GET_X_LPARAM(lp), GET_Y_LPARAM(lp));
        return r;
    }
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP: {
        LRESULT r = DefaultHandler(msg, wp, lp);
        TMouseButton b = msg == WM_LBUTTONUP ? mbLeft : msg == WM_RBUTTONUP ? mbRight : mbMiddle;
        MouseUp(b, MouseShift(wp), GET_X_LPARAM(lp), GET_Y_LPARAM(lp));
        return r;
    }
    case WM_MOUSEMOVE: {
        LRESULT r = DefaultHandler(msg, wp, lp);
        MouseMove(MouseShift(wp), GET_X_LPARAM(lp), GET_Y_LPARAM(lp));
        return r;
    }
    case WM_PAINT:
        // The layer paints only own-class windows; system classes paint themselves.
        if (FOwnClass) {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(FHandle, &ps);
            PaintWindow(dc);
            EndPaint(FHandle, &ps);
            return 0;
        }
        return DefaultHandler(msg, wp, lp);
    case WM_PRINTCLIENT:
        if (FOwnClass) {
            // The same painting is done into the given DC, without BeginPaint.
            PaintWindow((HDC)wp);
            return 0;
        }
        return DefaultHandler(msg, wp, lp);
    case WM_ERASEBKGND:
        // The background is filled with Color; returning 1 tells the system it has been erased.
        if (FOwnClass) {
            RECT r;
            GetClientRect(FHandle, &r);
            HBRUSH b = CreateSolidBrush(ColorToRGB(FColor));
            FillRect((HDC)wp, &r, b);
            DeleteObject(b);
            return 1;
        }
        return DefaultHandler(msg, wp, lp);
    case WM_WINDOWPOSCHANGED: {
        LRESULT r = DefaultHandler(msg, wp, lp);
        // Bounds follow every move and resize, including those made by the user or the system.
        SyncBoundsFromWindow();
        return r;
    }
    case WM_SIZE: {
        LRESULT r = DefaultHandler(msg, wp, lp);
        // Children are realigned before OnResize, so the handler sees them already laid out.
        Realign();
        Resize();
        return r;
    }
    case WM_GETDLGCODE:
        return DlgCode(wp);
    default:
        return DefaultHandler(msg, wp, lp);
    }
}

LRESULT TWinControl::WMCommand(WPARAM wp, LPARAM lp)
{
    // lp 0 marks a menu or accelerator command, whose id goes up the parent chain; otherwise a
    // command from a layer control is reflected to it.
    if (lp == 0) {
        MenuCommand(LOWORD(wp));
        return 0;
    }
    if (FromHandle((HWND)lp)) return SendMessageA((HWND)lp, CN_COMMAND, wp, lp);
    return DefaultHandler(WM_COMMAND, wp, lp);
}

void TWinControl::MenuCommand(WORD id)
{
    // Each level passes the id up; at the root it stops.
    if (FParent) FParent->MenuCommand(id);
}

void TWinControl::CNCommand(WORD) {}

LRESULT TWinControl::CNNotify(NMHDR *)
{
    return 0;
}

void TWinControl::KeyDown(unsigned short &key, TShiftState shift)
{
    if (OnKeyDown) OnKeyDown(this, key, shift);
}

void TWinControl::KeyPress(char &key)
{
    if (OnKeyPress) OnKeyPress(this, key);
}

void TWinControl::MouseDown(TMouseButton button, TShiftState shift, int x, int y)
{
    if (OnMouseDown) OnMouseDown(this, button, shift, x, y);
}

void TWinControl::MouseMove(TShiftState, int, int) {}
void TWinControl::MouseUp(TMouseButton, TShiftState, int, int) {}

void TWinControl::DoEnter()
{
    if (OnEnter) OnEnter(this);
}

void TWinControl::DoExit()
{
    if (OnExit) OnExit(this);
}

void TWinControl::Resize()
{
    if (OnResize) OnResize(this);
}

TWinControl *TWinControl::RootControl()
{
    TWinControl *r = this;
    while (r->FParent) r = r->FParent;
    return r;
}

bool TWinControl::IsParentOf(const TWinControl *c) const
{
    for (const TWinControl *p = c ? c->FParent : nullptr; p; p = p->FParent)
        if (p == this) return true;
    return false;
}

void TWinControl::FocusArrived()
{
    // The root records the new control before any event fires, so handlers see the new state and a
    // handler that moves the focus on can be detected.
    TWinControl *root = RootControl();
    TWinControl *old = root->FActiveControl;
    if (old == this) return;
    root->FActiveControl = this;
    // Exit the old control and its parents up to the one that also holds this control.
    for (TWinControl *a = old; a && a != this && !a->IsParentOf(this); a = a->FParent) {
        a->DoExit();
        if (root->FActiveControl != this) return;  // an exit handler moved the focus on
    }
    // Example: focus moves from edit E in panel P1 to button B in panel P2, both on form F: E and
    // then P1 get OnExit, then P2 and then B get OnEnter.
    std::vector<TWinControl *> entered;
    // Entered are this control and its parents below the nearest one that also holds the old
    // control; with no old control, that is the whole chain up to the root.
    for (TWinControl *a = this; a && a != old && !(old && a->IsParentOf(old)); a = a->FParent)
        entered.push_back(a);
    for (auto it = entered.rbegin(); it != entered.rend(); ++it) (*it)->DoEnter();
}

void TWinControl::InsertControl(TControl *c)
{
    FControls.push_back(c);
    if (auto *w = dynamic_cast<TWinControl *>(c)) {
        // A child that already has a window is moved under this one's window, which Handle makes
        // if needed; one without a window gets it now only if this control already has a window,
        // otherwise this control's CreateWnd makes it later.
        if (w->FHandle) {
            ::SetParent(w->FHandle, Handle());
        } else if (FHandle) {
            w->CreateWnd();
        }
    }
}

void TWinControl::RemoveControl(TControl *c)
{
    auto it = std::find(FControls.begin(), FControls.end(), c);
    if (it != FControls.end()) FControls.erase(it);
    if (FActiveControl == c) FActiveControl = nullptr;
    if (auto *w = dynamic_cast<TWinControl *>(c)) {
        // The window is put on the desktop only while the control still names this as its parent,
        // as during SetParent, which changes FParent after RemoveControl.
        if (w->FHandle && w->FParent == this) ::SetParent(w->FHandle, nullptr);
    }
}

void TWinControl::SetParent(TWinControl *parent)
{
    TControl::SetParent(parent);
}

void TWinControl::SetBounds(int left, int top, int width, int height)
{
    // Fields are set before SetWindowPos, whose WM_WINDOWPOSCHANGED then reads the real bounds
    // back into them.
    FLeft = left;
    FTop = top;
    FWidth = width;
    FHeight = height;
    if (FHandle) SetWindowPos(FHandle, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    RequestAlign();
}

void TWinControl::SyncBoundsFromWindow()
{
    if (!FHandle) return;
    RECT r;
    GetWindowRect(FHandle, &r);
    // GetWindowRect gives screen coordinates; a child window's rectangle is mapped into its
    // parent's client coordinates, while a top-level window keeps screen coordinates.
    if (HWND p = GetParent(FHandle); p && (GetWindowLongA(FHandle, GWL_STYLE) & WS_CHILD))
        MapWindowPoints(nullptr, p, (POINT *)&r, 2);
    FLeft = r.left;
    FTop = r.top;
    FWidth = r.right - r.left;
    FHeight = r.bottom - r.top;
}

void TWinControl::SetVisible(bool v)
{
    FVisible = v;
    // Shown without activation, so showing a control does not take activation from another window.
    if (FHandle) ShowWindow(FHandle, v ? SW_SHOWNOACTIVATE : SW_HIDE);
    RequestAlign();
}

void TWinControl::SetEnabled(bool v)
{
    FEnabled = v;
    if (!FHandle) return;
    // A control that loses the focus by being disabled hands it on to the next
    // tab stop that can take it, as the dialog manager does; in a window that
    // is not active that control gets the focus when the window is activated.
    bool hadFocus = !v && ContainsFocus();
    TWinControl *rootControl = RootControl();
    TWinControl *active = rootControl->FActiveControl;
    bool wasActive = !v && active && (active == this || IsParentOf(active));
    EnableWindow(FHandle, v);
    if (!hadFocus && !wasActive) return;
    HWND root = GetAncestor(FHandle, GA_ROOT);
    // The next tab stop after this window in its top-level window; this window and its children do
    // not count, as they are being disabled.
    HWND next = root ? GetNextDlgTabItem(root, FHandle, FALSE) : nullptr;
    if (next == FHandle || (next && IsChild(FHandle, next))) next = nullptr;
    if (hadFocus) {
        // Without another tab stop, the focus goes to the top-level window itself rather than
        // staying in a disabled control.
        if (next) ::SetFocus(next);
        else if (root && root != FHandle) ::SetFocus(root);
    } else if (rootControl->FActiveControl == active) {
        rootControl->FActiveControl = next ? FromHandle(next) : nullptr;
    }
}

std::string TWinControl::GetText() const
{
    // With a window, its text is read, since the user may have edited it; the buffer has one extra
    // byte for the terminator and is then cut to the count copied, 0 on failure.
    if (!FHandle) return FText;
    int n = GetWindowTextLengthA(FHandle);
    std::string s(n + 1, '\0');
    n = GetWindowTextA(FHandle, &s[0], n + 1);
    s.resize(n > 0 ? n : 0);
    return s;
}

void TWinControl::SetText(const std::string &s)
{
    FText = s;
    if (FHandle) SetWindowTextA(FHandle, s.c_str());
}

int TWinControl::ClientWidth() const
{
    // Before a window exists, the client area is taken as the whole bounds.
    if (!FHandle) return FWidth;
    RECT r;
    GetClientRect(FHandle, &r);
    return r.right;
}

int TWinControl::ClientHeight() const
{
    if (!FHandle) return FHeight;
    RECT r;
    GetClientRect(FHandle, &r);
    return r.bottom;
}

void TWinControl::ChangeScale(int m, int d)
{
    TControl::ChangeScale(m, d);
    for (TControl *c : FControls) c->ChangeScale(m, d);
    // Own bounds and children are scaled first, then the window is moved once; windowed children
    // move their own windows in their ChangeScale.
    if (FHandle) SetWindowPos(FHandle, nullptr, FLeft, FTop, FWidth, FHeight, SWP_NOZORDER | SWP_NOACTIVATE);
}

void TWinControl::Invalidate()
{
    // A windowed control repaints its whole window, not a rectangle in its parent.
    if (FHandle) InvalidateRect(FHandle, nullptr, TRUE);
}

void TWinControl::Realign()
{
    // SetBounds can raise WM_SIZE and with it nested Realign calls; calls nested more than five
    // deep are dropped.
    static thread_local int depth = 0;
    if (depth > 4) return;
    ++depth;
    RECT r{0, 0, ClientWidth(), ClientHeight()};
    // Top and bottom strips take the full width, left and right ones the height left, and each
    // alClient control the rest. Example: client 400x300, alTop height 20, alBottom height 19,
    // alLeft width 100: the left control gets (0,20,100,261) and an alClient one (100,20,300,261).
    const TAlign order[] = {alTop, alBottom, alLeft, alRight, alClient};
    for (TAlign a : order) {
        // Within one alignment, controls go in list order, so the first alTop control is the
        // topmost.
        for (TControl *c : FControls) {
            if (c->FAlign != a || !c->FVisible) continue;
            int w = r.right - r.left, h = r.bottom - r.top;
            TAlign keep = c->FAlign;
            c->FAlign = alNone;  // no realign from inside SetBounds
            switch (a) {
            case alTop: c->SetBounds(r.left, r.top, w, c->FHeight); r.top += c->FHeight; break;
            case alBottom: c->SetBounds(r.left, r.bottom - c->FHeight, w, c->FHeight); r.bottom -= c->FHeight; break;
            case alLeft: c->SetBounds(r.left, r.top, c->FWidth, h); r.left += c->FWidth; break;
            case alRight: c->SetBounds(r.right - c->FWidth, r.top, c->FWidth, h); r.right -= c->FWidth; break;
            case alClient: c->SetBounds(r.left, r.top, w, h); break;
            default: break;
            }
            c->FAlign = keep;
        }
    }
    --depth;
}

int TWinControl::TabOrder() const
{
    // Only windowed siblings before this one count; no parent gives 0, and -1 means this control
    // is not in its parent's list.
    if (!FParent) return 0;
    int i = 0;
    for (TControl *c : FParent->FControls) {
        if (c == this) return i;
        if (dynamic_cast<TWinControl *>(c)) ++i;
    }
    return -1;
}

void TWinControl::SetTabOrder(int order)
{
    if (!FParent) return;
    std::vector<TControl *> &list = FParent->FControls;
    // Example: windowed siblings A, B, C and order 1 for C: C is taken out and put before B,
    // giving A, C, B; an order past the end appends.
    list.erase(std::find(list.begin(), list.end(), this));
    // Insert before the order-th windowed sibling.
    auto at = list.begin();
    for (int seen = 0; at != list.end(); ++at) {
        if (!dynamic_cast<TWinControl *>(*at)) continue;
        if (seen++ == order) break;
    }
    list.insert(at, this);
    FParent->ApplyTabOrder();
}

void TWinControl::ApplyTabOrder()
{
    // Tab follows the windows' z-order: lay the windows out in the list's order.
    HWND after = HWND_TOP;
    // Each window goes after the previous one, the first at the top, so the z-order, and with it
    // Tab, follows the list; controls without a window are skipped.
    for (TControl *c : FControls) {
        auto *w = dynamic_cast<TWinControl *>(c);
        if (!w || !w->FHandle) continue;
        SetWindowPos(w->FHandle, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        after = w->FHandle;
    }
}

void TWinControl::SetFocus()
{
    ::SetFocus(Handle());
}

bool TWinControl::Focused() const
{
    return FHandle && GetFocus() == FHandle;
}

bool TWinControl::ContainsFocus() const
{
    HWND f = GetFocus();
    // Also true when a descendant window has the focus.
    return FHandle && f && (f == FHandle || IsChild(FHandle, f));
}

LRESULT TWinControl::Perform(UINT msg, WPARAM wp, LPARAM lp)
{
    // Makes the window if needed, then sends the message and returns the window's reply.
    return SendMessageA(Handle(), msg, wp, lp);
}

void TWinControl::FontChanged()
{
    // The window gets the new font with a repaint, and each child that follows the parent's font
    // gets a copy.
    if (FHandle) SendMessageA(FHandle, WM_SETFONT, (WPARAM)FFont.Handle(), TRUE);
    for (TControl *c : FControls)
        if (c->ParentFont) c->ParentFontChanged(FFont);
    Invalidate();
}

void TWinControl::PaintWindow(HDC dc)
{
    // The base window paints only its non-windowed children; windowed ones paint in their own
    // windows.
    TCanvas canvas(dc);
    PaintControls(canvas);
}

void TWinControl::PaintControls(TCanvas &canvas)
{
    // Each visible non-windowed child paints in its own coordinates: the origin moves to its
    // top-left and drawing is clipped to its size, and the DC state is restored for the next one.
    for (TControl *c : FControls) {
        if (dynamic_cast<TWinControl *>(c) || !c->FVisible) continue;
        int saved = SaveDC(canvas.Handle());
        SetViewportOrgEx(canvas.Handle(), c->FLeft, c->FTop, nullptr);
        IntersectClipRect(canvas.Handle(), 0, 0, c->FWidth, c->FHeight);
        c->Paint(canvas);
        RestoreDC(canvas.Handle(), saved);
    }
}

// ---- TCustomControl

void TCustomControl::PaintWindow(HDC dc)
{
    // The canvas wraps the paint DC only during this call; font and brush come from the control,
    // and children are drawn over what Paint drew.
    FCanvas.SetHandle(dc);
    FCanvas.Font.Assign(FFont);
    FCanvas.Brush.Color = FColor;
    Paint(FCanvas);
    PaintControls(FCanvas);
    // Detached afterwards, so the canvas keeps no DC past the end of painting.
    FCanvas.SetHandle(nullptr);
}

}  // namespace ui
