// The COM server libraries of the ".asp" interpreter, registered at every start.
#include "webserver/fmmain_com.h"

#include <windows.h>
#include <objbase.h>

#include <string>

#include "core/TvMath.h"
#include "webserver/PluginSys.h"
#include "webserver/fmExtend.h"

namespace {

// Length of the folder part: up to and including the last backslash or ":"
// that is a character of its own, not the second byte of a double-byte one.
size_t FolderPartLength(const std::string &path)
{
    size_t at = FindLastOf(path, "\\:");
    return at == std::string::npos ? 0 : at + 1;
}

}  // namespace

void RegisterAspComServers()
{
    if (frmExtend && frmExtend->tovgrid1) RegisterAspComServers(*frmExtend->tovgrid1);
}

void RegisterAspComServers(const ui::TStringGrid &Grid)
{
    for (int r = 1; r < Grid.RowCount(); ++r) {
        if (LowerCase(Grid.Cells(0, r)) != ".asp") continue;

        std::string program;
        AppPath(Grid.Cells(1, r), program);
        std::string folder = program.substr(0, FolderPartLength(program));

        // The libraries' entry points expect COM on this thread; it stays
        // initialised for the main thread until the process ends.
        CoInitialize(nullptr);
        TPluginSys::RegisterComServer(folder + "\\setacl.ocx", 0);
        TPluginSys::RegisterComServer(folder + "\\slasp3.dll", 0);
        TPluginSys::RegisterComServer(folder + "\\sldispatch.dll", 0);
        return;
    }
}
