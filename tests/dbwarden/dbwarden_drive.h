// Runs a copy of DbWarden.exe in a folder of its own, with its standard output
// piped, and drives its window from outside with messages, as a user would.
#pragma once
#include <windows.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "core/TovPipe.h"
#include "support/TestText.h"

namespace dbw {

// Lower case, with "/" made a backslash: paths compared as the system does.
inline std::string Lower(std::string s)
{
    for (char &c : s) c = (char)tolower((unsigned char)c);
    std::replace(s.begin(), s.end(), '/', '\\');
    return s;
}

// The value of "key=" in a stand-in's report.
inline std::string Field(const std::vector<std::string> &lines, const std::string &key)
{
    for (const std::string &l : lines)
        if (l.rfind(key + "=", 0) == 0) return l.substr(key.size() + 1);
    return "<no " + key + ">";
}

inline std::string BinDir()
{
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string s = path;
    return s.substr(0, s.rfind('\\'));
}

inline void WriteFileText(const std::string &name, const std::string &text)
{
    std::ofstream f(name, std::ios::binary);
    f << text;
}

inline bool Exists(const std::string &name)
{
    return GetFileAttributesA(name.c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline std::string ReadFileText(const std::string &name)
{
    std::ifstream f(name, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Lines of a text split at CR LF (the last one without a line end counts).
inline std::vector<std::string> CrLfLines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t p = text.find("\r\n", start);
        if (p == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, p - start));
        start = p + 2;
    }
    return lines;
}

// Removes a folder tree.
inline void RemoveTree(const std::string &dir)
{
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::string n = fd.cFileName;
            if (n == "." || n == "..") continue;
            std::string p = dir + "\\" + n;
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) RemoveTree(p);
            else DeleteFileA(p.c_str());
        } while (FindNextFileA(h, &fd));
        FindClose(h);
    }
    RemoveDirectoryA(dir.c_str());
}

// A fresh folder in the temporary folder with a copy of DbWarden.exe.
class Folder {
public:
    Folder()
    {
        char tmp[MAX_PATH];
        GetTempPathA(sizeof tmp, tmp);
        static int n = 0;
        Dir = std::string(tmp) + "dbw_" + std::to_string(GetCurrentProcessId()) + "_" +
              std::to_string(GetTickCount()) + "_" + std::to_string(++n);
        CreateDirectoryA(Dir.c_str(), nullptr);
        Exe = Dir + "\\DbWarden.exe";
        CopyFileA((BinDir() + "\\..\\..\\dist\\plugin\\DbWarden.exe").c_str(), Exe.c_str(), FALSE);
    }
    ~Folder() { RemoveTree(Dir); }
    // Puts the mysqld stand-in at sub\bin\mysqld.exe (sub may be empty).
    void AddMysqld(const std::string &sub)
    {
        std::string d = sub.empty() ? Dir : Dir + "\\" + sub;
        CreateDirectoryA(d.c_str(), nullptr);
        CreateDirectoryA((d + "\\bin").c_str(), nullptr);
        CopyFileA((BinDir() + "\\db_mysqld.exe").c_str(), (d + "\\bin\\mysqld.exe").c_str(), FALSE);
    }
    std::string StateFile() const { return Exe + ".stat"; }
    std::string Dir;
    std::string Exe;
};

// Child controls of the window in their tab order.
enum Ctl { btn1, txtpasswd, btnChagePasswd, btnSQLDir, txtSQLDir, btnStart, btnStop, btnInstall,
           btnUninstall, txtVPath, txtOldPasswd, mmo1, CtlCount };

inline std::string TextOf(HWND w)
{
    DWORD_PTR len = 0;
    SendMessageTimeoutA(w, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 30000, &len);
    std::string s(len + 1, '\0');
    DWORD_PTR got = 0;
    SendMessageTimeoutA(w, WM_GETTEXT, s.size(), (LPARAM)&s[0], SMTO_ABORTIFHUNG, 30000, &got);
    s.resize(got);
    return s;
}

