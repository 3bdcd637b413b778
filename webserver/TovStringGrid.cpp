/*
 * Gives a string grid column roles, each set from a comma list of column numbers kept both as text
 * and as integers. A press on the current cell toggles a check cell, lays the shared combo box or
 * a square ".." button over it, and allows in-place editing only in edit columns. The combo box,
 * the button, edits, row keys and DeleteRow write cells and then raise OnChange. DrawCell paints
 * over every cell with shaded even rows, aligned text and check-box images.
 */
#include "webserver/TovStringGrid.h"

#include "rtl/SysUtils.h"

using namespace ui;

namespace {
constexpr int OBM_CHECKBOXES_ID = 32759;
constexpr TColor ShadeColor = 0xF0E0C0;  // every second row
}  // namespace

TTovStringGrid::TTovStringGrid(TComponent *owner)
    : TStringGrid(owner), FCheckedBmp(new TBitmap), FUncheckedBmp(new TBitmap)
{
    // The system's check-box images: 4 columns and 3 rows; take the empty and the ticked box.
    if (HBITMAP all = LoadBitmapA(nullptr, MAKEINTRESOURCEA(OBM_CHECKBOXES_ID))) {
        BITMAP bm{};
        GetObjectA(all, sizeof bm, &bm);
        // The sheet is cut into 4 by 3 tiles, so a 52 x 39 sheet gives 13 x 13 tiles, taken from
        // the top row at x 0 and x w.
        int w = bm.bmWidth / 4, h = bm.bmHeight / 3;
        HDC screen = GetDC(nullptr);
        HDC src = CreateCompatibleDC(screen), dst = CreateCompatibleDC(screen);
        HGDIOBJ oldSrc = SelectObject(src, all);
        // Order matters: the first tile becomes the unchecked image and the second the checked
        // one.
        TBitmap *images[2] = {FUncheckedBmp, FCheckedBmp};
        for (int i = 0; i < 2; ++i) {
            // The bitmap is made compatible with the screen, since one compatible with a memory DC
            // would be monochrome.
            images[i]->SetHandle(CreateCompatibleBitmap(screen, w, h));
            HGDIOBJ oldDst = SelectObject(dst, images[i]->Handle());
            BitBlt(dst, 0, 0, w, h, src, i * w, 0, SRCCOPY);
            SelectObject(dst, oldDst);
        }
        SelectObject(src, oldSrc);
        DeleteDC(src);
        DeleteDC(dst);
        ReleaseDC(nullptr, screen);
        // If the sheet cannot be loaded, both images stay empty.
        DeleteObject(all);
    }

    FOwnCombo = new TComboBox(this);
    FOwnCombo->SetParent(this);
    // The box has zero width and stays hidden until a press on a combo cell places it.
    FOwnCombo->SetBounds(0, 0, 0, FOwnCombo->Height());
    FOwnCombo->Hide();
    // Null, so BindCombo has no previous box to unhook.
    FCombo = nullptr;
    BindCombo(FOwnCombo);

    FButton = new TButton(this);
    FButton->SetParent(this);
    FButton->SetBounds(0, 0, 0, FButton->Height());
    FButton->Hide();
    FButton->OnClick = [this](TObject *s) { ButtonClick(s); };
    FButton->OnExit = [this](TObject *s) { ButtonExit(s); };
}

TTovStringGrid::~TTovStringGrid()
{
    delete FCheckedBmp;
    delete FUncheckedBmp;
    // Only the grid's own combo box is deleted here; an assigned one is not.
    if (FCombo == FOwnCombo) FCombo = nullptr;
    delete FOwnCombo;
}

void TTovStringGrid::SetColList(const std::string &text, std::string &store, arinteger &nums)
{
    // "0,2" stores the text as given and the numbers {0, 2}; the window repaints at once.
    store = text;
    arinteger read;
    for (const std::string &piece : SplitString(text, ",")) read.push_back(StrToInt(piece));
    nums = read;
    Invalidate();
    if (HandleAllocated()) UpdateWindow(Handle());
}

