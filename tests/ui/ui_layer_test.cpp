// The form and control layer: ownership, reflected notifications, events,
// lines, layout, scaling, focus, menus, the grid's standard behaviour.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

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

class Counted : public TComponent {
public:
    Counted(TComponent *owner, std::vector<std::string> &log, std::string name) : TComponent(owner), FLog(log)
    {
        Name = std::move(name);
    }
    ~Counted() override { FLog.push_back(Name); }

private:
    std::vector<std::string> &FLog;
};

// A form with a design at 120 pixels per inch.
class TDesignForm : public TForm {
public:
    explicit TDesignForm(TComponent *owner) : TForm(owner)
    {
        SetBounds(0, 0, 400, 300);
        Font().SetHeight(-14);
        Edit = new TEdit(this);
        Edit->SetParent(this);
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
    new Counted(root, log, "a");
    auto *b = new Counted(root, log, "b");
    new Counted(b, log, "b1");
    auto *c = new Counted(root, log, "c");
    EXPECT_EQ(root->ComponentCount(), 3);
    delete c;  // freed early: the owner forgets it
    EXPECT_EQ(root->ComponentCount(), 2);
    EXPECT_EQ(root->FindComponent("b"), b);
    delete root;  // its own destructor runs first, then the owned ones go, newest first
    EXPECT_EQ(log, (std::vector<std::string>{"c", "root", "b", "b1", "a"}));
}

TEST(UiLayer, NotificationsComeBackToTheControl)
{
    TForm form(nullptr);
    form.Handle();
    auto *button = new TButton(&form);
    button->SetParent(&form);
    auto *check = new TCheckBox(&form);
    check->SetParent(&form);
    auto *edit = new TEdit(&form);
    edit->SetParent(&form);
    int clicks = 0, checks = 0, changes = 0;
    button->OnClick = [&](TObject *s) { clicks += s == button; };
    check->OnClick = [&](TObject *) { ++checks; };
    edit->OnChange = [&](TObject *) { ++changes; };

    SendMessageA(button->Handle(), BM_CLICK, 0, 0);
    EXPECT_EQ(clicks, 1);
    SendMessageA(check->Handle(), BM_CLICK, 0, 0);
    EXPECT_TRUE(check->Checked());
    EXPECT_EQ(checks, 1);
    check->SetChecked(false);  // a change in code raises OnClick too
    EXPECT_EQ(checks, 2);
    check->SetChecked(false);
    EXPECT_EQ(checks, 2);
    SendMessageA(edit->Handle(), WM_SETTEXT, 0, (LPARAM) "80");
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(edit->Text(), "80");
    // Typed double-byte characters arrive whole.
    SendMessageA(edit->Handle(), EM_SETSEL, 2, 2);
    gui::Type(edit->Handle(), "端口");
    EXPECT_EQ(edit->Text(), "80端口");
}

TEST(UiLayer, ControlsKeepTheirStateBeforeAndAfterTheirWindow)
{
    TForm form(nullptr);
    auto *combo = new TComboBox(&form);
    combo->Items().SetText("a\r\nb\r\nc\r\n");
    combo->SetItemIndex(2);
    auto *check = new TCheckBox(&form);
    check->SetChecked(true);
    auto *edit = new TEdit(&form);
    edit->SetText("x");
    EXPECT_FALSE(combo->HandleAllocated());
    combo->SetParent(&form);
    check->SetParent(&form);
    edit->SetParent(&form);
    form.Handle();
    EXPECT_TRUE(combo->HandleAllocated());
    EXPECT_EQ(combo->ItemIndex(), 2);
    EXPECT_EQ(combo->Text(), "c");
    EXPECT_EQ(SendMessageA(combo->Handle(), CB_GETCOUNT, 0, 0), 3);
    combo->Items().Delete(0);
    EXPECT_EQ(SendMessageA(combo->Handle(), CB_GETCOUNT, 0, 0), 2);
    EXPECT_TRUE(check->Checked());
    EXPECT_EQ(edit->Text(), "x");
    combo->SetItemIndex(-1);
    EXPECT_EQ(combo->ItemIndex(), -1);
}

TEST(UiLayer, MemoLinesFollowItsText)
{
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
        SetWindowTextA(memo->Handle(), c.text.c_str());
        EXPECT_EQ(memo->Lines().ToVector(), c.lines) << c.text;
        // Written back line by line, the lines stay the same.
        memo->Lines().Clear();
        for (const std::string &l : c.lines) memo->Lines().Add(l);
        EXPECT_EQ(memo->Lines().ToVector(), c.lines) << c.text;
    }
    EXPECT_THROW(memo->Lines().Get(10), EListError);
}

