// Saves a part of the screen as build\screenshots\NAME.png with the host's
// xwd and ImageMagick's convert.
#pragma once
#include <windows.h>

#include <cstdio>
#include <functional>
#include <string>

#include "support/TestPaths.h"

// Grabs the rectangle (screen coordinates); idle() runs while the host program
// works, so the windows keep painting. True when the file was written.
inline bool GrabScreen(const RECT &r, const std::string &name, const std::function<void()> &idle)
{
    std::string png = ShotFolder() + "\\" + name + ".png";
    DeleteFileA(png.c_str());
    std::string host = HostPath(png);
    char geometry[64];
    snprintf(geometry, sizeof geometry, "%ldx%ld+%ld+%ld", r.right - r.left, r.bottom - r.top, r.left,
             r.top);
    // Other tests' windows come and go meanwhile, which can fail a grab: try again.
    std::string cmd = "Z:\\bin\\sh -c \"for i in 1 2 3 4 5; do xwd -root -silent | /usr/bin/convert xwd:- -crop " +
                      std::string(geometry) + " +repage '" + host + ".tmp.png' && mv '" + host + ".tmp.png' '" +
                      host + "' && break; sleep 1; done\"";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return false;
    if (pi.hProcess) CloseHandle(pi.hProcess);
    if (pi.hThread) CloseHandle(pi.hThread);
    // A host program gives no handle to wait on: wait for its file.
    DWORD end = GetTickCount() + 20000;
    while (!HostFileExists(png) && GetTickCount() < end) idle();
    return HostFileExists(png);
}
