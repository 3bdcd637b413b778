// fmmain: what the main window does with a plug-in's output.
#include "webserver/fmmain.h"

#include <windows.h>

#include <string>
#include <vector>

#include "core/TvMath.h"
#include "rtl/SysUtils.h"
#include "ui/Classes.h"
#include "webserver/fmDefaultFile.h"
#include "webserver/fmExtend.h"
#include "webserver/fmVirtualPath.h"

using namespace ui;

namespace {

// Enters key/value (and, when given, the third cell) in the first row after
// the header whose cell 0 is key as it stands, or in a new last row.
void EnterRow(TTovStringGrid *grid, const std::string &key, const std::string &value,
              const std::string *third)
{
    for (int r = 1; r < grid->RowCount(); ++r) {
        if (grid->Cells(0, r) == key) {
            grid->SetCells(1, r, value);
            if (third) grid->SetCells(2, r, *third);
            return;
        }
    }
    int r = grid->RowCount();
    grid->SetRowCount(r + 1);
    grid->SetCells(0, r, key);
    grid->SetCells(1, r, value);
    if (third) grid->SetCells(2, r, *third);
}

}  // namespace

void Tfrmmain::ExePluginStrRead(TObject *, const std::string &astr)
{
    // The text ends at its first NUL.
    std::string text = astr.substr(0, astr.find('\0'));
    // The default-document list shows the batch's lines once, at its end; the
    // batch publishes once, not on the list's own change.
    struct TListUpdate {
        TMemo *Memo = frmDftFile ? frmDftFile->mmo1 : nullptr;
        TNotifyEvent OnChange;
        TListUpdate()
        {
            if (!Memo) return;
            OnChange = Memo->OnChange;
            Memo->OnChange = nullptr;
            Memo->Lines().BeginUpdate();
        }
        ~TListUpdate()
        {
            if (!Memo) return;
            Memo->Lines().EndUpdate();
            Memo->OnChange = OnChange;
        }
    } update;
    for (const std::string &line : SplitLines(text)) {
        if (IsBlank(line)) continue;
        ExecPluginCommand(line);
    }
    PublishSettingsSnapshot();
}

void Tfrmmain::ExecPluginCommand(const std::string &line)
{
    arString fields = SplitString(LowerCase(Trim(line)), ",");
    if (fields.empty()) return;
    const std::string &verb = fields[0];

    if (verb == "addvpath" && fields.size() >= 3) {
        if (!frmVPath) return;
        const std::string *hosts = fields.size() >= 4 ? &fields[3] : nullptr;
        EnterRow(frmVPath->tovgrid1, fields[1], fields[2], hosts);
    } else if (verb == "adddeffile" && fields.size() >= 2) {
        if (!frmDftFile) return;
        TStrings &lines = frmDftFile->mmo1->Lines();
        for (int i = 0; i < lines.Count(); ++i)
            if (lines[i] == fields[1]) return;
        // The batch publishes once at its end, not on the memo's own change.
        TNotifyEvent onChange = frmDftFile->mmo1->OnChange;
        frmDftFile->mmo1->OnChange = nullptr;
        lines.Add(fields[1]);
        frmDftFile->mmo1->OnChange = onChange;
    } else if (verb == "addext" && fields.size() >= 3) {
        if (!frmExtend) return;
        EnterRow(frmExtend->tovgrid1, fields[1], fields[2], nullptr);
    }
}
