// The three settings windows driven like a user, and the snapshot they publish.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "core/GUIStatus.h"
#include "ui/gui_drive.h"
#include "webserver/SettingsSnapshot.h"
#include "webserver/fmDefaultFile.h"
#include "webserver/fmExtend.h"
#include "webserver/fmVirtualPath.h"
#include "support/FolderDialog.h"
#include "support/TestPaths.h"

using namespace ui;

namespace {

// Flattens each virtual-path entry to "VPath|Folder|Hosts", so a whole table compares as one
// vector of strings. An empty field still keeps its bars: a row with "cgi" and "cgi" and no hosts
// gives "cgi|cgi|".
std::vector<std::string> VPaths(const TSettingsSnapshot &s)
{
    std::vector<std::string> v;
    for (const auto &r : s.VirtualPaths) v.push_back(r.VPath + "|" + r.Folder + "|" + r.Hosts);
    return v;
}

// Flattens each script extension the same way, as "Ext|Command", keeping the order of ScriptExts.
std::vector<std::string> Exts(const TSettingsSnapshot &s)
{
    std::vector<std::string> v;
    for (const auto &r : s.ScriptExts) v.push_back(r.Ext + "|" + r.Command);
    return v;
}

// Each test gets freshly built settings windows and a snapshot published from their design tables.
// Afterwards the default snapshot is restored, so no rows leak from one test into the next.
class SettingsWindowsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // As the main window makes them: frmVPath, frmDftFile, frmExtend.
        frmVPath = new TfrmVPath(Application);
        frmDftFile = new TfrmDftFile(Application);
        frmExtend = new TfrmExtend(Application);
        // Publishing right after construction makes the snapshot match the design tables. Tests
        // that read a snapshot before driving any control rely on this.
        PublishSettingsSnapshot();
        VGrid = frmVPath->tovgrid1;
        EGrid = frmExtend->tovgrid1;
    }
    void TearDown() override
    {
        delete frmExtend;
        delete frmDftFile;
        delete frmVPath;
        // Deleting the windows does not touch the published snapshot. Without swapping the
        // defaults back in, edits from one test would reach the next through TakeSettingsSnapshot.
        SwapSettingsSnapshot(std::make_shared<const TSettingsSnapshot>(TSettingsSnapshot::Defaults()));
    }
    // Makes cell (c, r) current, taking the column first and then the row.
    void Current(TTovStringGrid *g, int c, int r)
    {
        g->SetCol(c);
        g->SetRow(r);
    }
    TTovStringGrid *VGrid = nullptr;
    TTovStringGrid *EGrid = nullptr;
};

}  // namespace

