// The web server program itself, build\dist\TovWebServer.exe, run as a
// windowed process of its own from a copy of build\dist in a temporary
// folder, and driven from outside with messages to its controls (another
// process cannot reach its menus).
#pragma once
#include "tests/webserver/mainwindow_support.h"

#include <tlhelp32.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/DistCopy.h"
#include "support/TestLock.h"
#include "support/TestPaths.h"
#include "support/TestText.h"

namespace real {

// Two folder names for the same folder (letter case and a closing "\" aside).
inline bool SameFolder(std::string a, std::string b)
{
    while (!a.empty() && a.back() == '\\')
        a.pop_back();
    while (!b.empty() && b.back() == '\\')
        b.pop_back();
    return lstrcmpiA(a.c_str(), b.c_str()) == 0;
}

inline std::string TextOf(HWND w)
{
    char text[4096] = {};
    // A window that hangs gives no text rather than stopping the test.
    SendMessageTimeoutA(w, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 10000,
                        nullptr);
    return text;
}

// A top-level window of the process whose caption starts with the given
// text, shown or hidden.
inline HWND TopWindow(DWORD pid, const std::string &caption, bool shownOnly)
{
    struct Search {
        DWORD Pid;
        const std::string &Caption;
        bool Shown;
        HWND Found;
    } s{pid, caption, shownOnly, nullptr};
    EnumWindows(
        [](HWND w, LPARAM p) -> BOOL {
            auto *s = reinterpret_cast<Search *>(p);
            DWORD owner = 0;
            GetWindowThreadProcessId(w, &owner);
            if (owner != s->Pid || (s->Shown && !IsWindowVisible(w)))
                return TRUE;
            char text[512] = {};
            GetWindowTextA(w, text, sizeof text);
            if (std::string(text).compare(0, s->Caption.size(), s->Caption) == 0) {
                s->Found = w;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&s));
    return s.Found;
}

// A child control of a window: the first of the class whose text is given
// (any text when text is null).
inline HWND Child(HWND parent, const std::string &cls, const char *text)
{
    struct Search {
        const std::string &Class;
        const char *Text;
        HWND Found;
    } s{cls, text, nullptr};
    EnumChildWindows(
        parent,
        [](HWND w, LPARAM p) -> BOOL {
            auto *s = reinterpret_cast<Search *>(p);
            if (lstrcmpiA(ClassOf(w).c_str(), s->Class.c_str()) != 0)
                return TRUE;
            char t[512] = {};
            GetWindowTextA(w, t, sizeof t);
            if (s->Text && s->Text != std::string(t))
                return TRUE;
            s->Found = w;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&s));
    return s.Found;
}

// The processes still running whose parent is the process pid: "id name" each.
inline std::vector<std::string> ChildrenOf(DWORD pid)
{
    std::vector<std::string> found;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE)
        return found;
    PROCESSENTRY32 pe = {};
    pe.dwSize = sizeof pe;
    for (BOOL more = Process32First(snap, &pe); more; more = Process32Next(snap, &pe))
        if (pe.th32ParentProcessID == pid && pe.th32ProcessID != pid)
            found.push_back(std::to_string(pe.th32ProcessID) + " " + pe.szExeFile);
    CloseHandle(snap);
    return found;
}

// Ends the processes whose parent is the process pid.
inline void EndChildrenOf(DWORD pid)
{
    for (const std::string &child : ChildrenOf(pid)) {
        HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, std::stoul(child));
        if (h) {
            TerminateProcess(h, 1);
            CloseHandle(h);
        }
    }
}

// A copy of build\dist in a folder of its own, and the program started from it.
// A folder name puts the copy into a folder of that name inside it.
class RealServer {
public:
    explicit RealServer(const std::string &folder = "") : FTree("realsrv")
    {
        if (!folder.empty()) {
            FTree.Dir(folder);
            FSub = folder + "\\";
        }
        Dir = FSub.empty() ? FTree.Root : FTree.Path(folder);
        Exe = Path("TovWebServer.exe");
        Copied = CopyTree(DistDir(), Dir) && HostFileExists(Exe);
    }
    ~RealServer()
    {
        if (Running()) {
            TerminateProcess(FPi.hProcess, 99);
            WaitForSingleObject(FPi.hProcess, 10000);
        }
        Forget();
    }
    RealServer(const RealServer &) = delete;
    RealServer &operator=(const RealServer &) = delete;

    // Full path of a name inside the copy.
    std::string Path(const std::string &rel) const { return FTree.Path(FSub + rel); }
    void File(const std::string &rel, const std::string &content) const { FTree.File(FSub + rel, content); }
    bool CopyIn(const std::string &from, const std::string &rel) const
    {
        return CopyFileA(from.c_str(), Path(rel).c_str(), FALSE) != FALSE;
    }
    std::string StateFile() const { return Exe + ".stat"; }

    // A state file that the copy takes as its own: the given port and
    // auto-start box, the default tables with extra script-extension rows
    // (extension, command template) otherwise.
    void WriteState(int port, bool autoStart,
                    const std::vector<std::pair<std::string, std::string>> &extraExts = {})
    {
        Port = port;
        mw::WriteStateFile(StateFile(), Exe, std::to_string(port), autoStart, extraExts);
    }

