// The settings grid driven with mouse and key messages.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "ui/gui_drive.h"
#include "ui/Forms.h"
#include "ui/StdCtrls.h"
#include "webserver/TovStringGrid.h"

using namespace ui;

namespace {

class GridTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Form = new TForm(nullptr);
        Form->SetBounds(50, 50, 520, 360);
        Other = new TEdit(Form);
        Other->SetParent(Form);
        Other->SetBounds(0, 300, 100, 24);
        Grid = new TTovStringGrid(Form);
        Grid->SetParent(Form);
        Grid->SetBounds(0, 0, 500, 290);
        Grid->SetColCount(4);
        Grid->SetRowCount(5);
        // With no fixed columns, column 0 is an ordinary cell, so the tests can make it a check,
        // combo or button column; only row 0 acts as the header.
        Grid->SetFixedCols(0);
        Grid->SetDefaultColWidth(100);
        Grid->SetRowCells(0, {"h0", "h1", "h2", "h3"});
        // Every change of the grid raises this count; DeleteRowMovesTheRowsBelowUp resets it and
        // expects exactly one call for one deletion.
        Grid->OnChange = [this](TObject *) { ++Changes; };
        // The grid is shown inside a visible form, so presses sent by the helpers land on real
        // cell rectangles.
        Form->Show();
    }
    // Only the form is deleted; the edit, the grid and any adopted combo box were created with it
    // as owner.
    void TearDown() override { delete Form; }

    // Keeps row 0 (the header) and writes "rN" and "bN" into columns 0 and 1 of each later row,
    // leaving columns 2 and 3 empty; Fill(3) gives rows 1 and 2 as r1/b1 and r2/b2.
    void Fill(int rows)
    {
        Grid->SetRowCount(rows);
        for (int r = 1; r < rows; ++r)
            Grid->SetRowCells(r, {"r" + std::to_string(r), "b" + std::to_string(r), "", ""});
    }
    // Sets the current cell without a press, so neither the editing permission nor the cell
    // controls change.
    void Current(int c, int r)
    {
        Grid->SetCol(c);
        Grid->SetRow(r);
    }
    // Reads the goEditing option, that is, whether typing may open the editor, not whether the
    // editor is open now (EditorMode).
    bool Editing() const { return (Grid->Options() & goEditing) != 0; }
    HWND H() { return Grid->Handle(); }

    TForm *Form = nullptr;
    TEdit *Other = nullptr;
    TTovStringGrid *Grid = nullptr;
    int Changes = 0;
};

}  // namespace

TEST_F(GridTest, PressOnCheckCellToggles)
{
    // A press on a check cell flips it: any casing of "true" becomes empty and every other text
    // becomes "true", so "TRUE" goes to "" and back to lowercase "true".
    Grid->SetCheckCols("0");
    struct Case {
        std::string before, afterOne, afterTwo;
    } cases[] = {{"true", "", "true"}, {"TRUE", "", "true"}, {"tRuE", "", "true"},
                 {"", "true", ""},     {"x", "true", ""},    {"false", "true", ""}};
    for (const Case &c : cases) {
        Grid->SetCells(0, 2, c.before);
        // The current cell is elsewhere first, so the toggle also happens on the press that moves
        // the current row to 2.
        Current(1, 1);
        gui::PressCell(Grid, 0, 2);
        EXPECT_EQ(Grid->Row(), 2);
        EXPECT_EQ(Grid->Cells(0, 2), c.afterOne) << c.before;
        // Two presses (a double click): each press counts.
        Grid->SetCells(0, 2, c.before);
        Current(1, 1);
        gui::PressCell(Grid, 0, 2);
        gui::PressCell(Grid, 0, 2);
        EXPECT_EQ(Grid->Cells(0, 2), c.afterTwo) << c.before;
    }
    EXPECT_GT(Changes, 0);
}

