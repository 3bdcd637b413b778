// Controls: TControl (position, size, text, font), TGraphicControl (painted by
// its parent, no window), TWinControl (owns an HWND, routes every message
// through WndProc) and TCustomControl (a window of ours that paints itself).
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "ui/Classes.h"
#include "ui/Graphics.h"

namespace ui {

// Notifications that Win32 sends to a parent come back to the child that sent
// them under these numbers, so each control handles its own events.
constexpr UINT CN_BASE = 0xBC00;
constexpr UINT CN_COMMAND = CN_BASE + WM_COMMAND;  // 0xBD11
constexpr UINT CN_NOTIFY = CN_BASE + WM_NOTIFY;

enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };
enum TAlignment { taLeftJustify, taRightJustify, taCenter };

class TWinControl;

class TControl : public TComponent {
public:
    explicit TControl(TComponent *owner);
    ~TControl() override;

    TWinControl *Parent() const { return FParent; }
    // Puts the control into parent (nullptr takes it out); makes its window when the parent has one.
    virtual void SetParent(TWinControl *parent);

    int Left() const { return FLeft; }
    int Top() const { return FTop; }
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    void SetLeft(int v) { SetBounds(v, FTop, FWidth, FHeight); }
    void SetTop(int v) { SetBounds(FLeft, v, FWidth, FHeight); }
    void SetWidth(int v) { SetBounds(FLeft, FTop, v, FHeight); }
    void SetHeight(int v) { SetBounds(FLeft, FTop, FWidth, v); }
    // Moves and sizes the control in its parent's client coordinates (a form: on the screen).
    virtual void SetBounds(int left, int top, int width, int height);
    RECT BoundsRect() const { return RECT{FLeft, FTop, FLeft + FWidth, FTop + FHeight}; }
    virtual int ClientWidth() const { return FWidth; }
    virtual int ClientHeight() const { return FHeight; }

    bool Visible() const { return FVisible; }
    virtual void SetVisible(bool v);
    void Show() { SetVisible(true); }
    void Hide() { SetVisible(false); }
    // Visible, and so are all its parents.
    bool Showing() const;
    bool Enabled() const { return FEnabled; }
    virtual void SetEnabled(bool v);

    // The caption of buttons, labels, panels and forms; the text of edits.
    std::string Caption() const { return GetText(); }
    void SetCaption(const std::string &s) { SetText(s); }
    virtual std::string GetText() const { return FText; }
    virtual void SetText(const std::string &s);
    std::string Text() const { return GetText(); }

    // The control's font; a change clears ParentFont.
    TFont &Font() { return FFont; }
    const TFont &Font() const { return FFont; }
    bool ParentFont = true;
    TColor Color() const { return FColor; }
    void SetColor(TColor c);

    TAlign Align() const { return FAlign; }
    void SetAlign(TAlign a);

    // Scales position, size and font by m / d (the design resolution to the screen's).
    virtual void ChangeScale(int m, int d);
    virtual void Invalidate();
    // Paints a control without a window of its own on its parent's canvas.
    virtual void Paint(TCanvas &canvas);

    TNotifyEvent OnClick;
    TMouseEvent OnMouseDown;
    TNotifyEvent OnResize;

protected:
    // The font changed (by the control or from its parent).
    virtual void FontChanged();
    virtual void Click();
    // Called when the parent's font changes, for controls that take it over.
    void ParentFontChanged(const TFont &f);
    void RequestAlign();

    int FLeft = 0, FTop = 0, FWidth = 0, FHeight = 0;
    TWinControl *FParent = nullptr;
    bool FVisible = true;
    bool FEnabled = true;
    std::string FText;
    TFont FFont;
    TColor FColor = clBtnFace;
    TAlign FAlign = alNone;
    bool FSettingParentFont = false;

    friend class TWinControl;
};

// A control without a window: its parent paints it.
class TGraphicControl : public TControl {
public:
    explicit TGraphicControl(TComponent *owner) : TControl(owner) {}
};

class TWinControl : public TControl {
public:
    explicit TWinControl(TComponent *owner);
    ~TWinControl() override;

    // The window; made (with the windows of the parents) when first asked for.
    HWND Handle();
    bool HandleAllocated() const { return FHandle != nullptr; }
    // The control object of a window made by the layer, or nullptr.
    static TWinControl *FromHandle(HWND wnd);