TEST(UiLayer, AlignedChildrenShareTheClientArea)
{
    TForm form(nullptr);
    form.SetBounds(0, 0, 400, 300);
    form.Handle();
    auto *top = new TLabel(&form);
    top->SetParent(&form);
    top->SetBounds(0, 0, 10, 20);
    top->SetAlign(alTop);
    auto *bottom = new TStatusBar(&form);
    bottom->SetParent(&form);
    bottom->AddPanel("ready", 50);
    auto *client = new TMemo(&form);
    client->SetParent(&form);
    client->SetAlign(alClient);
    int w = form.ClientWidth(), h = form.ClientHeight();
    EXPECT_EQ(top->Width(), w);
    EXPECT_EQ(client->Top(), 20);
    EXPECT_EQ(client->Width(), w);
    EXPECT_EQ(client->Top() + client->Height(), bottom->Top());
    EXPECT_EQ(bottom->Top() + bottom->Height(), h);
    char text[32] = {};
    SendMessageA(bottom->Handle(), SB_GETTEXTA, 0, (LPARAM)text);
    EXPECT_STREQ(text, "ready");
}

TEST(UiLayer, DesignIsScaledToTheScreen)
{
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
    c->SetTabOrder(0);
    form.Show();
    EXPECT_EQ(c->TabOrder(), 0);
    EXPECT_EQ(a->TabOrder(), 1);
    EXPECT_EQ(b->TabOrder(), 2);
    HWND root = form.Handle();
    EXPECT_EQ(GetNextDlgTabItem(root, c->Handle(), FALSE), a->Handle());
    EXPECT_EQ(GetNextDlgTabItem(root, a->Handle(), FALSE), b->Handle());
    EXPECT_EQ(GetNextDlgTabItem(root, b->Handle(), FALSE), c->Handle());
}

TEST(UiLayer, ErrorsInHandlersGoToTheApplication)
{
    TForm form(nullptr);
    auto *button = new TButton(&form);
    button->SetParent(&form);
    button->OnClick = [](TObject *) { throw std::runtime_error("boom"); };
    std::string seen;
    Application->OnException = [&](TObject *, const std::exception &e) { seen = e.what(); };
    SendMessageA(button->Handle(), BM_CLICK, 0, 0);
    Application->OnException = nullptr;
    EXPECT_EQ(seen, "boom");
}

TEST(UiLayer, MessageBoxClosedFromAHelperThread)
{
    gui::DialogHandler ok([](HWND d) { gui::Press(d, IDOK); });
    int r = Application->MessageBox("服务器已经在运行", "Orvelle网站服务器", MB_OK);
    EXPECT_EQ(r, IDOK);
    EXPECT_TRUE(ok.Handled());
}

TEST(UiLayer, MenuCommandsReachTheirItems)
{
    TForm form(nullptr);
    auto *menu = new TMainMenu(&form);
    auto *top = new TMenuItem(&form);
    top->SetCaption("设置");
    menu->Items()->Add(top);
    auto *item = new TMenuItem(&form);
    item->SetCaption("虚拟路径");
    top->Add(item);
    auto *sep = new TMenuItem(&form);
    sep->SetCaption("-");
    top->Add(sep);
    form.SetMenu(menu);
    form.Handle();
    int clicks = 0;
    item->OnClick = [&](TObject *s) { clicks += s == item; };
    SendMessageA(form.Handle(), WM_COMMAND, MAKEWPARAM(item->Command(), 0), 0);
    EXPECT_EQ(clicks, 1);
    HMENU bar = GetMenu(form.Handle());
    ASSERT_NE(bar, nullptr);
    HMENU sub = GetSubMenu(bar, 0);
    EXPECT_EQ(GetMenuItemCount(sub), 2);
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
    DWORD end = GetTickCount() + 2000;
    while (ticks < 2 && GetTickCount() < end) {
        Application->ProcessMessages();
        Sleep(5);
    }
    EXPECT_GE(ticks, 2);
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
    TGridCoord at = g->MouseCoord((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    EXPECT_EQ(at.X, 2);
    EXPECT_EQ(at.Y, 3);
    // Moving far down scrolls the row into view.
    g->SetRow(25);
    EXPECT_GT(g->TopRow(), 1);
    EXPECT_GT(g->CellRect(1, 25).bottom, 0);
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
    SetWindowTextA(g->InplaceEditor()->Handle(), "v");
    EXPECT_EQ(set, "1,9=v");
    EXPECT_EQ(g->Cells(1, 9), "v");
    // Switching editing off leaves the open editor open.
    g->SetOptions(g->Options() & ~goEditing);
    EXPECT_TRUE(g->EditorMode());
    gui::Key(g->InplaceEditor()->Handle(), VK_UP);  // passed on to the grid
    EXPECT_EQ(g->Row(), 8);
    EXPECT_FALSE(g->EditorMode()) << "moving without editing permission closes it";
    // A row's text, one line a cell.
    g->SetColCount(3);
    g->SetRowCells(2, {"a", "b"});
    EXPECT_EQ(g->RowText(2), "a\r\nb\r\n\r\n");
}
