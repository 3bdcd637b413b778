// frmDftFile: the default-document list, one file name a line in search order.
#pragma once
#include "ui/Forms.h"
#include "ui/StdCtrls.h"

class TfrmDftFile : public ui::TForm {
public:
    explicit TfrmDftFile(ui::TComponent *owner);
    ~TfrmDftFile() override;

    ui::TMemo *mmo1;
    ui::TLabel *lbl1;
};

extern TfrmDftFile *frmDftFile;