// Right and middle presses act only on the cell that is already current: they toggle a check cell
// or show the button there, and elsewhere they merely hide the button.
TEST_F(GridTest, RightAndMiddlePressActOnlyOnTheCurrentCell)
{
    Grid->SetCheckCols("0");
    Grid->SetBtnCols("1");
    for (UINT msg : {WM_RBUTTONDOWN, WM_MBUTTONDOWN}) {
        Current(0, 1);
        Grid->SetCells(0, 1, "");
        gui::PressCell(Grid, 0, 1, msg);
        EXPECT_EQ(Grid->Cells(0, 1), "true");
        Current(1, 1);
        gui::PressCell(Grid, 1, 1, msg);
        EXPECT_TRUE(Grid->Button()->Visible());
        // On another cell: the button hides, nothing else happens.
        gui::PressCell(Grid, 0, 3, msg);
        EXPECT_FALSE(Grid->Button()->Visible());
        EXPECT_EQ(Grid->Row(), 1);
        EXPECT_EQ(Grid->Cells(0, 3), "");
    }
}

// A press on the header row hides the cell button but neither toggles the header text, moves the
// current row, nor withdraws the editing permission.
TEST_F(GridTest, PressOnHeaderOnlyHides)
{
    Grid->SetBtnCols("1");
    Grid->SetEditCols("1");
    Grid->SetCheckCols("0");
    Current(1, 1);
    gui::PressCell(Grid, 1, 1);
    ASSERT_TRUE(Grid->Button()->Visible());
    ASSERT_TRUE(Editing());
    gui::PressCell(Grid, 0, 0);
    EXPECT_FALSE(Grid->Button()->Visible());
    EXPECT_TRUE(Editing());
    EXPECT_EQ(Grid->Cells(0, 0), "h0");
    EXPECT_EQ(Grid->Row(), 1);
    // Beside the cells.
    gui::PressCell(Grid, 1, 1);
    // The four columns of 100 pixels end at x 400, so x 495 inside the 500-pixel-wide grid lies
    // right of every cell.
    gui::PressAt(H(), 495, 280);
    EXPECT_FALSE(Grid->Button()->Visible());
}

// Editing is decided by the last press on the current cell: a press there in an edit column grants
// it, and in any other column withdraws it; key moves leave it as it is.
TEST_F(GridTest, EditingFollowsTheLastPressOnTheCurrentCell)
{
    Grid->SetEditCols("1");
    Current(0, 1);
    EXPECT_FALSE(Editing()) << "no editing after construction";
    gui::PressCell(Grid, 1, 2);  // first press: the cell becomes current, editing permitted
    EXPECT_EQ(Grid->Col(), 1);
    EXPECT_TRUE(Editing());
    EXPECT_FALSE(Grid->EditorMode());
    gui::Key(H(), VK_RIGHT);  // keyboard moves change nothing of it
    EXPECT_EQ(Grid->Col(), 2);
    EXPECT_TRUE(Editing());
    // Column 2 is not an edit column, yet the permission from the press in column 1 still holds,
    // so typing opens the editor.
    gui::Type(H(), "z");  // typing opens the editor, even in column 2
    ASSERT_TRUE(Grid->EditorMode());
    EXPECT_EQ(Grid->Cells(2, 2), "z");
    // Return closes the editor and keeps its text in the cell.
    gui::Key(Grid->InplaceEditor()->Handle(), VK_RETURN);
    EXPECT_FALSE(Grid->EditorMode());
    gui::PressCell(Grid, 2, 2);  // a press on the current cell of another column forbids it
    EXPECT_FALSE(Editing());
    gui::Type(H(), "q");
    EXPECT_FALSE(Grid->EditorMode());
    EXPECT_EQ(Grid->Cells(2, 2), "z");
    // Second press on a current edit cell opens the editor.
    gui::PressCell(Grid, 1, 3);
    gui::PressCell(Grid, 1, 3);
    EXPECT_TRUE(Grid->EditorMode());
    SetWindowTextA(Grid->InplaceEditor()->Handle(), "typed");
    EXPECT_EQ(Grid->Cells(1, 3), "typed");
}

// The two characters arrive as four bytes; the first byte opens the editor and must not be lost,
// so the cell ends with both characters whole.
TEST_F(GridTest, DoubleByteTypingReachesTheCell)
{
    Grid->SetEditCols("1");
    Current(0, 1);
    gui::PressCell(Grid, 1, 1);
    ASSERT_TRUE(Editing());
    // Both bytes of a GBK character arrive at the grid; the first opens the editor.
    gui::Type(H(), "中文");
    EXPECT_TRUE(Grid->EditorMode());
    EXPECT_EQ(Grid->Cells(1, 1), "中文");
}

