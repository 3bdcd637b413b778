// Main menus and menu items with images.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "ui/Classes.h"
#include "ui/Graphics.h"

namespace ui {

class TMainMenu;

// One item of a menu; items with children open a submenu. A caption "-" is a separator.
class TMenuItem : public TComponent {
public:
    explicit TMenuItem(TComponent *owner);
    ~TMenuItem() override;

    std::string Caption() const { return FCaption; }
    void SetCaption(const std::string &s);
    bool Checked() const { return FChecked; }
    void SetChecked(bool v);
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool v);
    // The item's image (owned by the item), shown beside its caption.
    TBitmap &Bitmap() { return FBitmap; }
    void BitmapChanged() { Changed(); }

    // Appends item as the last child; the parent does not own it.
    void Add(TMenuItem *item);
    void Remove(TMenuItem *item);
    int Count() const { return (int)FItems.size(); }
    TMenuItem *Items(int i) const { return FItems.at(i); }
    TMenuItem *Parent() const { return FParent; }
    // Raises OnClick.
    virtual void Click();

    TNotifyEvent OnClick;

    // The command number of the item in its window's menu.
    WORD Command() const { return FCommand; }

private:
    friend class TMainMenu;
    void Changed();
    HMENU BuildSubmenu();
    std::string FCaption;
    bool FChecked = false;
    bool FEnabled = true;
    TBitmap FBitmap;
    std::vector<TMenuItem *> FItems;
    TMenuItem *FParent = nullptr;
    TMainMenu *FMenu = nullptr;
    WORD FCommand;
};

// The menu bar of a form (TForm::SetMenu).
class TMainMenu : public TComponent {
public:
    explicit TMainMenu(TComponent *owner);
    ~TMainMenu() override;
    // The top-level items.
    TMenuItem *Items() { return FItems; }
    // The menu bar, built from the items; rebuilt after changes.
    HMENU Handle();
    void Rebuild();
    HWND Window = nullptr;  // the window whose menu bar this is

private:
    TMenuItem *FItems;
    HMENU FHandle = nullptr;
};

// Runs the OnClick of the item with this command number; false when there is none.
bool DispatchMenuCommand(WORD id);

}  // namespace ui
