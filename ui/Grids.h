// The string grid: cells of text, fixed header rows and columns, a current
// cell, range selection, scrolling, the standard keys and an in-place editor.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "ui/StdCtrls.h"

namespace ui {

enum TGridOption : unsigned {
    goFixedVertLine = 1 << 0,
    goFixedHorzLine = 1 << 1,
    goVertLine = 1 << 2,
    goHorzLine = 1 << 3,
    goRangeSelect = 1 << 4,
    goDrawFocusSelected = 1 << 5,
    goEditing = 1 << 6,
    goTabs = 1 << 7,
    goRowSelect = 1 << 8,
    goAlwaysShowEditor = 1 << 9,
};
using TGridOptions = unsigned;
// The options a grid starts with: lines and range selection, no editing.
constexpr TGridOptions DefaultGridOptions =
    goFixedVertLine | goFixedHorzLine | goVertLine | goHorzLine | goRangeSelect;

enum TGridDrawFlag : unsigned { gdSelected = 1, gdFocused = 2, gdFixed = 4 };
using TGridDrawState = unsigned;

struct TGridCoord {
    int X, Y;
};
struct TGridRect {
    int Left, Top, Right, Bottom;
};

using TDrawCellEvent = std::function<void(TObject *sender, int col, int row, RECT rect, TGridDrawState state)>;
using TSetEditEvent = std::function<void(TObject *sender, int col, int row, const std::string &value)>;

class TStringGrid;

// The grid's in-place text editor; its text goes into the cell at every change.
class TInplaceEdit : public TCustomEdit {
public:
    explicit TInplaceEdit(TStringGrid *grid);

protected:
    void CreateParams(TCreateParams &params) override;
    void CreateWndDone() override;
    // Up, Down, Page Up, Page Down and Ctrl+Delete go to the grid; Enter and Esc close the editor.
    void KeyDown(unsigned short &key, TShiftState shift) override;
    void KeyPress(char &key) override;
    LRESULT DlgCode(WPARAM key) override;

private:
    TStringGrid *FGrid;
};

class TStringGrid : public TCustomControl {
public:
    explicit TStringGrid(TComponent *owner);

    int ColCount() const { return FColCount; }
    void SetColCount(int n);
    // Setting it adds empty rows at the end or drops rows from the end (at least one stays).
    int RowCount() const { return (int)FCells.size(); }
    void SetRowCount(int n);
    int FixedRows() const { return FFixedRows; }
    void SetFixedRows(int n);
    int FixedCols() const { return FFixedCols; }
    void SetFixedCols(int n);
    int DefaultColWidth() const { return FDefaultColWidth; }
    // Sets every column to this width.
    void SetDefaultColWidth(int w);
    int DefaultRowHeight() const { return FDefaultRowHeight; }
    void SetDefaultRowHeight(int h);
    int ColWidths(int col) const { return FColWidths.at(col); }
    void SetColWidths(int col, int w);
    int RowHeights(int) const { return FDefaultRowHeight; }

    // The text of a cell (empty outside the grid).
    std::string Cells(int col, int row) const;
    void SetCells(int col, int row, const std::string &s);
    // The cells of a row as lines, one line a cell.
    std::string RowText(int row) const;
    // Sets a row from its cells in order; cells not given become empty.
    void SetRowCells(int row, const std::vector<std::string> &cells);

    // The current cell.
    int Col() const { return FCol; }
    int Row() const { return FRow; }
    void SetCol(int c) { MoveCurrent(c, FRow, true); }
    void SetRow(int r) { MoveCurrent(FCol, r, true); }
    TGridRect Selection() const;
    int TopRow() const { return FTopRow; }
    void SetTopRow(int r);
    int LeftCol() const { return FLeftCol; }

    TGridOptions Options() const { return FOptions; }
    // Switching goEditing off leaves an open editor open.
    void SetOptions(TGridOptions o);
    bool EditorMode() const { return FEditorMode; }
    void SetEditorMode(bool v);
    TInplaceEdit *InplaceEditor() const { return FInplaceEdit; }

    // A cell's rectangle in the grid's client coordinates (empty when scrolled out of view).
    RECT CellRect(int col, int row) const;
    // The cell at a client point; -1, -1 outside the cells.
    TGridCoord MouseCoord(int x, int y) const;
    TCanvas &Canvas() { return FCanvas; }

    TColor FixedColor = clBtnFace;
    int GridLineWidth = 1;

    TDrawCellEvent OnDrawCell;
    // Raised when the in-place editor has put its text into a cell.
    TSetEditEvent OnSetEditText;

    void ChangeScale(int m, int d) override;

protected:
    void CreateParams(TCreateParams &params) override;
    LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override;
    // The grid's own command handling: the editor's text changes go into the cell.
    LRESULT WMCommand(WPARAM wp, LPARAM lp) override;
    // Raises OnKeyDown, then moves the current cell (arrows, pages, Home, End) or opens the editor (F2).
    void KeyDown(unsigned short &key, TShiftState shift) override;
    // Enter opens or closes the editor (typing opens it: WndProc, WM_CHAR).
    void KeyPress(char &key) override;
    // Takes the focus; a left press makes the cell current, or on the current cell opens the editor.
    void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
    void MouseMove(TShiftState shift, int x, int y) override;
    void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;
    // OnExit, then the editor closes.
    void DoExit() override;
    LRESULT DlgCode(WPARAM key) override;
    void Resize() override;
    void Paint(TCanvas &canvas) override;
    // Paints one cell: the default fills it in the brush colour and writes its text 2 pixels in.
    virtual void DrawCell(int col, int row, RECT rect, TGridDrawState state);
    // The editor's text for a cell.
    virtual void SetEditText(int col, int row, const std::string &value);

    void ShowEditor();
    void HideEditor();
    void MoveCurrent(int col, int row, bool moveAnchor);

private:
    friend class TInplaceEdit;
    void Initialize();
    void UpdateEditor();
    void UpdateScrollBars();
    void ClampScroll();
    void ScrollIntoView(int col, int row);
    int VisibleRowCount() const;
    int VisibleColCount() const;
    int FixedHeight() const;
    int FixedWidth() const;

    int FColCount = 5;
    int FFixedRows = 1;
    int FFixedCols = 1;
    int FDefaultColWidth = 64;
    int FDefaultRowHeight = 24;
    std::vector<int> FColWidths;
    std::vector<std::vector<std::string>> FCells;  // [row][col]
    int FCol = 1, FRow = 1;
    int FAnchorCol = 1, FAnchorRow = 1;
    int FTopRow = 1, FLeftCol = 1;
    TGridOptions FOptions = DefaultGridOptions;
    bool FEditorMode = false;
    bool FUpdatingEditor = false;
    bool FSelecting = false;
    bool FInScrollUpdate = false;
    std::string FEditOriginal;
    int FEditCol = -1, FEditRow = -1;
    TInplaceEdit *FInplaceEdit = nullptr;
};

}  // namespace ui