TEST_F(GridTest, WhichControlShowsWhenColumnsHaveSeveralKinds)
{
    // Column 0 has all three kinds and acts only as a check cell; column 1 shows the combo rather
    // than the button; only column 2 shows the button.
    Grid->SetCheckCols("0");
    Grid->SetComboCols("0,1");
    Grid->SetBtnCols("0,1,2");
    Current(0, 1);
    gui::PressCell(Grid, 0, 1);
    EXPECT_FALSE(Grid->Combo()->Visible());
    EXPECT_FALSE(Grid->Button()->Visible());
    EXPECT_EQ(Grid->Cells(0, 1), "true");
    Current(1, 1);
    gui::PressCell(Grid, 1, 1);
    EXPECT_TRUE(Grid->Combo()->Visible());
    EXPECT_FALSE(Grid->Button()->Visible());
    Current(2, 1);
    gui::PressCell(Grid, 2, 1);
    EXPECT_FALSE(Grid->Combo()->Visible());
    ASSERT_TRUE(Grid->Button()->Visible());
    // The button is a square as tall as the row, set against the cell's right edge: a cell 24
    // pixels high puts a 24-by-24 button at r.right - 24.
    RECT r = Grid->CellRect(2, 1);
    int h = r.bottom - r.top;
    EXPECT_EQ(Grid->Button()->Caption(), "..");
    EXPECT_EQ(Grid->Button()->Left(), r.right - h);
    EXPECT_EQ(Grid->Button()->Top(), r.top);
    EXPECT_EQ(Grid->Button()->Width(), h);
    EXPECT_EQ(Grid->Button()->Height(), h);
}

// The combo box covers the cell's left, top and width, starts with the cell's text, and writes
// back each keystroke typed into its edit part.
TEST_F(GridTest, OwnComboOffersFreeTextAndWritesItBack)
{
    Grid->SetComboCols("1");
    Grid->SetCells(1, 2, "abc");
    Current(0, 2);
    gui::PressCell(Grid, 1, 2);
    TComboBox *combo = Grid->Combo();
    ASSERT_TRUE(combo->Visible());
    RECT r = Grid->CellRect(1, 2);
    EXPECT_EQ(combo->Left(), r.left);
    EXPECT_EQ(combo->Top(), r.top);
    EXPECT_EQ(combo->Width(), r.right - r.left);
    EXPECT_EQ(combo->Text(), "abc");
    // The text is typed into the edit child that GetComboBoxInfo reports, not into the combo box
    // window.
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetComboBoxInfo(combo->Handle(), &info));
    SetFocus(info.hwndItem);
    // With the caret after the third character, "d" is appended, giving "abcd".
    SendMessageA(info.hwndItem, EM_SETSEL, 3, 3);
    gui::Type(info.hwndItem, "d");
    EXPECT_EQ(Grid->Cells(1, 2), "abcd");
    // Leaving the combo box for a control outside the grid: the cell takes its text, it hides.
    SetWindowTextA(info.hwndItem, "xyz");
    Other->SetFocus();
    EXPECT_FALSE(combo->Visible());
    EXPECT_EQ(Grid->Cells(1, 2), "xyz");
}

TEST_F(GridTest, AdoptedComboSelectsTheMatchingItem)
{
    // SetCombo adopts a combo box of the caller's and makes the grid its parent; a press then
    // selects the item whose text equals the cell, here "two" at index 1.
    TComboBox *mine = new TComboBox(Form);
    mine->Items().SetText("one\r\ntwo\r\n");
    Grid->SetCombo(mine);
    EXPECT_EQ(Grid->Combo(), mine);
    EXPECT_EQ(mine->Parent(), Grid);
    Grid->SetComboCols("1");
    Grid->SetCells(1, 1, "two");
    Current(1, 1);
    gui::PressCell(Grid, 1, 1);
    EXPECT_TRUE(mine->Visible());
    EXPECT_EQ(mine->ItemIndex(), 1);
    // Choosing an item changes the current cell.
    SendMessageA(mine->Handle(), CB_SETCURSEL, 0, 0);
    SendMessageA(Grid->Handle(), WM_COMMAND, MAKEWPARAM(0, CBN_SELCHANGE), (LPARAM)mine->Handle());
    EXPECT_EQ(Grid->Cells(1, 1), "one");
    // Losing the focus of the grid hides it.
    mine->SetFocus();
    Other->SetFocus();
    EXPECT_FALSE(mine->Visible());
}

