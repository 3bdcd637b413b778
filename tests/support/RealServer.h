// The built program build\dist\TovWebServer.exe, copied into a temporary
// folder and started as a process of its own (a windowed parent, as the user
// runs it), with a state file that makes it listen on a free port.
#pragma once
#include "tests/webserver/mainwindow_support.h"

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "support/TestPaths.h"
#include "support/TestText.h"

namespace real {

// Runs of the window path take turns: they share the single-instance mutex.
class EntryLock {
public:
    EntryLock() : FMutex(CreateMutexA(nullptr, FALSE, "TovMainEntryTestLock"))
    {
        WaitForSingleObject(FMutex, 170000);
    }
    ~EntryLock()
    {
        ReleaseMutex(FMutex);
        CloseHandle(FMutex);
    }
    EntryLock(const EntryLock &) = delete;
    EntryLock &operator=(const EntryLock &) = delete;

private:
    HANDLE FMutex;
};

// build\dist\TovWebServer.exe
inline std::string DistProgram()
{
    std::string dir = BinDir();
    dir = dir.substr(0, dir.rfind('\\'));  // build\tests
    dir = dir.substr(0, dir.rfind('\\'));  // build
    return dir + "\\dist\\TovWebServer.exe";
}

class RealServer {
public:
    // Script-extension rows (extension, command template) are added to the
    // preset table in the state file.
    explicit RealServer(const std::vector<std::pair<std::string, std::string>> &ExtraExts = {})
    {
        Exe = tree.Path("TovWebServer.exe");
        tree.Dir("wwwroot");
        EXPECT_TRUE(CopyFileA(DistProgram().c_str(), Exe.c_str(), FALSE)) << DistProgram();
        Port = mw::FreePort();
        mw::WriteStateFile(StateFile(), Exe, std::to_string(Port), true, ExtraExts);
    }
    ~RealServer() { Kill(); }
    RealServer(const RealServer &) = delete;
    RealServer &operator=(const RealServer &) = delete;

    std::string StateFile() const { return Exe + ".stat"; }

    // Starts the program and waits until it answers on its port and shows
    // its main window.
    bool Start(DWORD timeoutMs = 60000)
    {
        STARTUPINFOA si = {};
        si.cb = sizeof si;
        std::string cmd = "\"" + Exe + "\"";
        // Detached, as a program started from the desktop: no console to hand down.
        if (!CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                            tree.Root.c_str(), &si, &Process))
            return false;
        return WaitFor(
            [this] {
                if (!MainWindow())
                    return false;
                SOCKET s = testhttp::Connect(Port);
                if (s == INVALID_SOCKET)
                    return false;
                closesocket(s);
                return true;
            },
            timeoutMs);
    }

    // The shown main window of the process.
    HWND MainWindow() const
    {
        struct Search {
            DWORD Pid;
            HWND Found;
        } s{Process.dwProcessId, nullptr};
        EnumWindows(
            [](HWND w, LPARAM p) -> BOOL {
                auto *s = reinterpret_cast<Search *>(p);
                DWORD pid = 0;
                GetWindowThreadProcessId(w, &pid);
                char caption[256] = {};
                GetWindowTextA(w, caption, sizeof caption);
                if (pid == s->Pid && IsWindowVisible(w) &&
                    std::string(caption).rfind("Orvelle网站服务器", 0) == 0) {
                    s->Found = w;
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&s));
        return s.Found;
    }

    // Closes the main window as the user does; true when the program has
    // ended within timeoutMs.
    bool Close(DWORD timeoutMs)
    {
        HWND w = MainWindow();
        if (!w)
            return false;
        PostMessageA(w, WM_CLOSE, 0, 0);
        return WaitForSingleObject(Process.hProcess, timeoutMs) == WAIT_OBJECT_0;
    }

    void Kill()
    {
        if (!Process.hProcess)
            return;
        if (WaitForSingleObject(Process.hProcess, 0) == WAIT_TIMEOUT) {
            TerminateProcess(Process.hProcess, 99);
            WaitForSingleObject(Process.hProcess, 5000);
        }
        CloseHandle(Process.hProcess);
        CloseHandle(Process.hThread);
        Process = PROCESS_INFORMATION();
    }

    testhttp::Reply Get(const std::string &target)
    {
        return testhttp::Request(Port, "GET", target);
    }

    EntryLock entry;
    testhttp::TempTree tree{"realsrv"};
    std::string Exe;
    int Port = 0;
    PROCESS_INFORMATION Process = {};
};

}  // namespace real
