// Drives the shell's folder dialog from a helper thread: a choice is confirmed
// only once the dialog's tree shows it as the selected item.
#pragma once
#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>

#include <string>

#include "support/TestText.h"

namespace folderdlg {

// The dialog's folder tree, or null while it has none.
inline HWND Tree(HWND dialog)
{
    HWND found = nullptr;
    EnumChildWindows(
        dialog,
        [](HWND w, LPARAM p) -> BOOL {
            if (ClassOf(w) == WC_TREEVIEWA) {
                *reinterpret_cast<HWND *>(p) = w;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// The shown folder dialog of a thread, or null.
inline HWND Find(DWORD thread)
{
    struct Search {
        DWORD Thread;
        HWND Found;
    } s{thread, nullptr};
    EnumWindows(
        [](HWND w, LPARAM p) -> BOOL {
            auto *s = reinterpret_cast<Search *>(p);
            if (GetWindowThreadProcessId(w, nullptr) == s->Thread && IsWindowVisible(w) &&
                ClassOf(w) == "#32770" && Tree(w)) {
                s->Found = w;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&s));
    return s.Found;
}

// Waits up to ms for the folder dialog of a thread.
inline HWND WaitForDialog(DWORD thread, DWORD ms)
{
    HWND d = nullptr;
    WaitFor([&] { return (d = Find(thread)) != nullptr; }, ms);
    return d;
}

// The text of the tree's selected item; empty when none is selected.
inline std::string Selected(HWND dialog)
{
    HWND tree = Tree(dialog);
    if (!tree)
        return std::string();
    auto item = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
    if (!item)
        return std::string();
    char text[MAX_PATH] = {};
    TVITEMA tv = {};
    tv.mask = TVIF_TEXT;
    tv.hItem = item;
    tv.pszText = text;
    tv.cchTextMax = sizeof text;
    SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&tv));
    return text;
}

// The name under which the shell shows an item.
inline std::string DisplayName(LPCITEMIDLIST item)
{
    SHFILEINFOA info = {};
    SHGetFileInfoA(reinterpret_cast<LPCSTR>(item), 0, &info, sizeof info, SHGFI_PIDL | SHGFI_DISPLAYNAME);
    return info.szDisplayName;
}

inline std::string DisplayName(const std::string &path)
{
    SHFILEINFOA info = {};
    SHGetFileInfoA(path.c_str(), 0, &info, sizeof info, SHGFI_DISPLAYNAME);
    return info.szDisplayName;
}

inline bool SameName(const std::string &a, const std::string &b)
{
    return !a.empty() && lstrcmpiA(a.c_str(), b.c_str()) == 0;
}

// Selects a folder by its path and waits up to ms until the tree shows it.
// The selection is asked for again every few seconds: on a loaded machine the
// dialog may still be filling its tree when the first request comes.
inline bool Select(HWND dialog, const std::string &path, DWORD ms)
{
    const std::string name = DisplayName(path);
    DWORD asked = 0;
    return WaitFor(
        [&] {
            if (GetTickCount() - asked >= 3000) {
                SendMessageTimeoutA(dialog, BFFM_SETSELECTIONA, TRUE, reinterpret_cast<LPARAM>(path.c_str()),
                                    SMTO_NORMAL, 10000, nullptr);
                asked = GetTickCount();
            }
            return SameName(Selected(dialog), name);
        },
        ms);
}

// Selects an item by its id list and waits up to ms until the tree shows it.
inline bool Select(HWND dialog, LPCITEMIDLIST item, DWORD ms)
{
    const std::string name = DisplayName(item);
    SendMessageA(dialog, BFFM_SETSELECTIONA, FALSE, reinterpret_cast<LPARAM>(item));
    return WaitFor([&] { return SameName(Selected(dialog), name); }, ms);
}

// Closes the dialog as its OK or Cancel button would.
inline void Press(HWND dialog, int id)
{
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

}  // namespace folderdlg
