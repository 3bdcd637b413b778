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

// The value of a "NAME=value" line of a fixture's report; "<none>" when absent.
inline std::string ReportLine(const std::string &body, const std::string &name)
{
    std::string key = "\n" + name + "=";
    std::string text = "\n" + body;
    size_t at = text.find(key);
    if (at == std::string::npos)
        return "<none>";
    at += key.size();
    return text.substr(at, text.find('\n', at) - at);
}

// The window's class name.
inline std::string ClassOf(HWND w)
{
    char cls[64] = {};
    GetClassNameA(w, cls, sizeof cls);
    return cls;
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