TEST_F(SettingsWindowsTest, FreshStartHasTheDefaultTables)
{
    // Three rows are the fixed header row plus the two default virtual paths.
    EXPECT_EQ(VGrid->RowCount(), 3);
    EXPECT_EQ(VGrid->ColCount(), 3);
    EXPECT_EQ(VGrid->FixedRows(), 1);
    EXPECT_EQ(VGrid->FixedCols(), 0);
    EXPECT_EQ(VGrid->Cells(0, 0), "虚拟路径");
    EXPECT_EQ(VGrid->Cells(1, 0), "实际路径");
    EXPECT_EQ(VGrid->Cells(2, 0), "绑定域名(用分号; 隔开)");
    // Four rows are the header plus the three default extensions.
    EXPECT_EQ(EGrid->RowCount(), 4);
    EXPECT_EQ(EGrid->Cells(0, 0), "扩展名");
    EXPECT_EQ(EGrid->Cells(1, 0), "CGI路径");
    EXPECT_EQ(frmDftFile->mmo1->Lines().Count(), 4);

    PSettingsSnapshot snap = TakeSettingsSnapshot();
    // The snapshot skips the header row, so three grid rows give two entries. The empty host
    // column leaves a trailing bar.
    EXPECT_EQ(VPaths(*snap), (std::vector<std::string>{"/|wwwroot|", "cgi|cgi|"}));
    EXPECT_EQ(Exts(*snap), (std::vector<std::string>{".php|ext/php5.3.28/php-cgi.exe", ".asp|ext/asp/AHTML.exe",
                                                     ".asa|ext/asp/AHTML.exe"}));
    EXPECT_EQ(snap->DefaultFiles, (std::vector<std::string>{"index.php", "index.asp", "index.html", "index.htm"}));

    // Grid settings of the two windows.
    EXPECT_EQ(VGrid->CenterCols(), "0");
    // Column settings are comma-separated column indices. Only column 1, the folder or command
    // column, carries a button.
    EXPECT_EQ(VGrid->EditCols(), "0,1,2");
    EXPECT_EQ(VGrid->BtnCols(), "1");
    // AutoIncDecRow is off here and on for the extension grid, yet the row-key tests expect Down,
    // Up and Delete to change the rows of both grids.
    EXPECT_FALSE(VGrid->AutoIncDecRow());
    EXPECT_EQ(EGrid->EditCols(), "0,1");
    EXPECT_EQ(EGrid->BtnCols(), "1");
    EXPECT_TRUE(EGrid->AutoIncDecRow());
    EXPECT_EQ(frmExtend->dlgOpen1->Filter, "CGI|*.exe|*.cgi");
}

TEST_F(SettingsWindowsTest, WindowsShowTheirDesignScaledAndCentred)
{
    // Design sizes are pixels at 120 dpi, so each expected size is MulDiv(size, ppi, 120). At 96
    // dpi the 496-wide window expects 496*96/120 = 396.8, which MulDiv rounds to 397.
    int ppi = Screen->PixelsPerInch();
    struct Case {
        TForm *form;
        const char *caption;
        int width, height;
        TLabel *label;
        const char *text;
    } cases[] = {
        {frmVPath, "虚拟路径", 496, 305, frmVPath->lbl1, "用↑↓DEL键盘进行操作"},
        {frmExtend, "脚本扩展", 315, 339, frmExtend->lbl1, "用↑↓DEL键盘进行操作"},
        {frmDftFile, "设置默认文件", 332, 293, frmDftFile->lbl1, "每一行写一个默认文件名称"},
    };
    for (const Case &c : cases) {
        c.form->Show();
        EXPECT_TRUE(IsWindowVisible(c.form->Handle()));
        EXPECT_EQ(c.form->Caption(), c.caption);
        EXPECT_EQ(c.form->Width(), MulDiv(c.width, ppi, 120)) << c.caption;
        EXPECT_EQ(c.form->Height(), MulDiv(c.height, ppi, 120)) << c.caption;
        RECT work;
        SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
        // The window is centred in the work area, not on the whole screen. The tolerance of 1
        // covers the half pixel left over when the free width is odd.
        EXPECT_NEAR(c.form->Left(), work.left + (work.right - work.left - c.form->Width()) / 2, 1) << c.caption;
        EXPECT_EQ(c.label->Caption(), c.text);
        EXPECT_EQ(c.label->Alignment, taCenter);
        EXPECT_EQ(c.label->Top(), 0);
        // The label sits at the top edge and spans the whole client width.
        EXPECT_EQ(c.label->Width(), c.form->ClientWidth());
        // Closing only hides; the contents stay in force.
        SendMessageA(c.form->Handle(), WM_CLOSE, 0, 0);
        EXPECT_FALSE(IsWindowVisible(c.form->Handle()));
    }
    EXPECT_EQ(VGrid->Top(), frmVPath->lbl1->Height()) << "the grid fills the rest";
    EXPECT_EQ(VGrid->Height(), frmVPath->ClientHeight() - frmVPath->lbl1->Height());
    EXPECT_EQ(VGrid->ColWidths(0), MulDiv(91, ppi, 120));
    EXPECT_EQ(VGrid->ColWidths(1), MulDiv(225, ppi, 120));
    EXPECT_EQ(EGrid->ColWidths(1), MulDiv(228, ppi, 120));
    // Font heights are negative character heights and scale like sizes; at 120 dpi -17 stays -17.
    EXPECT_EQ(VGrid->Font().Height(), MulDiv(-17, ppi, 120));
    EXPECT_EQ(frmDftFile->mmo1->Top(), frmDftFile->lbl1->Height());
    // Showing and then closing all three windows leaves the published snapshot at its two default
    // rows.
    EXPECT_EQ(VPaths(*TakeSettingsSnapshot()).size(), 2u);
}

