// The form and control layer: ownership, reflected notifications, events,
// lines, layout, scaling, focus, menus, the grid's standard behaviour.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ui/gui_drive.h"
#include "ui/Buttons.h"
#include "ui/ComCtrls.h"
#include "ui/ExtCtrls.h"
#include "ui/Forms.h"
#include "ui/Grids.h"
#include "ui/Menus.h"
#include "ui/StdCtrls.h"

using namespace ui;

namespace {

// Records its Name in a shared log when destroyed, so the order in which an owner frees its
// components can be read back afterwards.
class Counted : public TComponent {
public:
    Counted(TComponent *owner, std::vector<std::string> &log, std::string name) : TComponent(owner), FLog(log)
    {
        Name = std::move(name);
    }
    // The derived destructor body runs before TComponent's destructor, so an owner logs its own
    // name before any component it owns is freed.
    ~Counted() override { FLog.push_back(Name); }

private:
    // Held by reference, so the vector must outlive every Counted that writes to it.
    std::vector<std::string> &FLog;
};

// A form with a design at 120 pixels per inch.
class TDesignForm : public TForm {
public:
    // Builds the form at design size (120 pixels per inch), then calls Loaded(). The scaling test
    // expects every size here to be rescaled to the screen's ppi after construction. It also
    // expects Created to be true, so OnCreate must be assigned before Loaded() runs.
    explicit TDesignForm(TComponent *owner) : TForm(owner)
    {
        // At 96 ppi this becomes MulDiv(400, 96, 120) = 320 pixels wide.
        SetBounds(0, 0, 400, 300);
        // A negative font height is scaled the same way: MulDiv(-14, 96, 120) gives -11 after
        // rounding -11.2.
        Font().SetHeight(-14);
        Edit = new TEdit(this);
        Edit->SetParent(this);
        // At 144 ppi the edit lands at left 24 and is 120 wide.
        Edit->SetBounds(20, 40, 100, 24);
        OnCreate = [this](TObject *) { Created = true; };
        Loaded();
    }
    TEdit *Edit;
    bool Created = false;
};

}  // namespace

TEST(UiLayer, OwnerFreesWhatItOwnsNewestFirst)
{
    std::vector<std::string> log;
    auto *root = new Counted(nullptr, log, "root");
    // Kept by no variable: only its owner frees it.
    new Counted(root, log, "a");
    auto *b = new Counted(root, log, "b");
    // Owned by b, not by root, so root still counts only a, b and c.
    new Counted(b, log, "b1");
    auto *c = new Counted(root, log, "c");
    EXPECT_EQ(root->ComponentCount(), 3);
    // Deleting an owned component directly removes it from its owner's list, so the owner will not
    // free it a second time. The count drops from 3 to 2.
    delete c;  // freed early: the owner forgets it
    EXPECT_EQ(root->ComponentCount(), 2);
    EXPECT_EQ(root->FindComponent("b"), b);
    // c was logged when deleted above. Then come root's destructor body, b (which frees its own b1
    // before the next sibling goes) and finally a, the oldest.
    delete root;  // its own destructor runs first, then the owned ones go, newest first
    EXPECT_EQ(log, (std::vector<std::string>{"c", "root", "b", "b1", "a"}));
}

