/*
 * Builds the virtual-path window, a three-column grid (virtual path, real folder, bound host
 * names) with a folder button in the second column. Its key handler, not the grid, adds and
 * removes rows. The file also defines PublishSettingsSnapshot, which each settings window calls on
 * change. That function builds a fresh snapshot from the windows that exist, takes the rest from
 * the current snapshot, and swaps the new one in.
 */
#include "webserver/fmVirtualPath.h"

#include <memory>

#include "core/TvMath.h"
#include "rtl/SysUtils.h"
#include "webserver/SettingsSnapshot.h"
#include "webserver/fmDefaultFile.h"
#include "webserver/fmExtend.h"

using namespace ui;

TfrmVPath *frmVPath = nullptr;

TfrmVPath::TfrmVPath(TComponent *owner) : TForm(owner)
{
    Name = "frmVPath";
    SetCaption("虚拟路径");
    SetBounds(0, 0, 496, 305);
    Position = poScreenCenter;
    CloseOnEscape = true;
    Font().SetName("MS Sans Serif");
    Font().SetHeight(-14);

    lbl1 = new TLabel(this);
    lbl1->Name = "lbl1";
    lbl1->SetParent(this);
    lbl1->SetBounds(0, 0, 480, 20);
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
    tovgrid1->SetColCount(3);
    tovgrid1->SetRowCount(3);
    tovgrid1->SetFixedRows(1);
    tovgrid1->SetFixedCols(0);
    tovgrid1->SetDefaultColWidth(156);
    tovgrid1->SetColWidths(0, 91);
    tovgrid1->SetColWidths(1, 225);
    tovgrid1->SetColWidths(2, 156);
    tovgrid1->SetCenterCols("0");
    tovgrid1->SetEditCols("0,1,2");
    tovgrid1->SetBtnCols("1");
    // Stays off here so that tovgrid1KeyDown alone grows and shrinks the grid.
    tovgrid1->SetAutoIncDecRow(false);
    tovgrid1->OnKeyDown = [this](TObject *s, unsigned short &k, TShiftState sh) { tovgrid1KeyDown(s, k, sh); };
    tovgrid1->OnCellBtnClick = [this](TObject *s, int c, int r, std::string &t) { tovgrid1CellBtnClick(s, c, r, t); };
    tovgrid1->OnChange = [](TObject *) { PublishSettingsSnapshot(); };

    OnCreate = [this](TObject *s) { FormCreate(s); };
    Loaded();
}

TfrmVPath::~TfrmVPath()
{
    if (frmVPath == this) frmVPath = nullptr;
}

void TfrmVPath::FormCreate(TObject *)
{
    tovgrid1->SetRowCells(0, {"虚拟路径", "实际路径", "绑定域名(用分号; 隔开)"});
    tovgrid1->SetRowCells(1, {"/", "wwwroot"});
    tovgrid1->SetRowCells(2, {"cgi", "cgi"});
}

void TfrmVPath::tovgrid1KeyDown(TObject *, unsigned short &Key, TShiftState)
{
    int n = tovgrid1->RowCount();
    int r = tovgrid1->Row();
    // Example: with 4 rows and the cursor on row 3, Down adds a fifth row only if row 3 holds
    // non-blank text. Up removes row 3 only if it is blank and more than 3 rows remain, so the
    // header and two rows always stay.
    bool lastBlank = Trim(tovgrid1->RowText(n - 1)).empty();
    switch (Key) {
    case VK_DOWN:
        if (r == n - 1 && !lastBlank) {
            tovgrid1->SetRowCount(n + 1);
            PublishSettingsSnapshot();
        }
        break;
    case VK_UP:
        if (r == n - 1 && n > 3 && lastBlank) {
            tovgrid1->SetRowCount(n - 1);
            PublishSettingsSnapshot();
        }
        break;
    case VK_DELETE:
        tovgrid1->DeleteRow(r);  // publishes through the grid's change event
        break;
    default:
        break;
    }
}

void TfrmVPath::tovgrid1CellBtnClick(TObject *, int, int, std::string &acontent)
{
    LPITEMIDLIST list = nullptr;
    std::string path;
    if (SelectFolder(list, path)) acontent = path;
    // The id list is freed whether or not a folder was chosen; a cancel leaves the cell unchanged.
    FreeItemIdList(list);
}

void PublishSettingsSnapshot()
{
    // Taken first so that the tables of windows not created yet, or already destroyed, carry over
    // unchanged.
    PSettingsSnapshot current = TakeSettingsSnapshot();
    auto snap = std::make_shared<TSettingsSnapshot>();
    if (frmVPath) {
        TTovStringGrid *g = frmVPath->tovgrid1;
        // Row 0 is the header; every later row is copied, including a blank last row.
        for (int r = 1; r < g->RowCount(); ++r) snap->VirtualPaths.push_back({g->Cells(0, r), g->Cells(1, r), g->Cells(2, r)});
    } else {
        snap->VirtualPaths = current->VirtualPaths;
    }
    if (frmExtend) {
        TTovStringGrid *g = frmExtend->tovgrid1;
        for (int r = 1; r < g->RowCount(); ++r) snap->ScriptExts.push_back({g->Cells(0, r), g->Cells(1, r)});
    } else {
        snap->ScriptExts = current->ScriptExts;
    }
    // The memo's lines become the default-file list, in their search order.
    if (frmDftFile) snap->DefaultFiles = frmDftFile->mmo1->Lines().ToVector();
    else snap->DefaultFiles = current->DefaultFiles;
    SwapSettingsSnapshot(std::move(snap));  // holds SettingsLock for the exchange only
}