// Without AutoIncDecRow, Down on the last row adds no row and Delete removes nothing; the arrow
// keys only move.
TEST_F(GridTest, WithoutAutoIncDecRowKeysOnlyMove)
{
    Fill(3);
    Current(0, 2);
    gui::Key(H(), VK_DOWN);
    gui::Key(H(), VK_DELETE);
    EXPECT_EQ(Grid->RowCount(), 3);
    EXPECT_EQ(Grid->Cells(0, 2), "r2");
    gui::Key(H(), VK_UP);
    EXPECT_EQ(Grid->Row(), 1);
}

TEST_F(GridTest, RowKeys)
{
    // With AutoIncDecRow: Down on a last row holding text adds a row; Up drops an empty last row
    // only when it is current and there are more than 3 rows; Delete removes the current row, but
    // with 2 rows it only empties it. For example, 5 rows with an empty row 4 and Up give 4 rows,
    // with row 2 current.
    Grid->SetAutoIncDecRow(true);
    struct Case {
        const char *what;
        int rows;                    // Fill(rows)
        std::vector<std::string> last;  // texts of the last row (empty: as filled)
        int row;                     // current row
        WORD key;
        int rowsAfter, rowAfter;
    } cases[] = {
        {"Down on a filled last row adds one", 3, {}, 2, VK_DOWN, 4, 3},
        {"Down on an empty last row adds nothing", 4, {"", "", "", ""}, 3, VK_DOWN, 4, 3},
        {"blanks and control characters count as empty", 4, {" ", "\t", "", "\r\n"}, 3, VK_DOWN, 4, 3},
        {"Down on another row adds nothing", 3, {}, 1, VK_DOWN, 3, 2},
        {"Up on an empty last row of 5 drops it", 5, {"", "", "", ""}, 4, VK_UP, 4, 2},
        {"Up on 3 rows drops nothing", 3, {"", "", "", ""}, 2, VK_UP, 3, 1},
        {"Up on a filled last row drops nothing", 4, {}, 3, VK_UP, 4, 2},
        {"Up on another row drops nothing", 5, {"", "", "", ""}, 2, VK_UP, 5, 1},
        {"Delete on the current last row", 4, {}, 3, VK_DELETE, 3, 2},
        {"Delete on 2 rows empties the row", 2, {}, 1, VK_DELETE, 2, 1},
    };
    for (const Case &c : cases) {
        Fill(c.rows);
        // Replaces the filled texts of the last row; whitespace and line breaks still count as
        // empty.
        if (!c.last.empty()) Grid->SetRowCells(c.rows - 1, c.last);
        Current(0, c.row);
        gui::Key(H(), c.key);
        EXPECT_EQ(Grid->RowCount(), c.rowsAfter) << c.what;
        EXPECT_EQ(Grid->Row(), c.rowAfter) << c.what;
    }
    Fill(2);
    Current(1, 1);
    gui::Key(H(), VK_DELETE);
    // RowText ends each of the four cells with "\r\n", so an emptied row reads as four line
    // breaks.
    EXPECT_EQ(Grid->RowText(1), "\r\n\r\n\r\n\r\n");
    // Down twice: one row added, the second press on the new empty row adds nothing.
    Fill(3);
    Current(0, 2);
    gui::Key(H(), VK_DOWN);
    // The first Down adds row 3 and moves onto it; that new row is empty, so the second Down adds
    // nothing.
    gui::Key(H(), VK_DOWN);
    EXPECT_EQ(Grid->RowCount(), 4);
}

