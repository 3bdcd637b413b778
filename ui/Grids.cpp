/*
 * Implements a text grid and its in-place editor. Cells live in FCells[row][col], so the row count
 * is the outer vector's size; columns have their own widths, and all rows share FDefaultRowHeight.
 * The current cell (FCol, FRow) and the anchor span the selection, and FTopRow and FLeftCol are
 * the first scrollable row and column in view. Most setters change state and then call
 * ClampScroll, UpdateScrollBars, Invalidate and UpdateEditor in turn. The editor is created on the
 * first ShowEditor. Its EN_CHANGE notifications return through WMCommand to SetEditText, and
 * FUpdatingEditor keeps text from echoing between the cell and the editor.
 */
#include "ui/Grids.h"

#include <windowsx.h>

#include <algorithm>

namespace ui {

// ---- TInplaceEdit

TInplaceEdit::TInplaceEdit(TStringGrid *grid) : TCustomEdit(grid), FGrid(grid)
{
    // Starts hidden and out of the tab order; only the grid shows it.
    FVisible = false;
    TabStop = false;
}

void TInplaceEdit::CreateParams(TCreateParams &p)
{
    TCustomEdit::CreateParams(p);
    // Without a border the editor fits the cell rectangle, and ES_AUTOHSCROLL lets text longer
    // than the cell scroll.
    p.ExStyle &= ~WS_EX_CLIENTEDGE;
    p.Style |= ES_AUTOHSCROLL;
}

void TInplaceEdit::CreateWndDone()
{
    // The 2-pixel margins match the 2-pixel offset DrawCell uses for the text.
    SendMessageA(FHandle, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELONG(2, 2));
}

void TInplaceEdit::KeyDown(unsigned short &key, TShiftState shift)
{
    switch (key) {
    case VK_UP:
    case VK_DOWN:
    case VK_PRIOR:
    case VK_NEXT:
        // The grid moves the current cell, and MoveCurrent then moves the editor along with it;
        // zeroing key stops the edit control from acting on the key too.
        FGrid->KeyDown(key, shift);
        key = 0;
        return;
    case VK_DELETE:
        if (shift & ssCtrl) {
            FGrid->KeyDown(key, shift);
            key = 0;
            return;
        }
        break;
    case VK_ESCAPE:
        // Puts back the text saved when the editor came to this cell. Going through SetEditText
        // means OnSetEditText also sees the restored value.
        FGrid->SetEditText(FGrid->FCol, FGrid->FRow, FGrid->FEditOriginal);
        FGrid->HideEditor();
        key = 0;
        return;
    case VK_RETURN:
        FGrid->HideEditor();
        key = 0;
        return;
    default:
        break;
    }
    TCustomEdit::KeyDown(key, shift);
}

void TInplaceEdit::KeyPress(char &key)
{
    // Enter and Esc (27) are already handled in KeyDown; zeroing the character keeps the edit
    // control from beeping.
    if (key == '\r' || key == 27) key = 0;  // no beep
    else TCustomEdit::KeyPress(key);
}

LRESULT TInplaceEdit::DlgCode(WPARAM key)
{
    // Enter ends the edit here and Esc undoes it; they press no button and
    // close no window.
    return DLGC_WANTARROWS | DLGC_WANTCHARS | DLGC_HASSETSEL |
           (key == VK_RETURN || key == VK_ESCAPE ? DLGC_WANTALLKEYS : 0);
}

// ---- TStringGrid

TStringGrid::TStringGrid(TComponent *owner) : TCustomControl(owner)
{
    TabStop = true;
    FColor = clWindow;
    FWidth = 320;
    FHeight = 120;
    // Matches the defaults of 5 columns and 5 rows, with 1 fixed row and 1 fixed column, so the
    // current cell (1, 1) exists.
    FColWidths.assign(FColCount, FDefaultColWidth);
    FCells.assign(5, std::vector<std::string>(FColCount));
}

void TStringGrid::CreateParams(TCreateParams &p)
{
    TCustomControl::CreateParams(p);
    p.Style |= WS_CLIPCHILDREN | WS_VSCROLL | WS_HSCROLL;
    p.ExStyle |= WS_EX_CLIENTEDGE;
}

void TStringGrid::SetColCount(int n)
{
    // The grid keeps at least one column, and fixed columns are clamped to n - 1 so that one
    // column stays scrollable. For example, SetColCount(3) with FCol = 4 makes FCol 2.
    n = std::max(n, 1);
    FColCount = n;
    FColWidths.resize(n, FDefaultColWidth);
    for (auto &row : FCells) row.resize(n);
    if (FFixedCols >= n) FFixedCols = n - 1;
    if (FCol >= n) FCol = n - 1;
    if (FAnchorCol >= n) FAnchorCol = n - 1;
    // Keeps the current cell out of the fixed area; resetting the anchor as well collapses the
    // selection.
    if (FCol < FFixedCols) FCol = FAnchorCol = FFixedCols;
    ClampScroll();
    UpdateScrollBars();
    Invalidate();
}

void TStringGrid::SetRowCount(int n)
{
    n = std::max(n, 1);
    // New rows get FColCount empty cells; shrinking drops rows from the end.
    FCells.resize(n, std::vector<std::string>(FColCount));
    if (FFixedRows >= n) FFixedRows = n - 1;
    if (FRow >= n) FRow = n - 1;
    if (FAnchorRow >= n) FAnchorRow = n - 1;
    if (FRow < FFixedRows) FRow = FAnchorRow = FFixedRows;
    ClampScroll();
    UpdateScrollBars();
    Invalidate();
    UpdateEditor();
}

void TStringGrid::SetFixedRows(int n)
{
    // Clamped to 0..RowCount()-1; with 3 rows, SetFixedRows(5) gives 2. Initialize then resets the
    // current cell and the scroll position.
    FFixedRows = std::max(0, std::min(n, RowCount() - 1));
    Initialize();
}

void TStringGrid::SetFixedCols(int n)
{
    FFixedCols = std::max(0, std::min(n, FColCount - 1));
    Initialize();
}

void TStringGrid::Initialize()
{
    // The first cell after the fixed ones becomes current and the top-left one in view.
    FCol = FAnchorCol = FLeftCol = FFixedCols;
    FRow = FAnchorRow = FTopRow = FFixedRows;
    ClampScroll();
    UpdateScrollBars();
    Invalidate();
}

void TStringGrid::SetDefaultColWidth(int w)
{
    FDefaultColWidth = w;
    // Overwrites any widths set through SetColWidths.
    FColWidths.assign(FColCount, w);
    UpdateScrollBars();
    Invalidate();
}

void TStringGrid::SetDefaultRowHeight(int h)
{
    FDefaultRowHeight = h;
    UpdateScrollBars();
    Invalidate();
}

void TStringGrid::SetColWidths(int col, int w)
{
    // at() throws std::out_of_range for a bad column.
    FColWidths.at(col) = w;
    UpdateScrollBars();
    Invalidate();
}

std::string TStringGrid::Cells(int col, int row) const
{
    if (row < 0 || row >= RowCount() || col < 0 || col >= FColCount) return std::string();
    return FCells[row][col];
}

void TStringGrid::SetCells(int col, int row, const std::string &s)
{
    if (row < 0 || row >= RowCount() || col < 0 || col >= FColCount) return;
    FCells[row][col] = s;
    RECT r = CellRect(col, row);
    // Only this cell is repainted. CellRect gives an empty rectangle when the cell is out of view,
    // and FALSE skips erasing the background.
    if (FHandle) InvalidateRect(FHandle, &r, FALSE);
    // FUpdatingEditor is set while the editor's own text is being stored; refreshing the editor
    // then would reset its text and selection while the user types.
    if (FEditorMode && col == FCol && row == FRow && !FUpdatingEditor) UpdateEditor();
}

std::string TStringGrid::RowText(int row) const
{
    std::string t;
    if (row < 0 || row >= RowCount()) return t;
    for (const std::string &s : FCells[row]) {
        t += s;
        // Every cell, the last included, ends in CRLF: cells "a" and "b" give "a\r\nb\r\n".
        t += "\r\n";
    }
    return t;
}

void TStringGrid::SetRowCells(int row, const std::vector<std::string> &cells)
{
    if (row < 0 || row >= RowCount()) return;
    // Goes through SetCells, so each cell repaints and the editor check applies. Entries beyond
    // FColCount are ignored.
    for (int c = 0; c < FColCount; ++c) SetCells(c, row, c < (int)cells.size() ? cells[c] : std::string());
}

TGridRect TStringGrid::Selection() const
{
    // Normalised whatever the drag direction: current (2,5) with anchor (4,3) gives {2,3,4,5}.
    return TGridRect{std::min(FCol, FAnchorCol), std::min(FRow, FAnchorRow), std::max(FCol, FAnchorCol),
                     std::max(FRow, FAnchorRow)};
}

void TStringGrid::SetOptions(TGridOptions o)
{
    FOptions = o;
    Invalidate();
}

void TStringGrid::SetEditorMode(bool v)
{
    if (v) ShowEditor();
    else HideEditor();
}

// ---- geometry

int TStringGrid::FixedHeight() const
{
    // Each row adds its height plus one grid line.
    return FFixedRows * (FDefaultRowHeight + GridLineWidth);
}

int TStringGrid::FixedWidth() const
{
    int w = 0;
    for (int c = 0; c < FFixedCols; ++c) w += FColWidths[c] + GridLineWidth;
    return w;
}

int TStringGrid::VisibleRowCount() const
{
    int h = ClientHeight() - FixedHeight();
    // Only whole rows count. For example, a 120-pixel client, a 25-pixel fixed band and 25-pixel
    // rows give 95 / 25 = 3 rows.
    return std::max(0, h / (FDefaultRowHeight + GridLineWidth));
}

int TStringGrid::VisibleColCount() const
{
    int w = ClientWidth() - FixedWidth(), n = 0;
    // Counts only the columns from FLeftCol that fit completely.
    for (int c = FLeftCol; c < FColCount && w >= FColWidths[c] + GridLineWidth; ++c, ++n)
        w -= FColWidths[c] + GridLineWidth;
    return n;
}

RECT TStringGrid::CellRect(int col, int row) const
{
    RECT r{0, 0, 0, 0};
    if (col < 0 || col >= FColCount || row < 0 || row >= RowCount()) return r;
    // Scrollable cells that are scrolled off to the left or above get the empty rectangle.
    if (col >= FFixedCols && col < FLeftCol) return r;
    if (row >= FFixedRows && row < FTopRow) return r;
    int x = 0;
    // A fixed column's x is the sum of the fixed columns before it. A scrollable column starts
    // after all the fixed ones and adds the columns from FLeftCol.
    for (int c = 0; c < FFixedCols && c < col; ++c) x += FColWidths[c] + GridLineWidth;
    if (col >= FFixedCols) {
        x = FixedWidth();
        for (int c = FLeftCol; c < col; ++c) x += FColWidths[c] + GridLineWidth;
    }
    int y = row < FFixedRows ? row * (FDefaultRowHeight + GridLineWidth)
                             : FixedHeight() + (row - FTopRow) * (FDefaultRowHeight + GridLineWidth);
    // A cell that starts beyond the client area counts as out of view. A partly visible cell gets
    // its full rectangle.
    if (x >= ClientWidth() || y >= ClientHeight()) return r;
    return RECT{x, y, x + FColWidths[col], y + FDefaultRowHeight};
}

TGridCoord TStringGrid::MouseCoord(int x, int y) const
{
    TGridCoord g{-1, -1};
    if (x < 0 || y < 0 || x >= ClientWidth() || y >= ClientHeight()) return g;
    int pos = 0;
    for (int c = 0; c < FColCount; ++c) {
        // Skipping the columns scrolled out of view keeps pos in step with screen x.
        if (c >= FFixedCols && c < FLeftCol) continue;
        int w = FColWidths[c] + GridLineWidth;
        if (x >= pos && x < pos + w) {
            g.X = c;
            break;
        }
        pos += w;
    }
    int rh = FDefaultRowHeight + GridLineWidth;
    // In the fixed band y / rh is always below FFixedRows; points below the last row leave Y at
    // -1.
    if (y < FixedHeight()) g.Y = y / rh;
    else {
        int r = FTopRow + (y - FixedHeight()) / rh;
        if (r < RowCount()) g.Y = r;
    }
    if (g.X < 0 || g.Y < 0) return TGridCoord{-1, -1};
    return g;
}

void TStringGrid::ClampScroll()
{
    int rows = RowCount();
    // With 20 rows, 1 fixed row and 4 visible rows, maxTop is 16, so the last page is full. max(1,
    // ...) still lets a row show when the client is shorter than a row.
    int maxTop = std::max(FFixedRows, rows - std::max(1, VisibleRowCount()));
    FTopRow = std::max(FFixedRows, std::min(FTopRow, maxTop));
    int maxLeft = FColCount - 1;
    // The left column may go no further than leaves the last columns in view.
    int w = ClientWidth() - FixedWidth();
    // Walks back from the last column while the columns still fit. With 200 pixels free and
    // 65-pixel columns (64 plus the line), three fit, so maxLeft becomes FColCount - 3.
    for (int c = FColCount - 1; c >= FFixedCols; --c) {
        w -= FColWidths[c] + GridLineWidth;
        if (w < 0) break;
        maxLeft = c;
    }
    FLeftCol = std::max(FFixedCols, std::min(FLeftCol, std::max(FFixedCols, maxLeft)));
}

void TStringGrid::UpdateScrollBars()
{
    // Setting scroll info can show or hide a scroll bar, which resizes the client area and sends
    // WM_SIZE back into this method; the flag stops that recursion.
    if (!FHandle || FInScrollUpdate) return;
    FInScrollUpdate = true;
    ClampScroll();
    SCROLLINFO si{};
    si.cbSize = sizeof si;
    si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    // The range covers only scrollable rows, and the position is FTopRow counted from the first of
    // them.
    int scrollRows = RowCount() - FFixedRows;
    si.nMin = 0;
    si.nMax = std::max(0, scrollRows - 1);
    si.nPage = (UINT)std::max(1, VisibleRowCount());
    si.nPos = FTopRow - FFixedRows;
    SetScrollInfo(FHandle, SB_VERT, &si, TRUE);
    int scrollCols = FColCount - FFixedCols;
    int total = 0;
    for (int c = FFixedCols; c < FColCount; ++c) total += FColWidths[c] + GridLineWidth;
    si.nMax = std::max(0, scrollCols - 1);
    // When all scrollable columns fit, the page equals the whole range and the bar has nothing to
    // scroll.
    si.nPage = total <= ClientWidth() - FixedWidth() ? (UINT)scrollCols : (UINT)std::max(1, VisibleColCount());
    si.nPos = FLeftCol - FFixedCols;
    SetScrollInfo(FHandle, SB_HORZ, &si, TRUE);
    // Clamps again because the scroll bars may have changed the client size.
    ClampScroll();
    FInScrollUpdate = false;
}

void TStringGrid::SetTopRow(int r)
{
    FTopRow = r;
    ClampScroll();
    UpdateScrollBars();
    Invalidate();
    UpdateEditor();
}

void TStringGrid::ScrollIntoView(int col, int row)
{
    int vis = std::max(1, VisibleRowCount());
    if (row >= FFixedRows) {
        // Scrolls as little as needed. With 4 visible rows, FTopRow 1 and row 7, FTopRow becomes
        // 4, leaving row 7 at the bottom.
        if (row < FTopRow) FTopRow = row;
        else if (row >= FTopRow + vis) FTopRow = row - vis + 1;
    }
    if (col >= FFixedCols) {
        if (col < FLeftCol) FLeftCol = col;
        else {
            // Advances one column at a time until the columns FLeftCol..col all fit.
            while (FLeftCol < col) {
                int w = ClientWidth() - FixedWidth(), c = FLeftCol;
                for (; c <= col; ++c) w -= FColWidths[c] + GridLineWidth;
                if (w >= 0) break;
                ++FLeftCol;
            }
        }
    }
    ClampScroll();
    UpdateScrollBars();
}

void TStringGrid::MoveCurrent(int col, int row, bool moveAnchor)
{
    // The target is clamped to the non-fixed cells.
    col = std::max(FFixedCols, std::min(col, FColCount - 1));
    row = std::max(FFixedRows, std::min(row, RowCount() - 1));
    // Without goRangeSelect the anchor always follows the current cell, so the selection is a
    // single cell.
    if (!(FOptions & goRangeSelect)) moveAnchor = true;
    FCol = col;
    FRow = row;
    if (moveAnchor) {
        FAnchorCol = col;
        FAnchorRow = row;
    }
    ScrollIntoView(col, row);
    Invalidate();
    // An open editor follows the current cell; if editing has been switched off since it opened,
    // moving closes it.
    if (FEditorMode) {
        if (FOptions & goEditing) UpdateEditor();
        else HideEditor();
    }
}

void TStringGrid::ChangeScale(int m, int d)
{
    TCustomControl::ChangeScale(m, d);
    // MulDiv rounds; scaling from 96 to 144 turns 64 into 96.
    FDefaultColWidth = MulDiv(FDefaultColWidth, m, d);
    FDefaultRowHeight = MulDiv(FDefaultRowHeight, m, d);
    for (int &w : FColWidths) w = MulDiv(w, m, d);
    UpdateScrollBars();
    Invalidate();
}

void TStringGrid::Resize()
{
    UpdateScrollBars();
    // The cell rectangle may have moved, so the editor is placed again.
    UpdateEditor();
    TCustomControl::Resize();
}

// ---- the in-place editor

void TStringGrid::ShowEditor()
{
    if (!(FOptions & goEditing)) return;
    // The editor is created once and kept; it is a child of the grid.
    if (!FInplaceEdit) {
        FInplaceEdit = new TInplaceEdit(this);
        FInplaceEdit->SetParent(this);
    }
    // On a fresh opening, -1 forces UpdateEditor to reload the text and FEditOriginal, even for
    // the same cell as before.
    if (!FEditorMode) FEditCol = FEditRow = -1;
    FEditorMode = true;
    UpdateEditor();
    FInplaceEdit->Show();
    if (FHandle) ::SetFocus(FInplaceEdit->Handle());
}

void TStringGrid::HideEditor()
{
    FEditorMode = false;
    if (FInplaceEdit && FInplaceEdit->Visible()) {
        // Focus returns to the grid only if the editor had it, so hiding the editor on exit does
        // not pull the focus back.
        bool hadFocus = FInplaceEdit->Focused();
        FInplaceEdit->Hide();
        if (hadFocus && FHandle) ::SetFocus(FHandle);
    }
    Invalidate();
}

void TStringGrid::UpdateEditor()
{
    if (!FEditorMode || !FInplaceEdit) return;
    RECT r = CellRect(FCol, FRow);
    FUpdatingEditor = true;
    // Reloads only when the cell differs or its text no longer matches; otherwise the editor is
    // only placed again.
    if (FCol != FEditCol || FRow != FEditRow || FInplaceEdit->GetText() != Cells(FCol, FRow)) {
        // The editor has come to another cell (or the cell was changed under it).
        FInplaceEdit->SetText(Cells(FCol, FRow));
        FEditOriginal = Cells(FCol, FRow);
        FEditCol = FCol;
        FEditRow = FRow;
    }
    // A cell out of view gives an empty rectangle, so the editor gets zero size.
    FInplaceEdit->SetBounds(r.left, r.top, r.right - r.left, r.bottom - r.top);
    FInplaceEdit->SelectAll();
    FUpdatingEditor = false;
}

void TStringGrid::SetEditText(int col, int row, const std::string &value)
{
    // Stops SetCells from pushing this text back into the editor that produced it.
    FUpdatingEditor = true;
    SetCells(col, row, value);
    FUpdatingEditor = false;
    if (OnSetEditText) OnSetEditText(this, col, row, value);
}

LRESULT TStringGrid::WMCommand(WPARAM wp, LPARAM lp)
{
    // Consumes every notification from its own editor; other commands go to the base class.
    if (FInplaceEdit && FInplaceEdit->HandleAllocated() && (HWND)lp == FInplaceEdit->Handle()) {
        // FUpdatingEditor skips the EN_CHANGE that UpdateEditor's own SetText causes.
        if (HIWORD(wp) == EN_CHANGE && FEditorMode && !FUpdatingEditor)
            SetEditText(FCol, FRow, FInplaceEdit->GetText());
        return 0;
    }
    return TCustomControl::WMCommand(wp, lp);
}

// ---- keys and mouse

void TStringGrid::KeyDown(unsigned short &key, TShiftState shift)
{
    // OnKeyDown can zero key to cancel the default action.
    TCustomControl::KeyDown(key, shift);  // OnKeyDown
    if (!key) return;
    int page = std::max(1, VisibleRowCount());
    int c = FCol, r = FRow;
    switch (key) {
    case VK_UP: r -= 1; break;
    case VK_DOWN: r += 1; break;
    // While editing, Left, Right, Home and End move the caret in the editor instead.
    case VK_LEFT: if (!FEditorMode) c -= 1; else return; break;
    case VK_RIGHT: if (!FEditorMode) c += 1; else return; break;
    case VK_PRIOR: r -= page; break;
    case VK_NEXT: r += page; break;
    case VK_HOME:
        if (FEditorMode) return;
        if (shift & ssCtrl) r = FFixedRows;
        else c = FFixedCols;
        break;
    case VK_END:
        if (FEditorMode) return;
        if (shift & ssCtrl) r = RowCount() - 1;
        else c = FColCount - 1;
        break;
    case VK_F2:
        ShowEditor();
        return;
    default:
        return;
    }
    // Shift keeps the anchor, which extends the selection when goRangeSelect is on.
    MoveCurrent(c, r, !(shift & ssShift));
}

void TStringGrid::KeyPress(char &key)
{
    TCustomControl::KeyPress(key);
    if (key == '\r') {
        if (FEditorMode) HideEditor();
        else ShowEditor();
        key = 0;
    }
}

void TStringGrid::MouseDown(TMouseButton button, TShiftState shift, int x, int y)
{
    // The focus is left alone if the editor has it.
    HWND focus = GetFocus();
    if (focus != FHandle && !(FInplaceEdit && FInplaceEdit->HandleAllocated() && focus == FInplaceEdit->Handle()))
        SetFocus();
    if (button == mbLeft) {
        TGridCoord g = MouseCoord(x, y);
        if (g.X >= FFixedCols && g.Y >= FFixedRows) {
            // Clicking the current cell opens the editor. Any other cell becomes current and
            // starts a drag selection, with the mouse captured so moves outside the window still
            // arrive.
            if ((FOptions & goEditing) && g.X == FCol && g.Y == FRow) {
                ShowEditor();
            } else {
                if (FEditorMode) HideEditor();
                MoveCurrent(g.X, g.Y, !(shift & ssShift));
                FSelecting = true;
                SetCapture(FHandle);
            }
        }
    }
    TCustomControl::MouseDown(button, shift, x, y);
}

void TStringGrid::MouseMove(TShiftState shift, int x, int y)
{
    if (FSelecting && (shift & ssLeft)) {
        TGridCoord g = MouseCoord(x, y);
        // Only the current cell moves, so the anchor stays put and the selection grows.
        if (g.X >= FFixedCols && g.Y >= FFixedRows && (g.X != FCol || g.Y != FRow)) MoveCurrent(g.X, g.Y, false);
    }
    TCustomControl::MouseMove(shift, x, y);
}

void TStringGrid::MouseUp(TMouseButton button, TShiftState shift, int x, int y)
{
    if (FSelecting) {
        FSelecting = false;
        // Releases the capture only if the grid holds it.
        if (GetCapture() == FHandle) ReleaseCapture();
    }
    TCustomControl::MouseUp(button, shift, x, y);
}

void TStringGrid::DoExit()
{
    TCustomControl::DoExit();
    // With goAlwaysShowEditor the editor stays open when the focus leaves.
    if (!(FOptions & goAlwaysShowEditor)) HideEditor();
}

LRESULT TStringGrid::DlgCode(WPARAM key)
{
    // Asking for Enter keeps the dialog's default button from firing.
    LRESULT code = DLGC_WANTARROWS | DLGC_WANTCHARS | (key == VK_RETURN ? DLGC_WANTALLKEYS : 0);
    if (FOptions & goTabs) code |= DLGC_WANTTAB;
    return code;
}

LRESULT TStringGrid::WndProc(UINT msg, WPARAM wp, LPARAM lp)
{
    switch (msg) {
    case WM_VSCROLL: {
        int top = FTopRow, page = std::max(1, VisibleRowCount());
        switch (LOWORD(wp)) {
        case SB_LINEUP: --top; break;
        case SB_LINEDOWN: ++top; break;
        case SB_PAGEUP: top -= page; break;
        case SB_PAGEDOWN: top += page; break;
        case SB_THUMBTRACK:
        // The thumb position is counted from the first scrollable row. SB_BOTTOM overshoots, and
        // ClampScroll pulls it back to the last full page.
        case SB_THUMBPOSITION: top = FFixedRows + HIWORD(wp); break;
        case SB_TOP: top = FFixedRows; break;
        case SB_BOTTOM: top = RowCount(); break;
        default: break;
        }
        SetTopRow(top);
        return 0;
    }
    case WM_HSCROLL: {
        int left = FLeftCol;
        switch (LOWORD(wp)) {
        case SB_LINELEFT:
        // Page left and page right move by a single column, like line scrolls.
        case SB_PAGELEFT: --left; break;
        case SB_LINERIGHT:
        case SB_PAGERIGHT: ++left; break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION: left = FFixedCols + HIWORD(wp); break;
        default: break;
        }
        FLeftCol = left;
        ClampScroll();
        UpdateScrollBars();
        Invalidate();
        UpdateEditor();
        return 0;
    }
    case WM_MOUSEWHEEL:
        // One notch (WHEEL_DELTA) scrolls 3 rows, and rolling up lowers FTopRow. Integer division
        // turns a delta smaller than one notch into 0.
        SetTopRow(FTopRow - GET_WHEEL_DELTA_WPARAM(wp) / WHEEL_DELTA * 3);
        return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        // Repaints so that the focus rectangle appears or disappears.
        Invalidate();
        break;
    case WM_CHAR:
        // Typing opens the editor and goes into it; so do characters still addressed to the grid.
        if (wp >= 32 && wp != 127) {
            if (!FEditorMode && (FOptions & goEditing)) {
                // ASCII characters pass through KeyPress first, and a zeroed key cancels.
                // Characters at 0x80 or above skip KeyPress and always open the editor.
                char ch = wp < 0x80 ? (char)wp : 'x';
                if (wp < 0x80) KeyPress(ch);  // OnKeyPress may swallow it
                if (!ch) return 0;
                ShowEditor();
            }
            if (FEditorMode && FInplaceEdit && FInplaceEdit->HandleAllocated()) {
                // The same wp and lp go to the editor, so the character that opened it is typed
                // into it.
                SendMessageW(FInplaceEdit->Handle(), WM_CHAR, wp, lp);
                return 0;
            }
        }
        break;
    default:
        break;
    }
    LRESULT r = TCustomControl::WndProc(msg, wp, lp);
    // Runs after the default handling so the scroll bars fit the new size, or the window just
    // shown.
    if (msg == WM_SIZE || (msg == WM_SHOWWINDOW && wp)) UpdateScrollBars();
    return r;
}

// ---- painting

void TStringGrid::Paint(TCanvas &canvas)
{
    RECT client{0, 0, ClientWidth(), ClientHeight()};
    bool focused = Focused();
    TGridRect sel = Selection();
    int rows = RowCount();
    // Background and grid lines first; cells paint over them.
    canvas.Brush.Color = FColor;
    canvas.FillRect(client);
    TColor lineColor = clSilver;
    canvas.Font.Assign(FFont);
    std::vector<int> drawRows, drawCols;
    // Fixed rows and columns first, then everything from FTopRow and FLeftCol; cells beyond the
    // client area get empty rectangles and are skipped.
    for (int r = 0; r < FFixedRows; ++r) drawRows.push_back(r);
    for (int r = FTopRow; r < rows; ++r) drawRows.push_back(r);
    for (int c = 0; c < FFixedCols; ++c) drawCols.push_back(c);
    for (int c = FLeftCol; c < FColCount; ++c) drawCols.push_back(c);
    for (int r : drawRows) {
        for (int c : drawCols) {
            RECT rc = CellRect(c, r);
            if (rc.right <= rc.left) continue;
            bool fixed = r < FFixedRows || c < FFixedCols;
            // The line rectangle reaches GridLineWidth past the cell; the cell then paints over
            // it, leaving the line strip on the right and bottom.
            RECT line{rc.left, rc.top, rc.right + GridLineWidth, rc.bottom + GridLineWidth};
            canvas.Brush.Color = fixed ? clGray : lineColor;
            canvas.FillRect(line);
            TGridDrawState state = 0;
            canvas.Font.SetColor(FFont.Color());
            if (fixed) {
                state |= gdFixed;
                canvas.Brush.Color = FixedColor;
            } else {
                bool inSel = c >= sel.Left && c <= sel.Right && r >= sel.Top && r <= sel.Bottom;
                bool isCurrent = c == FCol && r == FRow;
                if (inSel) state |= gdSelected;
                if (isCurrent && focused) state |= gdFocused;
                // Selected cells are highlighted. The focused current cell is highlighted only
                // with goDrawFocusSelected.
                if ((state & gdSelected) && (!(state & gdFocused) || (FOptions & goDrawFocusSelected))) {
                    canvas.Brush.Color = clHighlight;
                    canvas.Font.SetColor(clHighlightText);
                } else {
                    canvas.Brush.Color = FColor;
                }
            }
            DrawCell(c, r, rc, state);
            if (fixed) {
                RECT e = rc;
                DrawEdge(canvas.Handle(), &e, BDR_RAISEDINNER, BF_RECT);
            } else if (state & gdFocused) {
                RECT f = rc;
                ::DrawFocusRect(canvas.Handle(), &f);
            }
        }
    }
}

void TStringGrid::DrawCell(int col, int row, RECT rect, TGridDrawState state)
{
    // Writes through FCanvas, 2 pixels in from the top-left. OnDrawCell runs afterwards and can
    // paint over it.
    FCanvas.TextRect(rect, rect.left + 2, rect.top + 2, Cells(col, row));
    if (OnDrawCell) OnDrawCell(this, col, row, rect, state);
}

}  // namespace ui
