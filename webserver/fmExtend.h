// frmExtend: the script-extension table (extension, interpreter command template).
#pragma once
#include <string>

#include "ui/Dialogs.h"
#include "ui/Forms.h"
#include "ui/StdCtrls.h"
#include "webserver/TovStringGrid.h"

class TfrmExtend : public ui::TForm {
public:
    explicit TfrmExtend(ui::TComponent *owner);
    ~TfrmExtend() override;

    TTovStringGrid *tovgrid1;
    ui::TOpenDialog *dlgOpen1;
    ui::TLabel *lbl1;

    // Header row, the three default entries, the program button and the row keys.
    void FormCreate(ui::TObject *Sender);
    // The program button of the command column.
    void tovgrid1CellBtnClick(ui::TObject *sender, int acol, int arow, std::string &acontent);
};

extern TfrmExtend *frmExtend;
