/*
 * Shows the system's open-file dialog, filling its structure from the TOpenDialog fields, and
 * copies the chosen path back into FileName.
 */
#include "ui/Dialogs.h"

#include <windows.h>
#include <commdlg.h>

#include "rtl/SysUtils.h"

namespace ui {

bool TOpenDialog::Execute()
{
    // "|" separates the pieces; the list ends with two zero bytes.
    std::string filter = ReplaceChar(Filter, '|', '\0');
    // The pieces become zero-separated, and the two added zeros end the list.
    filter.append(2, '\0');
    char file[MAX_PATH * 4] = {};
    // The dialog opens on the current FileName; lstrcpynA cuts a longer one to fit the buffer,
    // whose size nMaxFile repeats.
    lstrcpynA(file, FileName.c_str(), sizeof file);
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = GetActiveWindow();
    ofn.lpstrFilter = Filter.empty() ? nullptr : filter.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file;
    ofn.nMaxFile = sizeof file;
    ofn.lpstrInitialDir = InitialDir.empty() ? nullptr : InitialDir.c_str();
    ofn.lpstrTitle = Title.empty() ? nullptr : Title.c_str();
    ofn.lpstrDefExt = DefaultExt.empty() ? nullptr : DefaultExt.c_str();
    ofn.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLESIZING | OFN_NOCHANGEDIR;
    // Cancel or an error leaves FileName as it was.
    if (!GetOpenFileNameA(&ofn)) return false;
    FileName = file;
    return true;
}

}  // namespace ui