TEST(UiLayer, NotificationsComeBackToTheControl)
{
    TForm form(nullptr);
    // The form's window exists first, so each child's window is created under a live parent when
    // its Handle() is first asked for.
    form.Handle();
    auto *button = new TButton(&form);
    button->SetParent(&form);
    auto *check = new TCheckBox(&form);
    check->SetParent(&form);
    auto *edit = new TEdit(&form);
    edit->SetParent(&form);
    int clicks = 0, checks = 0, changes = 0;
    // Adds 1 only when the sender passed to OnClick is the button object itself.
    button->OnClick = [&](TObject *s) { clicks += s == button; };
    check->OnClick = [&](TObject *) { ++checks; };
    edit->OnChange = [&](TObject *) { ++changes; };

    // BM_CLICK makes the button notify its parent. A count of 1 shows the notification is handed
    // back to the TButton's own OnClick.
    SendMessageA(button->Handle(), BM_CLICK, 0, 0);
    EXPECT_EQ(clicks, 1);
    SendMessageA(check->Handle(), BM_CLICK, 0, 0);
    EXPECT_TRUE(check->Checked());
    EXPECT_EQ(checks, 1);
    // The box was ticked by the click above, so unticking it is a change and raises OnClick.
    check->SetChecked(false);  // a change in code raises OnClick too
    EXPECT_EQ(checks, 2);
    // The same value again is no change, so no event fires and the count stays 2.
    check->SetChecked(false);
    EXPECT_EQ(checks, 2);
    // Setting text by message makes the edit notify a change once, which arrives as OnChange.
    SendMessageA(edit->Handle(), WM_SETTEXT, 0, (LPARAM) "80");
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(edit->Text(), "80");
    // Typed double-byte characters arrive whole.
    SendMessageA(edit->Handle(), EM_SETSEL, 2, 2);
    // The caret sits after "80" (selection 2..2). Type converts through the system code page and
    // sends each UTF-16 character as one WM_CHAR, and Text() must read it back unchanged.
    gui::Type(edit->Handle(), "端口");
    EXPECT_EQ(edit->Text(), "80端口");
}

TEST(UiLayer, ControlsKeepTheirStateBeforeAndAfterTheirWindow)
{
    TForm form(nullptr);
    auto *combo = new TComboBox(&form);
    // The trailing break ends the last item instead of starting a fourth, so the list holds three
    // items.
    combo->Items().SetText("a\r\nb\r\nc\r\n");
    // Index 2 is "c"; it is kept in the object until the window exists.
    combo->SetItemIndex(2);
    auto *check = new TCheckBox(&form);
    check->SetChecked(true);
    auto *edit = new TEdit(&form);
    edit->SetText("x");
    // Nothing has a window yet, so the items, index, tick and text above live only in the objects.
    EXPECT_FALSE(combo->HandleAllocated());
    combo->SetParent(&form);
    check->SetParent(&form);
    edit->SetParent(&form);
    // Creating the form's window creates the children's windows too, and the stored state is
    // pushed into them.
    form.Handle();
    EXPECT_TRUE(combo->HandleAllocated());
    EXPECT_EQ(combo->ItemIndex(), 2);
    EXPECT_EQ(combo->Text(), "c");
    EXPECT_EQ(SendMessageA(combo->Handle(), CB_GETCOUNT, 0, 0), 3);
    // With the window present, a deletion reaches the combo box window at once: CB_GETCOUNT goes
    // from 3 to 2.
    combo->Items().Delete(0);
    EXPECT_EQ(SendMessageA(combo->Handle(), CB_GETCOUNT, 0, 0), 2);
    EXPECT_TRUE(check->Checked());
    EXPECT_EQ(edit->Text(), "x");
    // -1 stands for no selection and must survive a round trip through the window.
    combo->SetItemIndex(-1);
    EXPECT_EQ(combo->ItemIndex(), -1);
}

TEST(UiLayer, MemoLinesFollowItsText)
{
    // A trailing break does not start an empty last line ("a\r\nb\r\n" is two lines), yet "\r\n"
    // alone is one empty line and "" is none. A lone CR or LF also splits lines.
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\nb", {"a", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\r\n\r\n", {"a", ""}},
        {"\r\n", {""}},
        {"a\rb\nc", {"a", "b", "c"}},
        {" x \r\n\r\n\r\n", {" x ", "", ""}},
    };
    TForm form(nullptr);
    auto *memo = new TMemo(&form);
    memo->SetParent(&form);
    form.Handle();
    for (const Case &c : cases) {
        // Text set straight on the window bypasses Lines, which must read the window anew.
        SetWindowTextA(memo->Handle(), c.text.c_str());
        EXPECT_EQ(memo->Lines().ToVector(), c.lines) << c.text;
        // Written back line by line, the lines stay the same.
        memo->Lines().Clear();
        // Each Add ends its line with a break. For {"a", ""} the window thus holds "a\r\n\r\n"
        // again, which reads back as the same two lines.
        for (const std::string &l : c.lines) memo->Lines().Add(l);
        EXPECT_EQ(memo->Lines().ToVector(), c.lines) << c.text;
    }
    // The last case leaves three lines, so index 10 lies past the end.
    EXPECT_THROW(memo->Lines().Get(10), EListError);
}

