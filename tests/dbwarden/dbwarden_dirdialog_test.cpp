// The folder picker and the window's "..." button, with the shell's folder
// dialog answered from a helper thread.
#include <gtest/gtest.h>
#include <windows.h>
#include <ole2.h>
#include <shlobj.h>

#include <algorithm>
#include <memory>
#include <string>

#include "dbwarden/DirDialogBox.h"
#include "dbwarden/fmmain.h"
#include "support/FolderDialog.h"
#include "ui/gui_drive.h"

using namespace ui;

namespace {

// Lower-cases byte by byte through unsigned char, so GBK bytes above 0x7F are never passed to
// tolower as negative values; paths from the dialog are compared this way because their case may
// differ.
std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return (char)tolower(c); });
    return s;
}

// Selects folder in the dialog, then confirms once the dialog shows it (and
// cancels when it never does, which the test then sees).
std::function<void(HWND)> Choose(const std::string &folder)
{
    // The folder is captured by value because the handler runs later, on the helper thread; if
    // Select does not see the folder within 20000 ms the dialog is cancelled, so Execute returns
    // false and the test fails there.
    return [folder](HWND d) { gui::Press(d, folderdlg::Select(d, folder, 20000) ? IDOK : IDCANCEL); };
}

void Cancel(HWND d)
{
    gui::Press(d, IDCANCEL);
}

// OLE is set up on the test thread before the box shows the shell's folder dialog, and is torn
// down after each test.
class DirDialogTest : public ::testing::Test {
protected:
    void SetUp() override { OleInitialize(nullptr); }
    void TearDown() override { OleUninitialize(); }
};

}  // namespace

TEST_F(DirDialogTest, RootStartsAsTheDesktopsName)
{
    TDirDialogBox box(nullptr);
    EXPECT_EQ(box.Root(), "桌面");
    EXPECT_EQ(box.Path(), "");
}

TEST_F(DirDialogTest, CancelLeavesPathWithOneClosingBackslash)
{
    // Cancel still normalizes the path: "" becomes "\\", a missing closing backslash is added, and
    // an existing one is not doubled.
    struct Case {
        std::string before, after;
    } cases[] = {
        {"", "\\"},
        {"C:\\data\\", "C:\\data\\"},
        {"C:\\data", "C:\\data\\"},
    };
    for (const Case &c : cases) {
        TDirDialogBox box(nullptr);
        box.SetPath(c.before);
        // The handler is made before Execute so that it can answer the dialog once it opens;
        // Handled shows that a dialog did open.
        gui::DialogHandler handler(Cancel);
        EXPECT_FALSE(box.Execute()) << c.before;
        EXPECT_TRUE(handler.Handled()) << c.before;
        EXPECT_EQ(box.Path(), c.after);
    }
}

TEST_F(DirDialogTest, ChosenFolderEndsWithOneBackslash)
{
    char windir[MAX_PATH];
    GetWindowsDirectoryA(windir, sizeof windir);
    // For example "C:\\Windows" gives "C:\\", which already ends with a backslash, so none is
    // added.
    std::string drive = std::string(windir).substr(0, 3);  // "C:\"
    struct Case {
        std::string root, choose, expected;
    } cases[] = {
        {"桌面", windir, std::string(windir) + "\\"},
        {"桌面", drive, drive},
        // A root the desktop cannot parse opens the tree at the desktop.
        {"no such shell folder", windir, std::string(windir) + "\\"},
    };
    for (const Case &c : cases) {
        TDirDialogBox box(nullptr);
        box.SetRoot(c.root);
        box.SetPath("C:\\before\\");
        gui::DialogHandler handler(Choose(c.choose));
        EXPECT_TRUE(box.Execute()) << c.choose;
        EXPECT_TRUE(handler.Handled());
        EXPECT_EQ(Lower(box.Path()), Lower(c.expected)) << c.root;
    }
}

TEST_F(DirDialogTest, FolderButtonOfTheWindowFillsTheFolderFieldOnlyWhenChosen)
{
    std::unique_ptr<Tfrmmain> form(new Tfrmmain(Application));
    ASSERT_EQ(form->txtSQLDir->Text(), "MySQL-5.1.50");
    EXPECT_EQ(form->drdlgbx1->Root(), "桌面");
    {
        gui::DialogHandler handler(Cancel);
        // SendMessageA returns only after the button's handler and its dialog are done, so Handled
        // can be checked right away.
        SendMessageA(form->btnSQLDir->Handle(), BM_CLICK, 0, 0);
        EXPECT_TRUE(handler.Handled());
    }
    EXPECT_EQ(form->txtSQLDir->Text(), "MySQL-5.1.50");

    char windir[MAX_PATH];
    GetWindowsDirectoryA(windir, sizeof windir);
    {
        gui::DialogHandler handler(Choose(windir));
        SendMessageA(form->btnSQLDir->Handle(), BM_CLICK, 0, 0);
        EXPECT_TRUE(handler.Handled());
    }
    EXPECT_EQ(Lower(form->txtSQLDir->Text()), Lower(std::string(windir) + "\\"));
}
