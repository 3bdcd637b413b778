/*
 * Routes command ids from a window to menu items through a map from command number to item, which
 * gets an entry as each item is constructed and loses it as the item is destroyed. Items form a
 * tree through FItems and FParent, and a change to any item walks up to the root held by a
 * TMainMenu and has that menu rebuild. TMainMenu makes its bar lazily in Handle, turning items
 * with children into popups through BuildSubmenu. Rebuild puts a fresh bar into the window that
 * still shows the old one.
 */
#include "ui/Menus.h"

#include <algorithm>
#include <map>

namespace ui {

namespace {
std::map<WORD, TMenuItem *> &Commands()
{
    // Never freed: forms owned by the application object go after other statics.
    static auto *m = new std::map<WORD, TMenuItem *>;
    return *m;
}
WORD NextCommand()
{
    // Numbers start at 100 and skip any still in use; once the WORD wraps past 65535 to 0, 0 to 99
    // are skipped too. With 100 and 101 taken, 102 is returned and the next search starts at 103.
    static WORD next = 100;
    while (Commands().count(next) || next < 100) ++next;
    return next++;
}
}  // namespace

bool DispatchMenuCommand(WORD id)
{
    auto it = Commands().find(id);
    if (it == Commands().end()) return false;
    it->second->Click();
    return true;
}

// ---- TMenuItem

TMenuItem::TMenuItem(TComponent *owner) : TComponent(owner), FCommand(NextCommand())
{
    Commands()[FCommand] = this;
}

TMenuItem::~TMenuItem()
{
    Commands().erase(FCommand);
    // Children are not owned and may outlive this item; clearing their parent keeps their later
    // Changed or destructor from reaching it.
    for (TMenuItem *c : FItems) c->FParent = nullptr;
    if (FParent) FParent->Remove(this);
}

void TMenuItem::SetCaption(const std::string &s)
{
    FCaption = s;
    Changed();
}

void TMenuItem::SetChecked(bool v)
{
    FChecked = v;
    Changed();
}

void TMenuItem::SetEnabled(bool v)
{
    FEnabled = v;
    Changed();
}

void TMenuItem::Add(TMenuItem *item)
{
    if (item->FParent) item->FParent->Remove(item);
    item->FParent = this;
    FItems.push_back(item);
    Changed();
}

void TMenuItem::Remove(TMenuItem *item)
{
    auto it = std::find(FItems.begin(), FItems.end(), item);
    if (it == FItems.end()) return;
    FItems.erase(it);
    item->FParent = nullptr;
    Changed();
}

void TMenuItem::Click()
{
    if (OnClick) OnClick(this);
}

void TMenuItem::Changed()
{
    // Only the root item held by a TMainMenu has FMenu, so a change under a detached item rebuilds
    // nothing.
    for (TMenuItem *i = this; i; i = i->FParent)
        if (i->FMenu) {
            i->FMenu->Rebuild();
            return;
        }
}

HMENU TMenuItem::BuildSubmenu()
{
    HMENU m = CreatePopupMenu();
    for (TMenuItem *c : FItems) {
        if (c->FCaption == "-") {
            AppendMenuA(m, MF_SEPARATOR, 0, nullptr);
            continue;
        }
        UINT flags = MF_STRING | (c->FChecked ? MF_CHECKED : 0) | (c->FEnabled ? 0 : MF_GRAYED);
        if (!c->FItems.empty())
            AppendMenuA(m, flags | MF_POPUP, (UINT_PTR)c->BuildSubmenu(), c->FCaption.c_str());
        else
            AppendMenuA(m, flags, c->FCommand, c->FCaption.c_str());
        if (!c->FBitmap.Empty()) {
            MENUITEMINFOA mi{};
            mi.cbSize = sizeof mi;
            mi.fMask = MIIM_BITMAP;
            mi.hbmpItem = c->FBitmap.Handle();
            // The item just appended is the last one, so its position is the count minus one.
            SetMenuItemInfoA(m, GetMenuItemCount(m) - 1, TRUE, &mi);
        }
    }
    return m;
}

// ---- TMainMenu

TMainMenu::TMainMenu(TComponent *owner) : TComponent(owner), FItems(new TMenuItem(this))
{
    FItems->FMenu = this;
}

TMainMenu::~TMainMenu()
{
    FItems->FMenu = nullptr;
    // A handle still set as the window's menu is left alone, since Windows destroys it with the
    // window.
    if (FHandle && !(Window && GetMenu(Window) == FHandle)) DestroyMenu(FHandle);
}

HMENU TMainMenu::Handle()
{
    if (!FHandle) {
        FHandle = CreateMenu();
        for (TMenuItem *c : FItems->FItems) {
            UINT flags = MF_STRING | (c->FEnabled ? 0 : MF_GRAYED);
            if (!c->FItems.empty())
                AppendMenuA(FHandle, flags | MF_POPUP, (UINT_PTR)c->BuildSubmenu(), c->FCaption.c_str());
            else
                AppendMenuA(FHandle, flags, c->FCommand, c->FCaption.c_str());
        }
    }
    return FHandle;
}

void TMainMenu::Rebuild()
{
    if (!FHandle) return;
    HMENU old = FHandle;
    FHandle = nullptr;
    // A bar not shown in the window is simply remade on the next Handle call; the old one is
    // destroyed only after the new one is in place.
    if (Window && GetMenu(Window) == old) {
        ::SetMenu(Window, Handle());
        DrawMenuBar(Window);
    }
    DestroyMenu(old);
}

}  // namespace ui
