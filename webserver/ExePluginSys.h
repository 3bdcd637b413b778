// ExePluginSys: the plug-in host. Lists the programs of the plug-in folder as
// menu items, runs the chosen one and hands its whole output to its owner.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "ui/Classes.h"
#include "ui/Menus.h"
#include "webserver/ExtractIcon.h"

// Receives the output of a plug-in run; sender is the host.
using TPluginStrReadEvent = std::function<void(ui::TObject *sender, const std::string &astr)>;

class TExePluginSys : public ui::TComponent {
public:
    // dir := "plugin"; Icons owned by the host.
    explicit TExePluginSys(ui::TComponent *owner);
    ~TExePluginSys() override;

    // The plug-in folder, relative to the current folder when not absolute.
    const std::string &dir() const { return Fdir; }
    // Stores the folder; the menu is not touched.
    void Setdir(const std::string &folder);

    ui::TMenuItem *Menu() const { return FMenu; }
    // Stores the item, then appends one item per program of dir under it
    // (owned by the host's owner, after the items already there).
    void SetMenu(ui::TMenuItem *item);

    const TPluginStrReadEvent &OnPluginStrRead() const { return FOnPluginStrRead; }
    void SetOnPluginStrRead(TPluginStrReadEvent handler);

    TExtractIcon *Icons;
    // The whole output of the last run; empty before the first.
    std::string LastOutput;

    // The click of a plug-in item: runs dir/<caption without "&">.exe and
    // reports its output through OnPluginStrRead, empty output included.
    void MenuItemClick(ui::TObject *Sender);
    // Runs the program (a path without arguments) hidden, waits for its end and
    // returns all it wrote on standard output and standard error; nothing when
    // it cannot be started. It runs in the folder of its path beside the server.
    void RunPlugin(const std::string &CommandLine, std::string &Output);

private:
    std::string Fdir;
    ui::TMenuItem *FMenu = nullptr;
    TPluginStrReadEvent FOnPluginStrRead;
    // Cleared when the host goes, so items that outlive it do nothing.
    std::shared_ptr<bool> FAlive;
};