namespace {

// Reads the window's text in UTF-16, so comparisons of double-byte text do not go through a code
// page.
std::wstring WindowTextW(HWND w)
{
    int n = GetWindowTextLengthW(w);
    std::wstring t(n + 1, L'\0');
    // The length reported beforehand may exceed what is copied, and 0 comes back on failure. The
    // string is cut to the copied count.
    n = GetWindowTextW(w, &t[0], n + 1);
    t.resize(n > 0 ? n : 0);
    return t;
}

// Converts expected text through the same system code page that gui::Type uses, so expected and
// actual text are compared as UTF-16.
std::wstring Wide(const std::string &s)
{
    std::wstring w(s.size() + 1, L'\0');
    int n = MultiByteToWideChar(CP_ACP, 0, s.data(), (int)s.size(), &w[0], (int)w.size());
    w.resize(n);
    return w;
}

}  // namespace

// Each line operation edits only that line's place in the window, by the
// window's own characters (double-byte lines before it count as one each);
// text changed by other means is read anew.
TEST(UiLayer, MemoLineOperationsKeepWindowAndLinesInStep)
{
    TForm form(nullptr);
    auto *memo = new TMemo(&form);
    memo->SetParent(&form);
    form.Handle();
    HWND w = memo->Handle();
    // No break follows "last", so the first Add must put a break before "c".
    SetWindowTextA(w, "甲乙\r\nb\r\nlast");
    using Lines = std::vector<std::string>;
    // Steps run in order, each starting from the window text the previous one left.
    struct Step {
        const char *Title;
        std::function<void()> Do;
        Lines Want;
        const char *Text;  // the window's whole text afterwards
    } steps[] = {
        {"add after a last line without a break", [&] { memo->Lines().Add("c"); }, {"甲乙", "b", "last", "c"},
         "甲乙\r\nb\r\nlast\r\nc\r\n"},
        {"insert after a double-byte line", [&] { memo->Lines().Insert(1, "中间"); },
         {"甲乙", "中间", "b", "last", "c"}, "甲乙\r\n中间\r\nb\r\nlast\r\nc\r\n"},
        {"put a text with a break", [&] { memo->Lines().Put(0, "x\r\ny"); }, {"x", "y", "中间", "b", "last", "c"},
         "x\r\ny\r\n中间\r\nb\r\nlast\r\nc\r\n"},
        {"delete", [&] { memo->Lines().Delete(2); }, {"x", "y", "b", "last", "c"}, "x\r\ny\r\nb\r\nlast\r\nc\r\n"},
        {"add a text ending with a break", [&] { memo->Lines().Add("two\nlines\r\n"); },
         {"x", "y", "b", "last", "c", "two", "lines", ""}, "x\r\ny\r\nb\r\nlast\r\nc\r\ntwo\r\nlines\r\n\r\n"},
        {"typed at the end",
         [&] {
             // The caret is put at the end by the window's UTF-16 length. The typed "z" then
             // follows the empty line and becomes a last line without a break, which Lines must
             // pick up by reading the window anew.
             int n = GetWindowTextLengthW(w);
             SendMessageW(w, EM_SETSEL, n, n);
             gui::Type(w, "z");
         },
         {"x", "y", "b", "last", "c", "two", "lines", "", "z"}, "x\r\ny\r\nb\r\nlast\r\nc\r\ntwo\r\nlines\r\n\r\nz"},
        {"set whole by message", [&] { SendMessageA(w, WM_SETTEXT, 0, (LPARAM) "p\r\nq"); }, {"p", "q"}, "p\r\nq"},
        {"put the last line", [&] { memo->Lines().Put(1, "r"); }, {"p", "r"}, "p\r\nr"},
        {"clear", [&] { memo->Lines().Clear(); }, {}, ""},
        {"a batch: lines added at the end meet a line inserted before them",
         [&] {
             // During a batch the count is already correct (2 mid-way). Afterwards the insert at 0
             // and the appends before and after it must all come out in list order.
             memo->Lines().BeginUpdate();
             memo->Lines().Add("u1");
             memo->Lines().Add("u2");
             EXPECT_EQ(memo->Lines().Count(), 2);
             memo->Lines().Insert(0, "top");
             memo->Lines().Add("u3");
             memo->Lines().EndUpdate();
         },
         {"top", "u1", "u2", "u3"}, "top\r\nu1\r\nu2\r\nu3\r\n"},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.Title);
        step.Do();
        EXPECT_EQ(memo->Lines().ToVector(), step.Want);
        EXPECT_EQ(WindowTextW(w), Wide(step.Text));
    }
    // Four lines remain, so index 4 is past the last line for Put, and 5 is past the end for
    // Insert.
    EXPECT_THROW(memo->Lines().Put(4, "x"), EListError);
    EXPECT_THROW(memo->Lines().Insert(5, "x"), EListError);

    // A memo without a window yet keeps its lines in its text.
    TMemo loose(nullptr);
    // This memo has no parent or window. Lines are kept in its text, and each written line ends
    // with a break, so the text ends with "\r\n" although none was set.
    loose.Lines().SetText("a\r\nb");
    loose.Lines().Insert(1, "m");
    loose.Lines().Delete(0);
    EXPECT_EQ(loose.Lines().ToVector(), (Lines{"m", "b"}));
    EXPECT_EQ(loose.Text(), "m\r\nb\r\n");
}