    // Starts the copy with the copy's folder as the current folder and waits
    // up to ms for its main window to be shown.
    bool Start(DWORD ms = 60000)
    {
        if (!Copied || !FLock.Held() || Running())
            return false;
        Forget();
        STARTUPINFOA si = {};
        si.cb = sizeof si;
        std::string cmd = "\"" + Exe + "\"";
        // Detached, as a program started from the desktop: no console to hand down.
        if (!CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                            Dir.c_str(), &si, &FPi)) {
            FPi = PROCESS_INFORMATION{};
            return false;
        }
        FBoxes.reset(new mw::BoxCloser(FPi.dwProcessId));
        Main = nullptr;
        WaitFor(
            [&] {
                Main = TopWindow(FPi.dwProcessId, "Orvelle网站服务器 ", true);
                return Main != nullptr || !Running();
            },
            ms);
        if (!Main) {
            DWORD code = 0;
            GetExitCodeProcess(FPi.hProcess, &code);
            std::string boxes;
            for (const mw::Box &b : Boxes())
                boxes += " [" + b.Caption + ": " + b.Text + "]";
            fprintf(stderr, "The copy showed no main window: %s%s\n",
                    Running() ? "still running" : ("ended with code " + std::to_string(code)).c_str(),
                    boxes.c_str());
        }
        return Main != nullptr;
    }

    bool Running() const { return FPi.hProcess && WaitForSingleObject(FPi.hProcess, 0) == WAIT_TIMEOUT; }
    DWORD Pid() const { return FPi.dwProcessId; }

    // Closes the main window as the user does and waits up to ms for the
    // program's end; true when it ended with exit code 0.
    bool Close(DWORD ms = 30000)
    {
        if (!Running() || !Main)
            return false;
        PostMessageA(Main, WM_CLOSE, 0, 0);
        if (WaitForSingleObject(FPi.hProcess, ms) != WAIT_OBJECT_0)
            return false;
        DWORD code = 1;
        GetExitCodeProcess(FPi.hProcess, &code);
        return code == 0;
    }

    // Message boxes the program has shown (each answered with OK).
    std::vector<mw::Box> Boxes() const { return FBoxes ? FBoxes->Boxes() : std::vector<mw::Box>(); }

    // Controls of the main window.
    HWND PortField() const { return Child(Main, "Edit", nullptr); }
    HWND Button(const std::string &text) const { return Child(Main, "Button", text.c_str()); }
    // The default-document list of its (hidden) settings window.
    HWND DefaultFileList() const
    {
        HWND form = TopWindow(FPi.dwProcessId, "设置默认文件", false);
        return form ? Child(form, "Edit", nullptr) : nullptr;
    }

    // Clicks a button as the user does; false when the program did not take it.
    static bool Click(HWND button)
    {
        DWORD_PTR r = 0;
        return button && SendMessageTimeoutA(button, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 10000, &r) != 0;
    }
    // Replaces an edit's text; false when the program did not take it.
    static bool SetText(HWND edit, const std::string &text)
    {
        DWORD_PTR r = 0;
        return edit && SendMessageTimeoutA(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()),
                                           SMTO_ABORTIFHUNG, 10000, &r) != 0;
    }
    // Types text at the start of an edit, key by key ("\r" for Enter).
    static bool TypeAtStart(HWND edit, const std::string &text)
    {
        DWORD_PTR r = 0;
        if (!edit || !SendMessageTimeoutA(edit, EM_SETSEL, 0, 0, SMTO_ABORTIFHUNG, 10000, &r))
            return false;
        for (unsigned char c : text)
            if (!SendMessageTimeoutA(edit, WM_CHAR, c, 1, SMTO_ABORTIFHUNG, 10000, &r))
                return false;
        return true;
    }

    // A GET of target on the port of the last state file written.
    testhttp::Reply Get(const std::string &target) const { return testhttp::Request(Port, "GET", target); }

    // Waits up to ms until the port of 127.0.0.1 takes connections.
    static bool WaitForPort(int port, DWORD ms = 30000)
    {
        return WaitFor(
            [&] {
                SOCKET s = testhttp::Connect(port);
                if (s == INVALID_SOCKET)
                    return false;
                closesocket(s);
                return true;
            },
            ms);
    }

    std::string Dir;  // the copy's folder, without a closing "\"
    std::string Exe;  // the copy's TovWebServer.exe
    bool Copied = false;
    HWND Main = nullptr;
    int Port = 0;  // of the last state file written

private:
    void Forget()
    {
        FBoxes.reset();
        if (FPi.hProcess)
            CloseHandle(FPi.hProcess);
        if (FPi.hThread)
            CloseHandle(FPi.hThread);
        FPi = PROCESS_INFORMATION{};
    }

    EntryLock FLock;  // taken first, released last
    testhttp::TempTree FTree;
    std::string FSub;  // the copy's folder inside FTree with its closing "\\", or empty
    PROCESS_INFORMATION FPi{};
    std::unique_ptr<mw::BoxCloser> FBoxes;
};

}  // namespace real
