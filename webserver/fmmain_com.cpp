// The COM server libraries of the ".asp" interpreter, registered at every start.
#include "webserver/fmmain_com.h"

#include <objbase.h>

#include <string>

#include "core/TvMath.h"
#include "webserver/PluginSys.h"
#include "webserver/fmExtend.h"

void RegisterAspComServers()
{
    if (frmExtend && frmExtend->tovgrid1) RegisterAspComServers(*frmExtend->tovgrid1);
}

void RegisterAspComServers(const ui::TStringGrid &Grid)
{
    for (int r = 1; r < Grid.RowCount(); ++r) {
        std::string ext = Grid.Cells(0, r);
        for (char &c : ext)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (ext != ".asp") continue;

        std::string program;
        AppPath(Grid.Cells(1, r), program);
        std::string::size_type cut = program.find_last_of("\\:");
        std::string folder = cut == std::string::npos ? "" : program.substr(0, cut + 1);

        // The libraries' entry points expect COM on this thread; it stays
        // initialised for the main thread until the process ends.
        CoInitialize(nullptr);
        TPluginSys::RegisterComServer(folder + "\\setacl.ocx", 0);
        TPluginSys::RegisterComServer(folder + "\\slasp3.dll", 0);
        TPluginSys::RegisterComServer(folder + "\\sldispatch.dll", 0);
        return;
    }
}