// A line added at the end shows the end of the text, and a line longer than
// the edit control's preset limit (32,767 characters) is kept whole.
TEST(UiLayer, MemoAppendShowsTheEndAndKeepsLongLines)
{
    TForm form(nullptr);
    form.SetBounds(0, 0, 300, 200);
    auto *memo = new TMemo(&form);
    memo->SetParent(&form);
    // Both scroll bars and no wrapping keep the 40,000-character line as one line of the window.
    memo->ScrollBars = ssBoth;
    memo->WordWrap = false;  // the system's wrapping of one long line is slow under Wine
    memo->SetBounds(0, 0, 200, 100);
    form.Show();
    HWND w = memo->Handle();
    // Each Add scrolls to the end. With only a few lines visible in 100 pixels, the first visible
    // line ends up past 80.
    for (int i = 0; i < 100; ++i) memo->Lines().Add("line " + std::to_string(i));
    int first = (int)SendMessageW(w, EM_GETFIRSTVISIBLELINE, 0, 0);
    EXPECT_GT(first, 80) << "the newest lines are in view";
    // A batch shows its end once it is done.
    SendMessageW(w, EM_SETSEL, 0, 0);
    SendMessageW(w, EM_SCROLLCARET, 0, 0);
    memo->Lines().BeginUpdate();
    for (int i = 0; i < 100; ++i) memo->Lines().Add("batch " + std::to_string(i));
    memo->Lines().EndUpdate();
    EXPECT_GT((int)SendMessageW(w, EM_GETFIRSTVISIBLELINE, 0, 0), 180);
    EXPECT_EQ(memo->Lines()[199], "batch 99");
    // EM_GETSEL writes the selection's start and end into the two DWORDs.
    DWORD start = 0, end = 0;
    SendMessageW(w, EM_GETSEL, (WPARAM)&start, (LPARAM)&end);
    EXPECT_EQ((int)end, GetWindowTextLengthW(w)) << "the caret stands at the end";

    // 40,000 characters exceed the preset 32,767. A count of 201 with the full size shows the line
    // was added whole and not cut.
    std::string longLine(40000, 'x');
    memo->Lines().Add(longLine);
    ASSERT_EQ(memo->Lines().Count(), 201);
    EXPECT_EQ(memo->Lines()[200].size(), longLine.size());
    // A further Add after the long line must still land as its own line.
    memo->Lines().Add("after");
    EXPECT_EQ(memo->Lines()[201], "after");
}