// Shown top-level windows of a process with the given class ("" for any).
inline std::vector<HWND> WindowsOf(DWORD pid, const std::string &cls)
{
    struct Q {
        DWORD pid;
        std::string cls;
        std::vector<HWND> found;
    } q{pid, cls, {}};
    EnumWindows(
        [](HWND w, LPARAM lp) -> BOOL {
            auto *q = (Q *)lp;
            DWORD p = 0;
            GetWindowThreadProcessId(w, &p);
            if (p == q->pid && IsWindowVisible(w) && (q->cls.empty() || ClassOf(w) == q->cls)) q->found.push_back(w);
            return TRUE;
        },
        (LPARAM)&q);
    return q.found;
}

// How the program's standard output is given to it.
enum class StdOut { Piped, None, Broken };

// One run (session) of DbWarden.exe. Piped: through a runner, read at the close;
// None: no standard output at all; Broken: a pipe whose reader is gone.
class Session {
public:
    // Waits for the window unless told not to (then call FindWindow later).
    explicit Session(const Folder &folder, StdOut out = StdOut::Piped, bool wait = true) : FFolder(folder)
    {
        std::string cmd = "\"" + folder.Exe + "\"";
        if (out == StdOut::Piped) {
            FPipe.reset(new TTovPipe(nullptr));
            FPipe->RunProcess(cmd, false, "", folder.Dir);
            FInfo = FPipe->ProcessInfo();
        } else {
            STARTUPINFOA si{};
            si.cb = sizeof si;
            si.dwFlags = STARTF_USESTDHANDLES;
            HANDLE r = nullptr, w = nullptr;
            SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
            if (out == StdOut::Broken && CreatePipe(&r, &w, &sa, 0)) {
                CloseHandle(r);
                si.hStdOutput = w;
            }
            cmd += '\0';
            CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, w != nullptr, 0, nullptr, folder.Dir.c_str(), &si,
                           &FInfo);
            if (w) CloseHandle(w);
        }
        if (wait) FindWindow();
    }
    // Waits for the shown window and takes its child controls.
    void FindWindow()
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!Main && std::chrono::steady_clock::now() < end) {
            for (HWND w : WindowsOf(FInfo.dwProcessId, ""))
                if (TextOf(w) == "DbWarden Config") Main = w;
            if (!Main) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        for (HWND c = Main ? GetWindow(Main, GW_CHILD) : nullptr; c; c = GetWindow(c, GW_HWNDNEXT)) Controls.push_back(c);
    }
    ~Session()
    {
        if (!FFinished && FInfo.hProcess) TerminateProcess(FInfo.hProcess, 1);
        if (!FPipe && FInfo.hProcess) {
            CloseHandle(FInfo.hProcess);
            CloseHandle(FInfo.hThread);
        }
    }
    bool Started() const { return Main && Controls.size() == CtlCount; }
    HWND operator[](Ctl c) const { return c < (int)Controls.size() ? Controls[c] : nullptr; }
    std::string Text(Ctl c) const { return TextOf((*this)[c]); }
    void SetText(Ctl c, const std::string &s) const
    {
        DWORD_PTR r;
        SendMessageTimeoutA((*this)[c], WM_SETTEXT, 0, (LPARAM)s.c_str(), SMTO_ABORTIFHUNG, 30000, &r);
    }
    // Presses a button; returns when its handler (and the command it runs) is done.
    void Click(Ctl c) const
    {
        DWORD_PTR r;
        SendMessageTimeoutA((*this)[c], BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 60000, &r);
    }
    // The memo's text lines.
    std::vector<std::string> Log() const { return CrLfLines(Text(mmo1)); }
    // Waits for a message box of the program; empty when none came.
    HWND WaitForMessageBox(int seconds = 20) const
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            std::vector<HWND> boxes = WindowsOf(FInfo.dwProcessId, "#32770");
            if (!boxes.empty()) return boxes[0];
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return nullptr;
    }
    // Closes the window and waits for the end; true when the program ended by itself.
    bool Close()
    {
        PostMessageA(Main, WM_CLOSE, 0, 0);
        FFinished = WaitForSingleObject(FInfo.hProcess, 30000) == WAIT_OBJECT_0;
        if (FFinished && FPipe) FPipe->ReadOutput(Output);
        return FFinished;
    }
    DWORD Pid() const { return FInfo.dwProcessId; }

    HWND Main = nullptr;
    std::vector<HWND> Controls;
    std::string Output;  // what it wrote on a piped standard output

private:
    const Folder &FFolder;
    std::unique_ptr<TTovPipe> FPipe;
    PROCESS_INFORMATION FInfo{};
    bool FFinished = false;
};

}  // namespace dbw
