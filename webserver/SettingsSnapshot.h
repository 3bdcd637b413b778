// The settings tables as the request threads see them: an immutable copy,
// swapped in whole by the main thread and taken once per request.
#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct TVirtualPathRow {
    std::string VPath;   // first URL segment, "/" for the root
    std::string Folder;  // real folder, relative to the program or absolute
    std::string Hosts;   // bound host names, ";"-separated (not used for routing)
};

struct TScriptExtRow {
    std::string Ext;      // ".php"
    std::string Command;  // interpreter command template with optional "%s"
};

struct TSettingsSnapshot {
    std::vector<TVirtualPathRow> VirtualPaths;
    std::vector<TScriptExtRow> ScriptExts;
    std::vector<std::string> DefaultFiles;  // in search order

    // The tables of a fresh start, before any window or state file.
    static TSettingsSnapshot Defaults();
};

using PSettingsSnapshot = std::shared_ptr<const TSettingsSnapshot>;

// Held only to exchange the current snapshot or to take a reference to it.
extern std::mutex SettingsLock;

// The current snapshot (the defaults until one is published).
PSettingsSnapshot TakeSettingsSnapshot();

// Makes snap the current snapshot; the old one lives on in the requests that hold it.
void SwapSettingsSnapshot(PSettingsSnapshot snap);