TEST_F(GridTest, DeleteRowMovesTheRowsBelowUp)
{
    // DeleteRow moves the rows below up by one, leaves the header alone, and raises one change.
    Fill(4);
    Current(0, 1);
    Changes = 0;
    Grid->DeleteRow(1);
    EXPECT_EQ(Grid->RowCount(), 3);
    EXPECT_EQ(Grid->Cells(0, 1), "r2");
    EXPECT_EQ(Grid->Cells(1, 2), "b3");
    EXPECT_EQ(Grid->Cells(0, 0), "h0");
    EXPECT_EQ(Changes, 1);
    // Down to 2 rows, then only cleared.
    Grid->DeleteRow(2);
    EXPECT_EQ(Grid->RowCount(), 2);
    Grid->DeleteRow(1);
    EXPECT_EQ(Grid->RowCount(), 2);
    EXPECT_EQ(Grid->Cells(0, 1), "");
}

TEST_F(GridTest, KeysWhileTheEditorIsOpen)
{
    Grid->SetAutoIncDecRow(true);
    Grid->SetEditCols("0,1");
    Fill(4);
    Current(0, 2);
    gui::PressCell(Grid, 0, 2);
    gui::PressCell(Grid, 0, 2);
    ASSERT_TRUE(Grid->EditorMode());
    HWND ed = Grid->InplaceEditor()->Handle();
    // Selecting the first character of "r2" makes plain Delete remove it, leaving "2" and the row
    // count unchanged.
    SendMessageA(ed, EM_SETSEL, 0, 1);
    gui::Key(ed, VK_DELETE);  // plain Delete edits the text
    EXPECT_EQ(Grid->RowCount(), 4);
    EXPECT_EQ(Grid->Cells(0, 2), "2");
    // With Ctrl held, Delete removes the current row, so "r3" moves up into row 2.
    gui::Key(ed, VK_DELETE, true);  // Ctrl+Delete deletes the row
    EXPECT_EQ(Grid->RowCount(), 3);
    EXPECT_EQ(Grid->Cells(0, 2), "r3");
    // Down from the filled last row adds a row and the editor moves into it.
    gui::Key(ed, VK_DOWN);
    EXPECT_EQ(Grid->RowCount(), 4);
    EXPECT_EQ(Grid->Row(), 3);
    EXPECT_TRUE(Grid->EditorMode());
    gui::Type(ed, "new");
    EXPECT_EQ(Grid->Cells(0, 3), "new");
    // Escape puts the text back as it was when the editor came to the cell.
    gui::Key(ed, VK_ESCAPE);
    EXPECT_FALSE(Grid->EditorMode());
    EXPECT_EQ(Grid->Cells(0, 3), "");
}

TEST_F(GridTest, CellButton)
{
    // Without an OnCellBtnClick handler a click changes nothing. The handler receives the grid,
    // the button's column, the current row and the cell text by reference, and whatever it writes
    // into that text becomes the cell's content.
    Grid->SetBtnCols("1");
    Fill(4);
    Current(1, 1);
    gui::PressCell(Grid, 1, 1);
    ASSERT_TRUE(Grid->Button()->Visible());
    HWND btn = Grid->Button()->Handle();
    SendMessageA(btn, BM_CLICK, 0, 0);  // no handler: nothing
    EXPECT_EQ(Grid->Cells(1, 1), "b1");

    int calls = 0;
    Grid->OnCellBtnClick = [&](TObject *sender, int acol, int arow, std::string &acontent) {
        ++calls;
        EXPECT_EQ(sender, Grid);
        EXPECT_EQ(acol, 1);
        EXPECT_EQ(arow, Grid->Row());
        EXPECT_EQ(acontent, Grid->Cells(1, arow));
    };
    SendMessageA(btn, BM_CLICK, 0, 0);  // leaves the text as it was
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(Grid->Cells(1, 1), "b1");
    EXPECT_TRUE(Grid->Button()->Visible());

    Grid->OnCellBtnClick = [](TObject *, int, int arow, std::string &acontent) {
        acontent = "chosen" + std::to_string(arow);
    };
    int left = Grid->Button()->Left(), top = Grid->Button()->Top();
    gui::Key(H(), VK_DOWN);  // the button stays; its result goes to the cell that is current now
    EXPECT_TRUE(Grid->Button()->Visible());
    EXPECT_EQ(Grid->Button()->Left(), left);
    EXPECT_EQ(Grid->Button()->Top(), top);
    // After Down the current row is 2, so the result is written there and row 1 keeps "b1".
    SendMessageA(btn, BM_CLICK, 0, 0);
    EXPECT_EQ(Grid->Cells(1, 2), "chosen2");
    EXPECT_EQ(Grid->Cells(1, 1), "b1");
}

