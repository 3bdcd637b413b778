/*
 * Builds the script-extension window: a two-column grid (extension, program path) under a key-hint
 * label, plus a file dialog filtered to CGI programs. FormCreate writes the header and three
 * default rows, then enables the program button column and automatic row adding. Every grid change
 * republishes the settings snapshot, and while this window exists its rows below the header become
 * the snapshot's script extensions.
 */
#include "webserver/fmExtend.h"

#include "webserver/fmVirtualPath.h"

using namespace ui;

TfrmExtend *frmExtend = nullptr;

TfrmExtend::TfrmExtend(TComponent *owner) : TForm(owner)
{
    Name = "frmExtend";
    SetCaption("脚本扩展");
    SetBounds(0, 0, 315, 339);
    Position = poScreenCenter;
    CloseOnEscape = true;
    Font().SetName("MS Sans Serif");
    Font().SetHeight(-14);

    lbl1 = new TLabel(this);
    lbl1->Name = "lbl1";
    lbl1->SetParent(this);
    lbl1->SetBounds(0, 0, 299, 20);
    lbl1->SetAlign(alTop);
    lbl1->Alignment = taCenter;
    lbl1->SetCaption("用↑↓DEL键盘进行操作");

    tovgrid1 = new TTovStringGrid(this);
    tovgrid1->Name = "tovgrid1";
    tovgrid1->SetParent(this);
    tovgrid1->SetAlign(alClient);
    tovgrid1->Font().SetName("MS Sans Serif");
    tovgrid1->Font().SetHeight(-17);
    tovgrid1->Font().SetStyle(fsBold);
    tovgrid1->SetColCount(2);
    tovgrid1->SetRowCount(4);
    tovgrid1->SetFixedRows(1);
    tovgrid1->SetFixedCols(0);
    tovgrid1->SetColWidths(0, 64);
    tovgrid1->SetColWidths(1, 228);
    tovgrid1->SetCenterCols("0");
    tovgrid1->SetEditCols("0,1");
    // Off during construction; FormCreate turns it on only after the header and default rows are
    // written.
    tovgrid1->SetAutoIncDecRow(false);
    tovgrid1->OnCellBtnClick = [this](TObject *s, int c, int r, std::string &t) { tovgrid1CellBtnClick(s, c, r, t); };
    tovgrid1->OnChange = [](TObject *) { PublishSettingsSnapshot(); };

    dlgOpen1 = new TOpenDialog(this);
    dlgOpen1->Name = "dlgOpen1";
    dlgOpen1->Filter = "CGI|*.exe|*.cgi";

    OnCreate = [this](TObject *s) { FormCreate(s); };
    Loaded();
}

TfrmExtend::~TfrmExtend()
{
    if (frmExtend == this) frmExtend = nullptr;
}

void TfrmExtend::FormCreate(TObject *)
{
    // Row 0 is the fixed header; PublishSettingsSnapshot starts reading at row 1.
    tovgrid1->SetRowCells(0, {"扩展名", "CGI路径"});
    tovgrid1->SetRowCells(1, {".php", "ext/php5.3.28/php-cgi.exe"});
    tovgrid1->SetRowCells(2, {".asp", "ext/asp/AHTML.exe"});
    tovgrid1->SetRowCells(3, {".asa", "ext/asp/AHTML.exe"});
    tovgrid1->SetBtnCols("1");
    tovgrid1->SetAutoIncDecRow(true);
}

void TfrmExtend::tovgrid1CellBtnClick(TObject *, int, int, std::string &acontent)
{
    // A cancelled dialog leaves the cell text as it was.
    if (dlgOpen1->Execute()) acontent = dlgOpen1->FileName;
}
