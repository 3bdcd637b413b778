/*
 * Shows the shell's folder browser and keeps the chosen folder in FPath. Execute passes FPath and
 * the root name, made wide, to BrowseForFolder. That method parses the root against the desktop
 * folder, runs SHBrowseForFolderA and turns the chosen item list into a file-system path. Every
 * shell allocation goes back through one IMalloc. Execute appends a backslash whatever the
 * outcome.
 */
#include "dbwarden/DirDialogBox.h"

#include <windows.h>
#include <shlobj.h>

#include "rtl/SysUtils.h"
#include "ui/Forms.h"

namespace {

const char *const DirPrompt = "请选择一个文件夹：";

// The window that owns the dialog: the application's window.
HWND OwnerWindow()
{
    // Null when no application object exists; the dialog then has no owner.
    return ui::Application ? ui::Application->Handle() : nullptr;
}

}  // namespace

TDirDialogBox::TDirDialogBox(ui::TComponent *AOwner) : ui::TComponent(AOwner)
{
    SetRoot("桌面");
}

TDirDialogBox::~TDirDialogBox() = default;

void TDirDialogBox::SetPath(const std::string &Value)
{
    FPath = Value;
}

void TDirDialogBox::SetRoot(const std::string &Value)
{
    FRoot = Value;
}

bool TDirDialogBox::BrowseForFolder(const std::string &Prompt, const std::wstring &RootName, std::string &APath)
{
    IMalloc *malloc = nullptr;
    // Without the shell allocator nothing could be freed, so no dialog is shown and APath stays
    // unchanged.
    if (FAILED(SHGetMalloc(&malloc)) || !malloc) return false;
    HWND owner = OwnerWindow();
    char *buffer = (char *)malloc->Alloc(MAX_PATH);
    if (!buffer) {
        malloc->Release();
        return false;
    }
    buffer[0] = '\0';

    // A root name that does not parse leaves the root empty: the whole namespace.
    LPITEMIDLIST root = nullptr;
    IShellFolder *desktop = nullptr;
    if (SUCCEEDED(SHGetDesktopFolder(&desktop)) && desktop) {
        std::wstring name = RootName;
        ULONG eaten = 0;
        // ParseDisplayName takes a writable buffer, hence the copy of the const name.
        if (FAILED(desktop->ParseDisplayName(owner, nullptr, &name[0], &eaten, &root, nullptr))) root = nullptr;
        desktop->Release();
    }

    BROWSEINFOA bi;
    ZeroMemory(&bi, sizeof bi);
    bi.hwndOwner = owner;
    bi.pidlRoot = root;
    bi.pszDisplayName = buffer;
    bi.lpszTitle = Prompt.c_str();
    bi.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;  // 0x41
    LPITEMIDLIST chosen = SHBrowseForFolderA(&bi);

    bool ok = chosen != nullptr;
    if (ok) {
        // An item with no file-system path yields an empty APath, not the display name.
        if (!SHGetPathFromIDListA(chosen, buffer)) buffer[0] = '\0';
        APath = buffer;
        malloc->Free(chosen);
    }
    // The buffer and the root list go back to the allocator in either case.
    malloc->Free(buffer);
    if (root) malloc->Free(root);
    malloc->Release();
    return ok;
}

bool TDirDialogBox::Execute()
{
    std::string path = FPath;
    bool result = BrowseForFolder(DirPrompt, ToWide(FRoot), path);
    // After a cancel, path is the old FPath; an empty one becomes "\".
    if (!EndsWithChar(path, '\\')) path += '\\';
    FPath = path;
    return result;
}