TEST_F(SettingsWindowsTest, VirtualPathRowKeysChangeTheRowsAndPublish)
{
    HWND h = VGrid->Handle();
    // Down on the filled last row adds one empty row; again on it adds nothing.
    Current(VGrid, 0, 2);
    // Down on the filled last row adds row 3, moves to it and republishes at once. The new row
    // shows in the snapshot as the empty entry "||".
    gui::Key(h, VK_DOWN);
    EXPECT_EQ(VGrid->RowCount(), 4);
    EXPECT_EQ(VGrid->Row(), 3);
    EXPECT_EQ(VPaths(*TakeSettingsSnapshot()), (std::vector<std::string>{"/|wwwroot|", "cgi|cgi|", "||"}));
    // Down on a row that is still empty adds nothing more.
    gui::Key(h, VK_DOWN);
    EXPECT_EQ(VGrid->RowCount(), 4);
    // Blanks only count as blank: Up on the last row drops it.
    VGrid->SetRowCells(3, {" ", "  "});
    Current(VGrid, 0, 3);
    gui::Key(h, VK_UP);
    EXPECT_EQ(VGrid->RowCount(), 3);
    // After the blank row is dropped, the expected current row is 1.
    EXPECT_EQ(VGrid->Row(), 1);
    EXPECT_EQ(VPaths(*TakeSettingsSnapshot()).size(), 2u);
    // Up on a table of 3 rows with a blank last row changes nothing.
    VGrid->SetRowCells(2, {});
    // The cells were changed from code, so the snapshot is published by hand to match the grid
    // before the key is pressed.
    PublishSettingsSnapshot();
    Current(VGrid, 0, 2);
    // Up here leaves the table at the header plus two rows, even though the last row is blank.
    gui::Key(h, VK_UP);
    EXPECT_EQ(VGrid->RowCount(), 3);
    EXPECT_EQ(VPaths(*TakeSettingsSnapshot()), (std::vector<std::string>{"/|wwwroot|", "||"}))
        << "an emptied row stays in the table and in the snapshot";
    // Delete on row 1 of 3 rows moves the rest up and leaves 2 rows; then only clears.
    VGrid->SetRowCells(2, {"cgi", "cgi"});
    Current(VGrid, 0, 1);
    // Delete on row 1 moves row 2 up. With only the header and one row left, the second Delete
    // clears that row instead of removing it, so one empty entry "||" remains.
    gui::Key(h, VK_DELETE);
    EXPECT_EQ(VGrid->RowCount(), 2);
    EXPECT_EQ(VPaths(*TakeSettingsSnapshot()), (std::vector<std::string>{"cgi|cgi|"}));
    gui::Key(h, VK_DELETE);
    EXPECT_EQ(VGrid->RowCount(), 2);
    EXPECT_EQ(VPaths(*TakeSettingsSnapshot()), (std::vector<std::string>{"||"}));
}

