// A copy of the ready-to-run server folder build\dist in a fresh temporary
// folder, removed with everything in it. The copy's program keeps its state
// file beside itself, so a test that runs it owns that file and its port.
#pragma once
#include <windows.h>

#include <string>

#include "support/TempFolder.h"
#include "support/TestPaths.h"

// build\dist, without a closing "\".
inline std::string DistDir()
{
    std::string dir = BinDir();             // build\tests\bin
    dir = dir.substr(0, dir.rfind('\\'));   // build\tests
    dir = dir.substr(0, dir.rfind('\\'));   // build
    return dir + "\\dist";
}

// Copies the folder tree from into to (both without a closing "\"); false
// when a file or folder could not be copied.
inline bool CopyTree(const std::string &from, const std::string &to)
{
    bool ok = CreateDirectoryA(to.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((from + "\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    do {
        std::string n = fd.cFileName;
        if (n == "." || n == "..")
            continue;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            ok = CopyTree(from + "\\" + n, to + "\\" + n) && ok;
        else
            ok = CopyFileA((from + "\\" + n).c_str(), (to + "\\" + n).c_str(), FALSE) && ok;
    } while (FindNextFileA(h, &fd));
    FindClose(h);
    return ok;
}

class DistCopy {
public:
    explicit DistCopy(const char *suffix = "dist") : FTemp(suffix)
    {
        Root = FTemp.Path();
        Exe = Root + "TovWebServer.exe";
        Copied = CopyTree(DistDir(), Root.substr(0, Root.size() - 1));
    }

    // A path inside the copy.
    std::string Path(const std::string &relative) const { return Root + relative; }

    std::string Root;  // with its closing "\"
    std::string Exe;   // the copy's TovWebServer.exe
    bool Copied = false;

private:
    TempFolder FTemp;
};
