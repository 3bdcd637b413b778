// The main window's registration of the COM server libraries that lie beside
// the interpreter of ".asp" scripts: setacl.ocx, slasp3.dll, sldispatch.dll.
#pragma once

namespace ui {
class TStringGrid;
}

// Scans frmExtend->tovgrid1 (nothing happens without it).
void RegisterAspComServers();
// Scans the rows after the header of a script-extension grid; the first row
// whose extension is ".asp" (letters in any case, not trimmed) gives the folder.
void RegisterAspComServers(const ui::TStringGrid &Grid);