TEST_F(SettingsWindowsTest, InPlaceEditReachesTheSnapshotUnchanged)
{
    // Another cell is made current first, so the first press on (0, 2) moves the current cell
    // there and the second press opens the in-place editor.
    Current(VGrid, 1, 1);
    gui::PressCell(VGrid, 0, 2);
    gui::PressCell(VGrid, 0, 2);
    ASSERT_TRUE(VGrid->EditorMode());
    HWND ed = VGrid->InplaceEditor()->Handle();
    // The text is set without keystrokes, and the snapshot already carries it. The trailing space
    // is kept as typed.
    SetWindowTextA(ed, "App ");
    EXPECT_EQ(VPaths(*TakeSettingsSnapshot())[1], "App |cgi|");
    // Every keystroke publishes.
    SendMessageA(ed, EM_SETSEL, 4, 4);
    gui::Type(ed, "x");
    EXPECT_EQ(VPaths(*TakeSettingsSnapshot())[1], "App x|cgi|");
    // The host-name column is edited like the others.
    gui::Key(ed, VK_RETURN);
    Current(VGrid, 2, 1);
    // One press is enough here because Current has already made (2, 1) the current cell.
    gui::PressCell(VGrid, 2, 1);
    // The press on the current cell opened the editor; typing goes into it.
    ASSERT_TRUE(VGrid->EditorMode());
    // The semicolon-separated host list is stored exactly as typed.
    gui::Type(VGrid->InplaceEditor()->Handle(), "a.com;b.com");
    EXPECT_EQ(VPaths(*TakeSettingsSnapshot())[0], "/|wwwroot|a.com;b.com");
}

TEST_F(SettingsWindowsTest, ExtensionRowKeysComeFromTheGrid)
{
    HWND h = EGrid->Handle();
    Current(EGrid, 0, 3);
    // Down on the filled last row adds a fifth row. The snapshot counts the new empty entry,
    // giving four.
    gui::Key(h, VK_DOWN);
    EXPECT_EQ(EGrid->RowCount(), 5);
    EXPECT_EQ(Exts(*TakeSettingsSnapshot()).size(), 4u);
    // Up on the empty last row drops it again and leaves row 2 current.
    gui::Key(h, VK_UP);
    EXPECT_EQ(EGrid->RowCount(), 4);
    EXPECT_EQ(EGrid->Row(), 2);
    EXPECT_EQ(Exts(*TakeSettingsSnapshot()).size(), 3u);
    Current(EGrid, 0, 1);
    // Delete on row 1 removes the first extension and moves the other two up.
    gui::Key(h, VK_DELETE);
    EXPECT_EQ(Exts(*TakeSettingsSnapshot()),
              (std::vector<std::string>{".asp|ext/asp/AHTML.exe", ".asa|ext/asp/AHTML.exe"}));
}

TEST_F(SettingsWindowsTest, MemoChangesPublish)
{
    HWND m = frmDftFile->mmo1->Handle();
    // The caret goes to the very start, and EM_REPLACESEL inserts a new first line. The replace
    // alone publishes; no key press is needed.
    SendMessageA(m, EM_SETSEL, 0, 0);
    SendMessageA(m, EM_REPLACESEL, TRUE, (LPARAM) "default.htm\r\n");
    EXPECT_EQ(TakeSettingsSnapshot()->DefaultFiles,
              (std::vector<std::string>{"default.htm", "index.php", "index.asp", "index.html", "index.htm"}));
    // A blank line is copied as it stands.
    gui::Type(m, "\r");
    EXPECT_EQ(TakeSettingsSnapshot()->DefaultFiles.size(), 6u);
    EXPECT_EQ(TakeSettingsSnapshot()->DefaultFiles[1], "");
}