    void SetParent(TWinControl *parent) override;
    void SetBounds(int left, int top, int width, int height) override;
    void SetVisible(bool v) override;
    void SetEnabled(bool v) override;
    std::string GetText() const override;
    void SetText(const std::string &s) override;
    int ClientWidth() const override;
    int ClientHeight() const override;
    void ChangeScale(int m, int d) override;
    void Invalidate() override;

    // Child controls in the order they were put in.
    const std::vector<TControl *> &Controls() const { return FControls; }
    int ControlCount() const { return (int)FControls.size(); }
    // Lays out the children with an Align other than alNone.
    void Realign();

    void SetFocus();
    bool Focused() const;
    // True when focus is on this control or a window inside it.
    bool ContainsFocus() const;
    bool TabStop = false;
    // Place in the Tab sequence among the windowed siblings (0 first); the order of making by default.
    int TabOrder() const;
    void SetTabOrder(int order);

    // Sends a message to the window and returns its result.
    LRESULT Perform(UINT msg, WPARAM wp = 0, LPARAM lp = 0);

    TNotifyEvent OnEnter;
    TNotifyEvent OnExit;
    TKeyEvent OnKeyDown;
    TKeyEvent OnKeyUp;
    TKeyPressEvent OnKeyPress;

protected:
    struct TCreateParams {
        std::string WinClassName;  // empty: the layer's own class
        DWORD Style = 0;
        DWORD ExStyle = 0;
    };
    // Fills in the window class and styles before the window is made.
    virtual void CreateParams(TCreateParams &params);
    // Makes the window, then the windows of the children.
    virtual void CreateWnd();
    // Called once the window exists, for controls that push their state into it.
    virtual void CreateWndDone() {}

    // Every message of the window comes here; unhandled ones go to DefaultHandler.
    virtual LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp);
    // The window class's own procedure (DefWindowProc for the layer's class).
    LRESULT DefaultHandler(UINT msg, WPARAM wp, LPARAM lp);

    // WM_COMMAND from a child: sent back to the child as CN_COMMAND.
    virtual LRESULT WMCommand(WPARAM wp, LPARAM lp);
    // A command from a menu or an accelerator (WM_COMMAND without a window).
    virtual void MenuCommand(WORD id);
    // A notification of this control, reflected from its parent.
    virtual void CNCommand(WORD code);
    virtual LRESULT CNNotify(NMHDR *hdr);

    // The key event OnKeyDown, then the control's own key handling; key 0 stops it.
    virtual void KeyDown(unsigned short &key, TShiftState shift);
    virtual void KeyPress(char &key);
    virtual void MouseDown(TMouseButton button, TShiftState shift, int x, int y);
    virtual void MouseMove(TShiftState shift, int x, int y);
    virtual void MouseUp(TMouseButton button, TShiftState shift, int x, int y);
    virtual void DoEnter();
    virtual void DoExit();
    virtual void Resize();
    // WM_GETDLGCODE: which keys the control keeps for itself (key: the key asked about, or 0).
    virtual LRESULT DlgCode(WPARAM key) { return DefaultHandler(WM_GETDLGCODE, key, 0); }

    // Painting of windows of the layer's own class.
    virtual void PaintWindow(HDC dc);
    void PaintControls(TCanvas &canvas);

    void FontChanged() override;
    // Tells the form that focus has come to this control (OnExit and OnEnter follow).
    void FocusArrived();
    // The top-most control of the window tree this control is in.
    TWinControl *RootControl();

    static TShiftState ShiftState();

    HWND FHandle = nullptr;
    TWinControl *FActiveControl = nullptr;  // kept by the root control

private:
    static LRESULT CALLBACK StdWndProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp);
    void InsertControl(TControl *c);
    void RemoveControl(TControl *c);
    void DestroyHandle();
    void SyncBoundsFromWindow();
    void ApplyTabOrder();
    bool IsParentOf(const TWinControl *c) const;

    WNDPROC FDefProc = nullptr;
    bool FOwnClass = false;
    std::vector<TControl *> FControls;

    friend class TControl;
};

// A window of the layer's own class that draws itself in Paint.
class TCustomControl : public TWinControl {
public:
    explicit TCustomControl(TComponent *owner) : TWinControl(owner) {}

protected:
    void PaintWindow(HDC dc) override;
    TCanvas FCanvas;
};

// Design sizes are given at this resolution and scaled to the screen's.
constexpr int DesignPixelsPerInch = 120;

}  // namespace ui