void TTovStringGrid::SetCheckCols(const std::string &cols) { SetColList(cols, FCheckColsText, FCheckCols); }
void TTovStringGrid::SetCenterCols(const std::string &cols) { SetColList(cols, FCenterColsText, FCenterCols); }
void TTovStringGrid::SetEditCols(const std::string &cols) { SetColList(cols, FEditColsText, FEditCols); }
void TTovStringGrid::SetBtnCols(const std::string &cols) { SetColList(cols, FBtnColsText, FBtnCols); }
void TTovStringGrid::SetComboCols(const std::string &cols) { SetColList(cols, FComboColsText, FComboCols); }

void TTovStringGrid::BindCombo(TComboBox *combo)
{
    // The previous box is unhooked so it no longer writes into this grid's cells.
    if (FCombo && FCombo != combo) {
        FCombo->OnChange = nullptr;
        FCombo->OnExit = nullptr;
    }
    FCombo = combo;
    FCombo->SetParent(this);
    FCombo->Hide();
    FCombo->OnChange = [this](TObject *s) { ComboChange(s); };
    FCombo->OnExit = [this](TObject *s) { ComboExit(s); };
}

void TTovStringGrid::SetCombo(TComboBox *combo)
{
    // No combo box given: back to the grid's own.
    BindCombo(combo ? combo : FOwnCombo);
}

void TTovStringGrid::Changed()
{
    if (OnChange) OnChange(this);
}

// ---- mouse, keys, focus