TEST_F(SettingsWindowsTest, FolderButtonFillsTheRealFolder)
{
    // A folder near the top of the tree: the dialog reaches it quickly.
    std::string folder = "C:\\vpath_pick_" + std::to_string(GetCurrentProcessId());
    // The folder name carries the process id, so test processes running at the same time use
    // different folders.
    CreateDirectoryA(folder.c_str(), nullptr);
    Current(VGrid, 1, 1);
    // A press on the current cell in column 1 brings up the in-place button.
    gui::PressCell(VGrid, 1, 1);
    ASSERT_TRUE(VGrid->Button()->Visible());
    HWND btn = VGrid->Button()->Handle();
    {
        // The handler receives the dialog that the click opens. Pressing Cancel must leave the
        // cell as it was.
        gui::DialogHandler cancel([](HWND d) { gui::Press(d, IDCANCEL); });
        // SendMessageA returns only after the button's handler, and with it the modal dialog, has
        // finished. Handled() then tells whether a dialog appeared at all.
        SendMessageA(btn, BM_CLICK, 0, 0);
        EXPECT_TRUE(cancel.Handled());
    }
    EXPECT_EQ(VGrid->Cells(1, 1), "wwwroot");
    // OK once the dialog shows the folder as its selection.
    {
        std::atomic<bool> selected{false};
        gui::DialogHandler choose([&](HWND d) {
            selected = folderdlg::Select(d, folder, 20000);
            // When the selection fails, the test presses Cancel, so the modal dialog still closes
            // and the test cannot hang on it.
            gui::Press(d, selected ? IDOK : IDCANCEL);
        });
        SendMessageA(btn, BM_CLICK, 0, 0);
        EXPECT_TRUE(choose.Handled());
        EXPECT_TRUE(selected);
    }
    // The paths are compared in lower case because the dialog may return the folder in a different
    // letter case.
    EXPECT_EQ(LowerCase(VGrid->Cells(1, 1)), LowerCase(folder));
    // VirtualPaths[0] is grid row 1, because the header row has no entry.
    EXPECT_EQ(TakeSettingsSnapshot()->VirtualPaths[0].Folder, VGrid->Cells(1, 1));
    RemoveDirectoryA(folder.c_str());
}

TEST_F(SettingsWindowsTest, ProgramButtonFillsTheCommand)
{
    // The test's own executable gives a file name that exists.
    std::string exe = BinDir() + "\\settings_windows_test.exe";
    Current(EGrid, 1, 2);
    gui::PressCell(EGrid, 1, 2);
    ASSERT_TRUE(EGrid->Button()->Visible());
    HWND btn = EGrid->Button()->Handle();
    {
        gui::DialogHandler cancel([](HWND d) { gui::Press(d, IDCANCEL); });
        SendMessageA(btn, BM_CLICK, 0, 0);
        EXPECT_TRUE(cancel.Handled());
    }
    EXPECT_EQ(EGrid->Cells(1, 2), "ext/asp/AHTML.exe");
    {
        gui::DialogHandler choose([&](HWND d) {
            // The file name box: the only edit of the dialog.
            HWND name = nullptr;
            // The callback stores the first visible Edit child through lp and returns FALSE, which
            // stops the enumeration there.
            EnumChildWindows(
                d,
                [](HWND w, LPARAM lp) -> BOOL {
                    if (ClassOf(w) == "Edit" && IsWindowVisible(w)) {
                        *(HWND *)lp = w;
                        return FALSE;
                    }
                    return TRUE;
                },
                (LPARAM)&name);
            // WM_SETTEXT fills the name box, and OK then accepts the name as if it had been typed.
            SendMessageA(name, WM_SETTEXT, 0, (LPARAM)exe.c_str());
            gui::Press(d, IDOK);
        });
        SendMessageA(btn, BM_CLICK, 0, 0);
        EXPECT_TRUE(choose.Handled());
    }
    EXPECT_EQ(LowerCase(EGrid->Cells(1, 2)), LowerCase(exe));
    // ScriptExts[1] is grid row 2, because the header row has no entry.
    EXPECT_EQ(TakeSettingsSnapshot()->ScriptExts[1].Command, EGrid->Cells(1, 2));
}

TEST_F(SettingsWindowsTest, EarlierRequestKeepsItsSnapshot)
{
    // A snapshot already taken is not changed by a later publish. Only what TakeSettingsSnapshot
    // returns from then on changes.
    PSettingsSnapshot before = TakeSettingsSnapshot();
    // The added row reaches the snapshot only through the explicit publish below.
    VGrid->SetRowCount(4);
    VGrid->SetRowCells(3, {"phpadmin", "plugin/phpmyadmin"});
    PublishSettingsSnapshot();
    EXPECT_EQ(VPaths(*before).size(), 2u);
    EXPECT_EQ(VPaths(*TakeSettingsSnapshot()).back(), "phpadmin|plugin/phpmyadmin|");
}