TEST(UiLayer, AlignedChildrenShareTheClientArea)
{
    TForm form(nullptr);
    form.SetBounds(0, 0, 400, 300);
    form.Handle();
    auto *top = new TLabel(&form);
    top->SetParent(&form);
    // Under alTop the height of 20 is kept and the width is stretched to the client area.
    top->SetBounds(0, 0, 10, 20);
    top->SetAlign(alTop);
    // Given no alignment here, the status bar is still expected to sit on the client area's bottom
    // edge.
    auto *bottom = new TStatusBar(&form);
    bottom->SetParent(&form);
    bottom->AddPanel("ready", 50);
    auto *client = new TMemo(&form);
    client->SetParent(&form);
    // alClient takes what is left between the label (top 20) and the status bar.
    client->SetAlign(alClient);
    int w = form.ClientWidth(), h = form.ClientHeight();
    EXPECT_EQ(top->Width(), w);
    EXPECT_EQ(client->Top(), 20);
    EXPECT_EQ(client->Width(), w);
    EXPECT_EQ(client->Top() + client->Height(), bottom->Top());
    EXPECT_EQ(bottom->Top() + bottom->Height(), h);
    char text[32] = {};
    // Reads part 0's text into a zeroed 32-byte buffer.
    SendMessageA(bottom->Handle(), SB_GETTEXTA, 0, (LPARAM)text);
    EXPECT_STREQ(text, "ready");
}

TEST(UiLayer, DesignIsScaledToTheScreen)
{
    // Sizes are scaled from 120 ppi by MulDiv, which rounds: at 96 ppi, 400→320, 20→16, 100→80 and
    // -14→-11.
    int ppi = Screen->PixelsPerInch();
    TDesignForm form(nullptr);
    EXPECT_TRUE(form.Created);
    EXPECT_EQ(form.Width(), MulDiv(400, ppi, 120));
    EXPECT_EQ(form.Edit->Left(), MulDiv(20, ppi, 120));
    EXPECT_EQ(form.Edit->Width(), MulDiv(100, ppi, 120));
    EXPECT_EQ(form.Font().Height(), MulDiv(-14, ppi, 120));
    EXPECT_EQ(form.Edit->Font().Height(), form.Font().Height()) << "children take the form's font";
}

TEST(UiLayer, EnterAndExitFollowTheFocus)
{
    TForm form(nullptr);
    form.SetBounds(0, 0, 300, 200);
    auto *a = new TEdit(&form);
    a->SetParent(&form);
    auto *panel = new TPanel(&form);
    panel->SetParent(&form);
    panel->SetBounds(0, 50, 200, 80);
    auto *b = new TEdit(&form);
    b->SetParent(panel);
    auto *c = new TEdit(&form);
    c->SetParent(panel);
    c->SetTop(30);
    std::vector<std::string> log;
    // The handlers outlive this lambda call, so the name is captured by value; the log is captured
    // by reference and outlives the form's use.
    auto track = [&](TWinControl *w, std::string n) {
        w->OnEnter = [&log, n](TObject *) { log.push_back("enter " + n); };
        w->OnExit = [&log, n](TObject *) { log.push_back("exit " + n); };
    };
    track(a, "a");
    track(panel, "panel");
    track(b, "b");
    track(c, "c");
    form.Show();
    a->SetFocus();
    b->SetFocus();
    c->SetFocus();
    a->SetFocus();
    // Moving from b to c inside the panel neither exits nor enters the panel. Going back to a
    // exits c, then the panel, before entering a.
    EXPECT_EQ(log, (std::vector<std::string>{"enter a", "exit a", "enter panel", "enter b", "exit b", "enter c",
                                             "exit c", "exit panel", "enter a"}));
    EXPECT_EQ(form.ActiveControl(), a);
}

TEST(UiLayer, TabFollowsTheTabOrder)
{
    TForm form(nullptr);
    auto *a = new TEdit(&form);
    a->SetParent(&form);
    auto *label = new TLabel(&form);
    label->SetParent(&form);
    auto *b = new TEdit(&form);
    b->SetParent(&form);
    auto *c = new TButton(&form);
    c->SetParent(&form);
    // Moving c to 0 shifts a and b up by one. The label takes no place in the order: b gets 2, not
    // 3.
    c->SetTabOrder(0);
    form.Show();
    EXPECT_EQ(c->TabOrder(), 0);
    EXPECT_EQ(a->TabOrder(), 1);
    EXPECT_EQ(b->TabOrder(), 2);
    HWND root = form.Handle();
    EXPECT_EQ(GetNextDlgTabItem(root, c->Handle(), FALSE), a->Handle());
    EXPECT_EQ(GetNextDlgTabItem(root, a->Handle(), FALSE), b->Handle());
    // Tabbing from the last stop wraps round to c.
    EXPECT_EQ(GetNextDlgTabItem(root, b->Handle(), FALSE), c->Handle());
}

