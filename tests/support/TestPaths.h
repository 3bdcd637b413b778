// Where the test programs, their fixtures and the screenshots lie.
#pragma once
#include <windows.h>

#include <string>

// build\tests\bin, without a closing "\".
inline std::string BinDir()
{
    char buf[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
    std::string s(buf, n);
    return s.substr(0, s.rfind('\\'));
}

// build\tests\bin\, with its closing "\".
inline std::string BinFolder() { return BinDir() + "\\"; }

// A fixture program beside the tests.
inline std::string FixtureExe(const std::string &name) { return BinDir() + "\\" + name + ".exe"; }

inline bool HostFileExists(const std::string &winPath)
{
    return GetFileAttributesA(winPath.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// build\screenshots, made when missing.
inline std::string ShotFolder()
{
    std::string dir = BinDir();
    dir = dir.substr(0, dir.rfind('\\'));  // build\tests
    dir = dir.substr(0, dir.rfind('\\'));  // build
    dir += "\\screenshots";
    CreateDirectoryA(dir.c_str(), nullptr);
    return dir;
}

// The Linux path of a file on Wine's Z: drive, for host programs such as xwd.
inline std::string HostPath(std::string winPath)
{
    if (winPath.size() > 2 && (winPath[0] == 'Z' || winPath[0] == 'z') && winPath[1] == ':')
        winPath.erase(0, 2);
    for (char &c : winPath)
        if (c == '\\')
            c = '/';
    return winPath;
}
