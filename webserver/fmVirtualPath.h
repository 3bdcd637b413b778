// frmVPath: the virtual-path table (virtual path, real folder, bound host names).
#pragma once
#include <string>

#include "ui/Forms.h"
#include "ui/StdCtrls.h"
#include "webserver/TovStringGrid.h"

class TfrmVPath : public ui::TForm {
public:
    explicit TfrmVPath(ui::TComponent *owner);
    ~TfrmVPath() override;

    TTovStringGrid *tovgrid1;
    ui::TLabel *lbl1;

    // Header row and the two default entries.
    void FormCreate(ui::TObject *Sender);
    // Row keys: Down adds a row after a filled last row, Up drops an empty last row, Delete deletes.
    void tovgrid1KeyDown(ui::TObject *Sender, unsigned short &Key, ui::TShiftState Shift);
    // The folder button of the real-folder column.
    void tovgrid1CellBtnClick(ui::TObject *sender, int acol, int arow, std::string &acontent);
};

extern TfrmVPath *frmVPath;

// Copies the three settings tables into a new snapshot and makes it the current one.
// Main thread only; a window that does not exist keeps its table of the current snapshot.
void PublishSettingsSnapshot();