// A shown form has its focus on its first tab stop (labels and disabled
// controls are passed over); shown again, on the control that had it.
TEST(UiLayer, ShownFormFocusesItsFirstTabStop)
{
    TForm form(nullptr);
    // Owned but never parented, so it has no place among the form's controls.
    new TLabel(&form);
    auto *off = new TEdit(&form);
    off->SetParent(&form);
    off->SetEnabled(false);
    auto *edit = new TEdit(&form);
    edit->SetParent(&form);
    edit->SetTop(30);
    auto *button = new TButton(&form);
    button->SetParent(&form);
    button->SetTop(60);
    // The label is passed over and the disabled edit skipped, so the first tab stop is the enabled
    // edit.
    form.Show();
    EXPECT_EQ(GetFocus(), edit->Handle());
    EXPECT_EQ(form.ActiveControl(), edit);
    button->SetFocus();
    // Hidden and shown again, focus returns to the button that last had it rather than to the
    // first tab stop.
    form.Hide();
    form.Show();
    EXPECT_EQ(GetFocus(), button->Handle());
}

namespace {

// Enter as the keyboard sends it to the focused window, through the message loop.
void PressEnter(HWND focus)
{
    // Posted rather than sent, so the keys pass through the message loop where Enter is routed.
    // ProcessMessages then drains them.
    PostMessageA(focus, WM_KEYDOWN, VK_RETURN, 0x001C0001);
    PostMessageA(focus, WM_KEYUP, VK_RETURN, 0xC01C0001);
    Application->ProcessMessages();
}

}  // namespace

// Enter presses the focused push button, else the form's default button
// unless the focused control keeps Enter for itself (a memo, a grid).
TEST(UiLayer, EnterPressesTheFocusedOrTheDefaultButton)
{
    TForm form(nullptr);
    form.SetBounds(0, 0, 400, 300);
    auto *edit = new TEdit(&form);
    edit->SetParent(&form);
    auto *other = new TButton(&form);
    other->SetParent(&form);
    other->SetTop(30);
    auto *def = new TButton(&form);
    def->SetParent(&form);
    def->SetTop(60);
    def->Default = true;
    auto *check = new TCheckBox(&form);
    check->SetParent(&form);
    check->SetTop(90);
    auto *memo = new TMemo(&form);
    memo->SetParent(&form);
    memo->SetBounds(0, 120, 200, 60);
    auto *grid = new TStringGrid(&form);
    grid->SetParent(&form);
    grid->SetBounds(0, 190, 200, 60);
    int otherClicks = 0, defClicks = 0;
    other->OnClick = [&](TObject *) { ++otherClicks; };
    def->OnClick = [&](TObject *) { ++defClicks; };
    form.Show();
    // Click counts add up from case to case.
    struct Case {
        const char *Title;
        TWinControl *Focus;
        int Other, Default;  // clicks afterwards
    } cases[] = {
        {"focused button", other, 1, 0},
        {"edit: the default button", edit, 1, 1},
        {"check box: the default button", check, 1, 2},
        {"memo keeps Enter", memo, 1, 2},
        {"grid keeps Enter", grid, 1, 2},
        {"default button focused", def, 1, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Title);
        c.Focus->SetFocus();
        PressEnter(GetFocus());
        EXPECT_EQ(otherClicks, c.Other);
        EXPECT_EQ(defClicks, c.Default);
    }
    // Enter on the focused check box pressed the default button and did not toggle the box.
    EXPECT_FALSE(check->Checked()) << "Enter does not tick a check box";
    // Disabled, the default button must ignore Enter from the edit, leaving the count at 3.
    def->SetEnabled(false);
    edit->SetFocus();
    PressEnter(GetFocus());
    EXPECT_EQ(defClicks, 3) << "a disabled default button is not pressed";
}