TEST_F(SettingsWindowsTest, RequestThreadsOnlySeeWholeSnapshots)
{
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0}, taken{0};
    std::vector<std::thread> readers;
    // Four readers take snapshots in a loop while the main thread keeps switching the grid between
    // three and four rows and publishing after each switch.
    for (int i = 0; i < 4; ++i)
        readers.emplace_back([&] {
            while (!stop) {
                PSettingsSnapshot s = TakeSettingsSnapshot();
                std::vector<std::string> v = VPaths(*s);
                // Only two shapes can be published: the two default paths, or those plus the
                // "x|y|" row. Any other shape, or a wrong count in the other two tables, counts as
                // bad.
                bool whole = v.size() == 2 || (v.size() == 3 && v[2] == "x|y|");
                if (!whole || s->DefaultFiles.size() != 4 || s->ScriptExts.size() != 3) ++bad;
                ++taken;
            }
        });
    // Three hundred rounds of two publishes give 600 swaps while the readers run.
    for (int i = 0; i < 300; ++i) {
        VGrid->SetRowCount(4);
        VGrid->SetRowCells(3, {"x", "y"});
        PublishSettingsSnapshot();
        VGrid->SetRowCount(3);
        PublishSettingsSnapshot();
    }
    stop = true;
    for (std::thread &t : readers) t.join();
    EXPECT_EQ(bad, 0);
    // A nonzero count shows the readers actually ran, which gives the zero bad count its meaning.
    EXPECT_GT(taken, 0);
}

TEST_F(SettingsWindowsTest, StateFileReplacesTheDefaults)
{
    char tmp[MAX_PATH];
    GetTempPathA(sizeof tmp, tmp);
    // The state file goes in the temp folder, and its name carries the process id.
    std::string file = std::string(tmp) + "settings_windows_" + std::to_string(GetCurrentProcessId()) + ".stat";
    {
        TGUIStatus gs(nullptr);
        gs.AddControl(VGrid, {});
        gs.AddControl(frmDftFile->mmo1, {});
        gs.AddControl(EGrid, {});
        // SaveStatus is given no file name, so it writes to the file named here. That file does
        // not exist yet.
        gs.LoadStatus(file);
        // The grid shrinks to two rows and the header row is overwritten too. This shows that
        // every row, header included, goes into the file.
        VGrid->SetRowCount(2);
        VGrid->SetRowCells(0, {"H0", "H1", "H2"});
        VGrid->SetRowCells(1, {"a", "b", "c"});
        frmDftFile->mmo1->Lines().SetText("home.htm\r\n");
        EGrid->SetRowCells(1, {".pl", "perl %s"});
        gs.SaveStatus();
    }
    // The windows are rebuilt from scratch, so only the file can bring the saved contents back
    // over the design defaults.
    delete frmExtend;
    delete frmDftFile;
    delete frmVPath;
    frmVPath = new TfrmVPath(Application);
    frmDftFile = new TfrmDftFile(Application);
    frmExtend = new TfrmExtend(Application);
    VGrid = frmVPath->tovgrid1;
    EGrid = frmExtend->tovgrid1;
    TGUIStatus gs(nullptr);
    gs.AddControl(VGrid, {});
    gs.AddControl(frmDftFile->mmo1, {});
    gs.AddControl(EGrid, {});
    gs.LoadStatus(file);
    // Loading does not publish by itself, so the snapshot is published explicitly before it is
    // read.
    PublishSettingsSnapshot();
    EXPECT_EQ(VGrid->RowCount(), 2);
    EXPECT_EQ(VGrid->Cells(0, 0), "H0") << "the header row is kept like the others";
    PSettingsSnapshot snap = TakeSettingsSnapshot();
    // Row 0, the restored "H0" header, stays out of the snapshot, which leaves the single entry
    // "a|b|c".
    EXPECT_EQ(VPaths(*snap), (std::vector<std::string>{"a|b|c"}));
    EXPECT_EQ(snap->DefaultFiles, (std::vector<std::string>{"home.htm"}));
    EXPECT_EQ(Exts(*snap)[0], ".pl|perl %s");
    DeleteFileA(file.c_str());
}

