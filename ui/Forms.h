// Forms, the screen and the application object with its message loop.
#pragma once
#include <windows.h>

#include <exception>
#include <functional>
#include <string>

#include "ui/Controls.h"

namespace ui {

class TMainMenu;

enum TPosition { poDesigned, poScreenCenter };
enum TBorderStyle { bsSizeable, bsSingle, bsDialog, bsNone };
enum TCloseAction { caNone, caHide, caFree, caMinimize };
enum TModalResult { mrNone = 0, mrOk = IDOK, mrCancel = IDCANCEL };
using TCloseEvent = std::function<void(TObject *sender, TCloseAction &action)>;

// A top-level window. Derived forms build their design in the constructor
// (at DesignPixelsPerInch), bind handlers, then call Loaded(), which scales the
// design to the screen and raises OnCreate.
class TForm : public TWinControl {
public:
    explicit TForm(TComponent *owner);
    ~TForm() override;

    TPosition Position = poDesigned;
    TBorderStyle BorderStyle = bsSizeable;
    // The resolution the design sizes are given in.
    int PixelsPerInch = DesignPixelsPerInch;

    void SetVisible(bool v) override;
    // Shows the window modeless and brings it to the front.
    void Show();
    // Runs the window modally until ModalResult is set or it is closed.
    int ShowModal();
    int ModalResult = mrNone;
    // Asks OnClose what to do, then hides (caHide), frees (caFree) or keeps the window.
    void Close();
    void BringToFront();
    // The window's main menu (nullptr for none).
    TMainMenu *Menu() const { return FMenu; }
    void SetMenu(TMainMenu *menu);
    TWinControl *ActiveControl() const { return FActiveControl; }
    // The visible, enabled button with Default set, or nullptr.
    TWinControl *DefaultButton();
    // Esc closes the form as its close box does, unless the focused control
    // keeps Esc (a drop-down list that is open, a grid cell being edited).
    bool CloseOnEscape = false;

    TNotifyEvent OnCreate;
    TNotifyEvent OnShow;
    TNotifyEvent OnHide;
    TCloseEvent OnClose;

protected:
    // End of the design: scale to the screen, then OnCreate.
    void Loaded();
    void CreateParams(TCreateParams &params) override;
    LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override;
    void MenuCommand(WORD id) override;

private:
    void CenterOnScreen();
    // Gives the focus to the control that had it last, else the first tab stop.
    void FocusFirstControl();
    TMainMenu *FMenu = nullptr;
    bool FShownOnce = false;
    bool FModal = false;
};

// The screen's resolution and size.
class TScreen {
public:
    int PixelsPerInch() const;
    int Width() const { return GetSystemMetrics(SM_CXSCREEN); }
    int Height() const { return GetSystemMetrics(SM_CYSCREEN); }
};
extern TScreen *Screen;

using TExceptionEvent = std::function<void(TObject *sender, const std::exception &e)>;

// Owns the forms, runs the message loop, reports unhandled errors.
class TApplication : public TComponent {
public:
    TApplication();
    ~TApplication() override;

    void Initialize();
    // Makes a form owned by the application; the first one becomes MainForm.
    template <class T>
    void CreateForm(T *&ref)
    {
        ref = new T(this);
        if (!FMainForm) FMainForm = ref;
    }
    TForm *MainForm() const { return FMainForm; }
    void SetMainForm(TForm *f) { FMainForm = f; }
    // Runs the message loop until Terminate; shows the main form first unless ShowMainForm is false.
    void Run();
    bool ShowMainForm = true;
    // Handles the messages that are waiting, then returns.
    void ProcessMessages();
    void Terminate();
    bool Terminated() const { return FTerminated; }
    // A message box over the active window.
    int MessageBox(const std::string &text, const std::string &caption, UINT flags = MB_OK);
    // The window that owns the application's dialogs and shell calls: the
    // active window when it is one of this thread's, else the main form's; nullptr without either.
    HWND Handle() const;
    // Reports an error that reached the message loop: OnException, or a message box.
    void HandleException(const std::exception &e);
    std::string Title;
    // The program's full file name.
    std::string ExeName() const;

    TExceptionEvent OnException;

private:
    friend class TForm;
    bool HandleMessage(MSG &msg);
    // Enter presses the focused push button, else the form's default button
    // unless the focused control keeps Enter. True when it did.
    bool DialogEnter(const MSG &msg);
    // Esc closes a form with CloseOnEscape unless the focused control keeps it.
    bool DialogEscape(const MSG &msg);
    TForm *FMainForm = nullptr;
    bool FTerminated = false;
};
extern TApplication *Application;

// A message box with the application's title.
void ShowMessage(const std::string &text);

}  // namespace ui