// The modal loop handles Enter too: the default button with a modal result ends it.
TEST(UiLayer, EnterEndsAModalFormThroughItsDefaultButton)
{
    TForm form(nullptr);
    form.SetBounds(0, 0, 300, 200);
    auto *edit = new TEdit(&form);
    edit->SetParent(&form);
    auto *ok = new TButton(&form);
    ok->SetParent(&form);
    ok->SetTop(40);
    ok->Default = true;
    ok->ModalResult = mrOk;
    // The key is posted from OnShow so that it is handled inside ShowModal's own loop.
    form.OnShow = [&](TObject *) {
        PostMessageA(edit->Handle(), WM_KEYDOWN, VK_RETURN, 0x001C0001);
    };
    // After 10 seconds the timer cancels the form, so a loop that missed Enter fails the check
    // instead of hanging.
    TTimer giveUp(nullptr);  // a loop that missed Enter ends as cancelled
    giveUp.SetInterval(10000);
    giveUp.OnTimer = [&](TObject *) { form.ModalResult = mrCancel; };
    EXPECT_EQ(form.ShowModal(), mrOk);
}

// The application's window owns dialogs: the active form, else the main form.
TEST(UiLayer, ApplicationWindowIsTheActiveOrTheMainForm)
{
    TForm main(nullptr), other(nullptr);
    // Application is shared across tests, so its main form is saved and put back at the end.
    TForm *saved = Application->MainForm();
    Application->SetMainForm(&main);
    main.Show();
    other.Show();
    EXPECT_EQ(Application->Handle(), other.Handle());
    other.Hide();
    main.Hide();
    // The main form is expected only when no window at all is active afterwards, since the desktop
    // may keep another window active.
    SetActiveWindow(nullptr);
    if (!GetActiveWindow()) {
        EXPECT_EQ(Application->Handle(), main.Handle());
    }
    Application->SetMainForm(saved);
}

TEST(UiLayer, ErrorsInHandlersGoToTheApplication)
{
    TForm form(nullptr);
    auto *button = new TButton(&form);
    button->SetParent(&form);
    // The exception must not escape SendMessageA; it is handed to Application->OnException with
    // its message.
    button->OnClick = [](TObject *) { throw std::runtime_error("boom"); };
    std::string seen;
    Application->OnException = [&](TObject *, const std::exception &e) { seen = e.what(); };
    SendMessageA(button->Handle(), BM_CLICK, 0, 0);
    // Cleared before asserting, so later tests do not report through this handler.
    Application->OnException = nullptr;
    EXPECT_EQ(seen, "boom");
}

TEST(UiLayer, MessageBoxClosedFromAHelperThread)
{
    // Created before the message box so its helper thread is already watching this thread's
    // windows. Its destructor joins that thread at the end of the scope.
    gui::DialogHandler ok([](HWND d) { gui::Press(d, IDOK); });
    // Blocks in the box's own loop on this thread until the helper posts IDOK.
    int r = Application->MessageBox("服务器已经在运行", "Orvelle网站服务器", MB_OK);
    EXPECT_EQ(r, IDOK);
    EXPECT_TRUE(ok.Handled());
}

TEST(UiLayer, MenuCommandsReachTheirItems)
{
    TForm form(nullptr);
    auto *menu = new TMainMenu(&form);
    // Items are owned by the form and hung into the menu tree by Add.
    auto *top = new TMenuItem(&form);
    top->SetCaption("设置");
    menu->Items()->Add(top);
    auto *item = new TMenuItem(&form);
    item->SetCaption("虚拟路径");
    top->Add(item);
    auto *sep = new TMenuItem(&form);
    // A "-" caption makes a separator, which still counts as one of the submenu's two items.
    sep->SetCaption("-");
    top->Add(sep);
    form.SetMenu(menu);
    form.Handle();
    int clicks = 0;
    item->OnClick = [&](TObject *s) { clicks += s == item; };
    // A WM_COMMAND carrying the item's command id and notification 0 is routed to that item's
    // OnClick with the item as sender.
    SendMessageA(form.Handle(), WM_COMMAND, MAKEWPARAM(item->Command(), 0), 0);
    EXPECT_EQ(clicks, 1);
    HMENU bar = GetMenu(form.Handle());
    ASSERT_NE(bar, nullptr);
    HMENU sub = GetSubMenu(bar, 0);
    EXPECT_EQ(GetMenuItemCount(sub), 2);
    // Rebuilding may replace the menu handles, so the submenu is fetched again before its state is
    // read.
    item->SetChecked(true);  // the menu is rebuilt
    sub = GetSubMenu(GetMenu(form.Handle()), 0);
    EXPECT_TRUE(GetMenuState(sub, item->Command(), MF_BYCOMMAND) & MF_CHECKED);
}