namespace {

// A key pressed on the control with the focus, through the message loop, as
// the keyboard delivers it. (Other windows on the test display may take the
// input focus meanwhile, so the control is named.)
void PressKey(HWND at, WORD vk)
{
    // lParam 1 is a repeat count of one. 0xC0000001 also sets the previous-state and transition
    // bits, as a real key release does. Posting instead of sending lets the keys pass through the
    // message loop.
    PostMessageA(at, WM_KEYDOWN, vk, 1);
    PostMessageA(at, WM_KEYUP, vk, 0xC0000001);
    // Dispatches both posted messages before the check that follows.
    Application->ProcessMessages();
}

}  // namespace

// Esc closes a settings window as its close box does: the window is hidden
// and its tables stay. While a cell is edited, Esc first undoes the edit.
TEST_F(SettingsWindowsTest, EscapeClosesTheWindowAsItsCloseBoxDoes)
{
    // Each window is paired with the control that holds the focus when the keys arrive.
    struct {
        TForm *form;
        TWinControl *focus;
    } cases[] = {{frmVPath, VGrid}, {frmExtend, EGrid}, {frmDftFile, frmDftFile->mmo1}};
    for (auto &c : cases) {
        c.form->Show();
        c.focus->SetFocus();
        // The assertion makes sure the keys go to the control the form treats as active.
        ASSERT_EQ(c.form->ActiveControl(), c.focus) << c.form->Name;
        HWND at = c.focus->Handle();
        PressKey(at, 'A');  // another key closes nothing
        // Enter must not close the window either.
        PressKey(at, VK_RETURN);
        EXPECT_TRUE(IsWindowVisible(c.form->Handle())) << c.form->Name;
        PressKey(at, VK_ESCAPE);
        EXPECT_FALSE(c.form->Visible()) << c.form->Name;
        EXPECT_FALSE(IsWindowVisible(c.form->Handle())) << c.form->Name;
    }
    // Esc in the memo closes the window without undoing text that was set from code.
    frmDftFile->mmo1->SetText("index.html");
    frmDftFile->Show();
    PressKey(frmDftFile->mmo1->Handle(), VK_ESCAPE);
    EXPECT_EQ(frmDftFile->mmo1->Text(), "index.html");

    frmVPath->Show();
    Current(VGrid, 1, 1);
    gui::PressCell(VGrid, 0, 2);
    gui::PressCell(VGrid, 0, 2);
    ASSERT_TRUE(VGrid->EditorMode());
    HWND ed = VGrid->InplaceEditor()->Handle();
    ::SetFocus(ed);
    SetWindowTextA(ed, "changed");
    // The first Esc cancels the edit: the editor closes, the cell keeps "cgi" and the window stays
    // open. Only the second Esc, on the grid, hides the window.
    PressKey(ed, VK_ESCAPE);
    EXPECT_TRUE(IsWindowVisible(frmVPath->Handle()));
    EXPECT_FALSE(VGrid->EditorMode());
    EXPECT_EQ(VGrid->Cells(0, 2), "cgi");
    PressKey(VGrid->Handle(), VK_ESCAPE);
    EXPECT_FALSE(IsWindowVisible(frmVPath->Handle()));
    // The cancelled text never reaches the snapshot.
    EXPECT_EQ(VPaths(*TakeSettingsSnapshot()), (std::vector<std::string>{"/|wwwroot|", "cgi|cgi|"}));
}
