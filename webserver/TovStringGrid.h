// TTovStringGrid: the settings grid. A string grid with check-box, combo-box,
// ".." button, centred and editable columns, row keys and its own cell drawing.
#pragma once
#include <functional>
#include <string>

#include "core/TvMath.h"
#include "ui/Grids.h"
#include "ui/StdCtrls.h"

// The ".." button was clicked; what the handler leaves in acontent goes into the cell.
using TCellBtnClickEvent =
    std::function<void(ui::TObject *sender, int acol, int arow, std::string &acontent)>;

class TTovStringGrid : public ui::TStringGrid {
public:
    explicit TTovStringGrid(ui::TComponent *owner);
    ~TTovStringGrid() override;

    // Column lists: comma-separated column numbers (0 is the first column).
    std::string CheckCols() const { return FCheckColsText; }
    void SetCheckCols(const std::string &cols);
    std::string CenterCols() const { return FCenterColsText; }
    void SetCenterCols(const std::string &cols);
    std::string EditCols() const { return FEditColsText; }
    void SetEditCols(const std::string &cols);
    std::string BtnCols() const { return FBtnColsText; }
    void SetBtnCols(const std::string &cols);
    std::string ComboCols() const { return FComboColsText; }
    void SetComboCols(const std::string &cols);

    // The combo box shown over combo cells: the grid's own until another is assigned.
    ui::TComboBox *Combo() const { return FCombo; }
    void SetCombo(ui::TComboBox *combo);
    // The ".." button.
    ui::TButton *Button() const { return FButton; }

    // Down on a filled last row adds a row, Up on an empty last row drops it, Delete deletes the row.
    bool AutoIncDecRow() const { return FAutoIncDecRow; }
    void SetAutoIncDecRow(bool v) { FAutoIncDecRow = v; }

    TCellBtnClickEvent OnCellBtnClick;
    // Raised after the grid has changed its cells or rows for the user: an
    // in-place edit, a cell button, the combo box, a check cell, the row keys, DeleteRow.
    ui::TNotifyEvent OnChange;

    // Removes the row's texts and, in grids of more than two rows, the row itself.
    void DeleteRow(int arow);

protected:
    void DrawCell(int acol, int arow, RECT rect, ui::TGridDrawState state) override;
    LRESULT WMCommand(WPARAM wp, LPARAM lp) override;
    void MouseDown(ui::TMouseButton button, ui::TShiftState shift, int x, int y) override;
    void KeyDown(unsigned short &key, ui::TShiftState shift) override;
    void DoExit() override;
    void SetEditText(int acol, int arow, const std::string &value) override;

private:
    void ComboChange(ui::TObject *sender);
    void ComboExit(ui::TObject *sender);
    void ButtonClick(ui::TObject *sender);
    void ButtonExit(ui::TObject *sender);
    void SetColList(const std::string &text, std::string &store, arinteger &nums);
    void BindCombo(ui::TComboBox *combo);
    void Changed();
    bool IsCheckCol(int c) const { return IndexOfInt(c, FCheckCols) >= 0; }
    bool IsComboCol(int c) const { return IndexOfInt(c, FComboCols) >= 0; }
    bool IsEditCol(int c) const { return IndexOfInt(c, FEditCols) >= 0; }
    bool IsCenterCol(int c) const { return IndexOfInt(c, FCenterCols) >= 0; }
    bool IsBtnCol(int c) const { return IndexOfInt(c, FBtnCols) >= 0; }

    ui::TBitmap *FCheckedBmp;
    ui::TBitmap *FUncheckedBmp;
    std::string FCheckColsText;
    arinteger FCheckCols;
    std::string FComboColsText;
    arinteger FComboCols;
    std::string FEditColsText;
    arinteger FEditCols;
    std::string FCenterColsText;
    arinteger FCenterCols;
    std::string FBtnColsText;
    arinteger FBtnCols;
    bool FAutoIncDecRow = false;
    ui::TComboBox *FOwnCombo;
    ui::TComboBox *FCombo;
    ui::TButton *FButton;
};
