// Small helpers the tests share.
#pragma once
#include <windows.h>

#include <cstdio>
#include <functional>
#include <string>

// Upper-case hex of every byte.
inline std::string Hex(const std::string &s)
{
    std::string h;
    char b[3];
    for (unsigned char c : s) {
        snprintf(b, sizeof b, "%02X", c);
        h += b;
    }
    return h;
}

// Polls pred every 50 ms until it holds or ms have passed.
inline bool WaitFor(const std::function<bool()> &pred, DWORD ms)
{
    DWORD start = GetTickCount();
    while (!pred()) {
        if (GetTickCount() - start > ms)
            return false;
        Sleep(50);
    }
    return true;
}