// A column list is a comma-separated list of indices, and CheckCols returns the text exactly as it
// was set. A leading or trailing comma is accepted, as in "0,2," and ",1", but a letter or an
// inner empty piece such as "1,,2" throws EConvertError.
TEST_F(GridTest, ColumnLists)
{
    struct Case {
        std::string text;
        std::vector<bool> check;  // which of the columns 0..3 toggle
    } cases[] = {
        {"", {false, false, false, false}},
        {"0,2", {true, false, true, false}},
        {"0,2,", {true, false, true, false}},
        {",1", {false, true, false, false}},
        {"3", {false, false, false, true}},
    };
    for (const Case &c : cases) {
        Grid->SetCheckCols(c.text);
        EXPECT_EQ(Grid->CheckCols(), c.text);
        for (int col = 0; col < 4; ++col) {
            Grid->SetCells(col, 1, "");
            Current(col, 1);
            gui::PressCell(Grid, col, 1);
            EXPECT_EQ(Grid->Cells(col, 1) == "true", c.check[col]) << "'" << c.text << "' col " << col;
        }
    }
    for (const char *bad : {"a", "1,,2", "1,x"}) {
        try {
            Grid->SetEditCols(bad);
            ADD_FAILURE() << bad;
        } catch (const EConvertError &e) {
            EXPECT_NE(std::string(e.what()).find("is not a valid integer value"), std::string::npos);
        }
        EXPECT_EQ(Grid->EditCols(), bad) << "the text is stored before the pieces are read";
    }
}

// The grid is painted through WM_PRINTCLIENT into a memory bitmap, so pixels can be read without
// any window on screen. Even data rows (2 and 4) take RGB(192,224,240) and odd rows the window
// colour; the current cell, the header and check cells are never shaded.
TEST_F(GridTest, DrawingShadesEverySecondRow)
{
    Fill(5);
    Grid->SetCheckCols("3");
    Grid->SetCells(3, 1, "true");
    Current(1, 2);
    RECT client{0, 0, Grid->ClientWidth(), Grid->ClientHeight()};
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bmp = CreateCompatibleBitmap(screen, client.right, client.bottom);
    // The screen DC was only needed to make the compatible DC and bitmap, so it is released at
    // once.
    ReleaseDC(nullptr, screen);
    HGDIOBJ old = SelectObject(dc, bmp);
    SendMessageA(H(), WM_PRINTCLIENT, (WPARAM)dc, PRF_CLIENT);
    // A point of a cell away from its text.
    auto at = [&](int col, int row) {
        RECT r = Grid->CellRect(col, row);
        return GetPixel(dc, r.right - 3, r.bottom - 3);
    };
    const COLORREF shade = RGB(192, 224, 240);
    const COLORREF window = GetSysColor(COLOR_WINDOW);
    EXPECT_EQ(at(0, 2), shade);
    EXPECT_EQ(at(2, 4), shade);
    EXPECT_EQ(at(0, 1), window);
    EXPECT_EQ(at(0, 3), window);
    EXPECT_NE(at(1, 2), shade) << "the current cell is never shaded";
    EXPECT_NE(at(0, 0), shade) << "nor the header";
    EXPECT_EQ(at(3, 2), window) << "a check cell shows the window colour";
    // Row 1 holds a ticked box and row 3 an empty one in the same column, so any difference within
    // a 9-by-9 square around their centres shows that the two are drawn apart.
    RECT t = Grid->CellRect(3, 1), e = Grid->CellRect(3, 3);
    int cx = (t.left + t.right) / 2, cy = (t.top + t.bottom) / 2, ey = (e.top + e.bottom) / 2;
    bool differs = false;
    for (int dx = -4; dx <= 4 && !differs; ++dx)
        for (int dy = -4; dy <= 4 && !differs; ++dy)
            differs = GetPixel(dc, cx + dx, cy + dy) != GetPixel(dc, cx + dx, ey + dy);
    EXPECT_TRUE(differs) << "ticked and empty boxes are drawn differently";
    // The old bitmap is selected back before the bitmap and the DC are deleted.
    SelectObject(dc, old);
    DeleteObject(bmp);
    DeleteDC(dc);
}