TEST(UiLayer, TimerFiresWhileMessagesAreHandled)
{
    TTimer timer(nullptr);
    int ticks = 0;
    timer.SetInterval(20);
    timer.OnTimer = [&](TObject *) { ++ticks; };
    // Ticks arrive only while ProcessMessages runs. The 2-second budget ends the wait if they
    // never come.
    DWORD end = GetTickCount() + 2000;
    while (ticks < 2 && GetTickCount() < end) {
        Application->ProcessMessages();
        Sleep(5);
    }
    EXPECT_GE(ticks, 2);
    // Stopped before the timer object is destroyed at the end of the scope.
    timer.SetEnabled(false);
}

TEST(UiLayer, GridStandardBehaviour)
{
    TForm form(nullptr);
    form.SetBounds(0, 0, 400, 200);
    auto *g = new TStringGrid(&form);
    g->SetParent(&form);
    g->SetBounds(0, 0, 380, 150);
    g->SetRowCount(30);
    form.Show();
    EXPECT_EQ(g->Col(), 1);
    EXPECT_EQ(g->Row(), 1);
    EXPECT_FALSE(g->Options() & goEditing);
    // The cell at the middle of a cell's rectangle is that cell.
    RECT r = g->CellRect(2, 3);
    // MouseCoord is the inverse of CellRect: the middle of cell (2, 3) maps back to (2, 3).
    TGridCoord at = g->MouseCoord((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    EXPECT_EQ(at.X, 2);
    EXPECT_EQ(at.Y, 3);
    // Moving far down scrolls the row into view.
    g->SetRow(25);
    EXPECT_GT(g->TopRow(), 1);
    EXPECT_GT(g->CellRect(1, 25).bottom, 0);
    // A row scrolled out of view yields a rectangle with a bottom of 0.
    EXPECT_EQ(g->CellRect(1, 1).bottom, 0) << "a row scrolled out of view has no rectangle";
    // Lowering the row count below the current row makes the last row current.
    g->SetRowCount(10);
    EXPECT_EQ(g->Row(), 9);
    // Keys: F2 opens the editor only while editing is permitted.
    gui::Key(g->Handle(), VK_F2);
    EXPECT_FALSE(g->EditorMode());
    g->SetOptions(g->Options() | goEditing);
    gui::Key(g->Handle(), VK_F2);
    ASSERT_TRUE(g->EditorMode());
    std::string set;
    g->OnSetEditText = [&](TObject *, int c, int row, const std::string &v) {
        set = std::to_string(c) + "," + std::to_string(row) + "=" + v;
    };
    // Text set on the in-place editor reaches OnSetEditText with the current cell (1, 9) and is
    // stored in that cell.
    SetWindowTextA(g->InplaceEditor()->Handle(), "v");
    EXPECT_EQ(set, "1,9=v");
    EXPECT_EQ(g->Cells(1, 9), "v");
    // Switching editing off leaves the open editor open.
    g->SetOptions(g->Options() & ~goEditing);
    EXPECT_TRUE(g->EditorMode());
    // Up pressed in the editor is handed to the grid, moving from row 9 to 8. With editing off,
    // that move closes the editor.
    gui::Key(g->InplaceEditor()->Handle(), VK_UP);  // passed on to the grid
    EXPECT_EQ(g->Row(), 8);
    EXPECT_FALSE(g->EditorMode()) << "moving without editing permission closes it";
    // A row's text, one line a cell.
    g->SetColCount(3);
    // Two values for three columns leave the third cell empty. RowText ends each cell with a
    // break, hence the final empty line.
    g->SetRowCells(2, {"a", "b"});
    EXPECT_EQ(g->RowText(2), "a\r\nb\r\n\r\n");
}