void TTovStringGrid::MouseDown(TMouseButton button, TShiftState shift, int x, int y)
{
    TStringGrid::MouseDown(button, shift, x, y);
    // The cell where the press was made.
    TGridCoord cell = MouseCoord(x, y);
    // Any press hides the combo box and the button first.
    FCombo->Hide();
    FButton->Hide();
    if (cell.X != Col() || cell.Y != Row()) return;

    // Editing is switched off here and switched back on below only for edit columns.
    SetOptions(Options() & ~goEditing);
    int c = Col(), r = Row();
    if (IsCheckCol(c)) {
        // "true" in any letter case becomes empty; anything else becomes "true".
        SetCells(c, r, LowerCase(Cells(c, r)) == "true" ? "" : "true");
        Changed();
    } else if (IsComboCol(c)) {
        RECT rc = CellRect(c, r);
        FCombo->SetBounds(rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
        // Item 0 is selected first, then the cell's own item when its text is in the list.
        FCombo->SetItemIndex(0);
        FCombo->SetText(Cells(c, r));
        int i = FCombo->Items().IndexOf(Cells(c, r));
        if (i >= 0) FCombo->SetItemIndex(i);
        FCombo->Show();
    } else if (IsBtnCol(c)) {
        RECT rc = CellRect(c, r);
        int h = rc.bottom - rc.top;
        // The button is a square as high as the cell at its right edge: a cell from x 0 to 100 and
        // 20 high gets a 20 x 20 button at x 80.
        FButton->SetBounds(rc.right - h, rc.top, h, h);
        FButton->SetCaption("..");
        FButton->Show();
    }
    if (IsEditCol(c)) SetOptions(Options() | goEditing);
    // The press opened the editor on a cell of a column that is not edited: close it again.
    else if (EditorMode()) SetEditorMode(false);
}

void TTovStringGrid::KeyDown(unsigned short &key, TShiftState shift)
{
    if (FAutoIncDecRow) {
        int n = RowCount(), r = Row();
        // The last row counts as empty when its text is only whitespace.
        bool lastEmpty = Trim(RowText(n - 1)).empty();
        if (key == VK_DOWN) {
            if (r == n - 1 && !lastEmpty) {
                SetRowCount(n + 1);
                Changed();
            }
        } else if (key == VK_UP) {
            // Dropping needs the last row to be current and empty, and it stops at three rows.
            if (r == n - 1 && n > 3 && lastEmpty) {
                SetRowCount(n - 1);
                Changed();
            }
        } else if (key == VK_DELETE) {
            // Delete removes the current row whatever it holds.
            DeleteRow(r);
        }
    }
    TStringGrid::KeyDown(key, shift);
}

void TTovStringGrid::DoExit()
{
    TStringGrid::DoExit();
    FCombo->Hide();
}

void TTovStringGrid::DeleteRow(int arow)
{
    int n = RowCount();
    // Rows outside the grid are ignored and raise no change.
    if (arow < 0 || arow >= n) return;
    // A grid of two rows or fewer keeps its rows and only clears this one.
    if (n <= 2) {
        SetRowCells(arow, {});
    } else {
        // Rows below move up: in a 4-row grid, deleting row 1 copies rows 2 and 3 to rows 1 and 2,
        // clears row 3 and leaves 3 rows.
        for (int i = arow; i <= n - 2; ++i) {
            std::vector<std::string> next;
            for (int c = 0; c < ColCount(); ++c) next.push_back(Cells(c, i + 1));
            SetRowCells(i, next);
        }
        SetRowCells(n - 1, {});
        bool wasLast = Row() == n - 1;
        SetRowCount(n - 1);
        // A selection on the removed last row moves to the new last row.
        if (wasLast) SetRow(n - 2);
    }
    Changed();
}

void TTovStringGrid::SetEditText(int acol, int arow, const std::string &value)
{
    TStringGrid::SetEditText(acol, arow, value);
    // Raised for each change the in-place editor makes.
    Changed();
}

// ---- the combo box and the button

void TTovStringGrid::ComboChange(TObject *)
{
    SetCells(Col(), Row(), FCombo->Text());
    Changed();
}

void TTovStringGrid::ComboExit(TObject *)
{
    // Leaving the box commits its text even when no change event came.
    SetCells(Col(), Row(), FCombo->Text());
    FCombo->Hide();
    Changed();
}

void TTovStringGrid::ButtonClick(TObject *)
{
    if (!OnCellBtnClick) return;
    // The handler edits a copy of the cell text, which is then written back. Without a handler
    // nothing changes and no change is raised.
    std::string text = Cells(Col(), Row());
    OnCellBtnClick(this, Col(), Row(), text);
    SetCells(Col(), Row(), text);
    Changed();
}

void TTovStringGrid::ButtonExit(TObject *)
{
    FButton->Hide();
}

LRESULT TTovStringGrid::WMCommand(WPARAM wp, LPARAM lp)
{
    TInplaceEdit *editor = InplaceEditor();
    if (EditorMode() && editor && editor->HandleAllocated() && (HWND)lp == editor->Handle())
        return TStringGrid::WMCommand(wp, lp);
    // Other notifications are reflected to the sending control as CN_COMMAND, so the combo box and
    // the button handle their own. A zero lParam comes from no control and is answered with 0.
    if (lp) return SendMessageA((HWND)lp, CN_COMMAND, wp, lp);
    return 0;
}

// ---- drawing

void TTovStringGrid::DrawCell(int acol, int arow, RECT rect, TGridDrawState state)
{
    // The base drawing runs first, and everything below paints over it.
    TStringGrid::DrawCell(acol, arow, rect, state);
    TCanvas &cv = Canvas();
    std::string text = Cells(acol, arow);
    if (state & gdFixed) {
        // Fixed cells are filled with the current brush and get centred text.
        cv.FillRect(rect);
        RECT r = rect;
        cv.DrawText(text, r, DT_SINGLELINE | DT_VCENTER | DT_CENTER | DT_NOPREFIX);
        return;
    }
    // Even rows are shaded, except for the current cell.
    if (arow % 2 == 0 && !(acol == Col() && arow == Row())) cv.Brush.Color = ShadeColor;
    cv.FillRect(rect);
    RECT r{rect.left + 2, rect.top + 2, rect.right, rect.bottom};
    cv.DrawText(text, r, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | (IsCenterCol(acol) ? DT_CENTER : DT_LEFT));
    // Column 0 is filled again and redrawn over the whole cell, right-aligned unless it is a
    // centre column.
    if (acol == 0) {
        cv.FillRect(rect);
        RECT whole = rect;
        cv.DrawText(text, whole, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | (IsCenterCol(0) ? DT_CENTER : DT_RIGHT));
    }
    // Check cells are cleared to the window colour and show only the centred image: a cell from x
    // 0 to 40 with a 13-wide image draws it at x 13.
    if (IsCheckCol(acol)) {
        cv.Brush.Color = clWindow;
        cv.FillRect(rect);
        const TBitmap &img = LowerCase(text) == "true" ? *FCheckedBmp : *FUncheckedBmp;
        cv.Draw((rect.left + rect.right - img.Width()) / 2, (rect.top + rect.bottom - img.Height()) / 2, img);
    }
}
