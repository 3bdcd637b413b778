// Helpers of the main-window tests: message boxes answered from a helper
// thread, state files written ahead of a window's creation, free ports.
#pragma once
#include "http/http_client_helpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/GUIStatus.h"
#include "core/TvMath.h"
#include "webserver/fmDefaultFile.h"
#include "webserver/fmExtend.h"
#include "webserver/fmVirtualPath.h"

namespace mw {

struct Box {
    std::string Caption;
    std::string Text;
};

inline BOOL CALLBACK CollectStatic(HWND hwnd, LPARAM param)
{
    char cls[64] = {};
    GetClassNameA(hwnd, cls, sizeof cls);
    char text[2048] = {};
    GetWindowTextA(hwnd, text, sizeof text);
    if (lstrcmpiA(cls, "Static") == 0 && text[0]) {
        auto *out = reinterpret_cast<std::string *>(param);
        if (!out->empty())
            *out += "\n";
        *out += text;
    }
    return TRUE;
}

// Answers with OK every message box that processes of the given id show (0:
// this process; AnyProcess: every process, boxes with Caption only) while it
// lives, and keeps what they said.
constexpr DWORD AnyProcess = 0xFFFFFFFF;
class BoxCloser {
public:
    explicit BoxCloser(DWORD pid = 0, const std::string &caption = std::string())
        : FPid(pid ? pid : GetCurrentProcessId()), FCaption(caption)
    {
        FWorker = std::thread([this] {
            auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            std::vector<HWND> answered;
            while (!FStop && std::chrono::steady_clock::now() < end) {
                std::vector<HWND> found = Find();
                for (HWND w : found) {
                    bool seen = false;
                    for (HWND a : answered)
                        seen = seen || a == w;
                    if (seen)
                        continue;
                    Sleep(150);  // let it settle
                    Box b;
                    char caption[512] = {};
                    GetWindowTextA(w, caption, sizeof caption);
                    b.Caption = caption;
                    if (!FCaption.empty() && b.Caption != FCaption)
                        continue;
                    EnumChildWindows(w, CollectStatic, reinterpret_cast<LPARAM>(&b.Text));
                    {
                        std::lock_guard<std::mutex> lock(FLock);
                        FBoxes.push_back(b);
                    }
                    answered.push_back(w);
                    PostMessageA(w, WM_COMMAND, IDOK, 0);
                }
                Sleep(50);
            }
        });
    }
    ~BoxCloser()
    {
        FStop = true;
        FWorker.join();
    }
    std::vector<Box> Boxes()
    {
        std::lock_guard<std::mutex> lock(FLock);
        return FBoxes;
    }

private:
    struct Search {
        DWORD Pid;
        std::vector<HWND> Found;
    };
    static BOOL CALLBACK Each(HWND w, LPARAM p)
    {
        auto *s = reinterpret_cast<Search *>(p);
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        char cls[64] = {};
        GetClassNameA(w, cls, sizeof cls);
        if ((s->Pid == AnyProcess || pid == s->Pid) && strcmp(cls, "#32770") == 0 && IsWindowVisible(w))
            s->Found.push_back(w);
        return TRUE;
    }
    std::vector<HWND> Find()
    {
        Search s{FPid, {}};
        EnumWindows(Each, reinterpret_cast<LPARAM>(&s));
        return s.Found;
    }
    DWORD FPid;
    std::string FCaption;
    std::atomic<bool> FStop{false};
    std::mutex FLock;
    std::vector<Box> FBoxes;
    std::thread FWorker;
};

// How a program a test started ended, and the boxes it showed.
struct RunResult {
    bool Ended = false;
    DWORD ExitCode = 0;
    std::string Output;  // standard output and error, where they are collected
    std::vector<Box> Boxes;
};

// Waits for a started program while its message boxes are answered with OK;
// one that outlasts the time is ended. Closes its handles.
inline void AwaitAnsweringBoxes(PROCESS_INFORMATION &pi, DWORD timeoutMs, RunResult &result)
{
    {
        BoxCloser boxes(pi.dwProcessId);
        result.Ended = WaitForSingleObject(pi.hProcess, timeoutMs) == WAIT_OBJECT_0;
        if (!result.Ended) {
            TerminateProcess(pi.hProcess, 99);
            WaitForSingleObject(pi.hProcess, 5000);
        }
        result.Boxes = boxes.Boxes();
    }
    GetExitCodeProcess(pi.hProcess, &result.ExitCode);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
}

// A port that no socket held a moment ago.
inline int FreePort()
{
    testhttp::InitWinsock();
    // Ports from which the system takes the local ports of outgoing
    // connections (32768 and above here) may be taken by one of the many
    // connections of the tests that run beside this one between this choice
    // and the server's bind: the port comes from below that range, where
    // only servers bind, and is one that no socket holds now.
    static std::atomic<unsigned> next{static_cast<unsigned>(GetCurrentProcessId()) * 7919u + GetTickCount()};
    for (int tries = 0; tries < 500; ++tries) {
        int port = 20000 + static_cast<int>(next++ % 12000);
        SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        a.sin_port = htons(static_cast<u_short>(port));
        bool free = bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        closesocket(s);
        if (free)
            return port;
    }
    return 0;
}

inline std::string ReadFile(const std::string &name)
{
    std::ifstream in(name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void WriteFile(const std::string &name, const std::string &data)
{
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out << data;
}

inline std::vector<std::string> Lines(const std::string &data)
{
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(data);
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

inline std::string JoinLines(const std::vector<std::string> &lines)
{
    std::string s;
    for (const std::string &l : lines)
        s += l + "\r\n";
    return s;
}

// The main window's five state-file registrations, in its order: the
// virtual-path grid, the default-file list, the extension grid, the port
// field and the auto-start box (the last two at the window's places).
struct StateControls {
    StateControls()
    {
        edit->SetParent(df);
        edit->SetBounds(69, 12, 90, 24);
        check->SetParent(df);
        check->SetBounds(20, 49, 119, 21);
        status.AddControl(vp->tovgrid1, {});
        status.AddControl(df->mmo1, {});
        status.AddControl(ex->tovgrid1, {});
        status.AddControl(edit, {});
        status.AddControl(check, {});
    }
    ~StateControls()
    {
        delete vp;
        delete df;
        delete ex;
    }
    StateControls(const StateControls &) = delete;
    StateControls &operator=(const StateControls &) = delete;

    TfrmVPath *vp = new TfrmVPath(nullptr);
    TfrmDftFile *df = new TfrmDftFile(nullptr);
    TfrmExtend *ex = new TfrmExtend(nullptr);
    ui::TEdit *edit = new ui::TEdit(df);
    ui::TCheckBox *check = new ui::TCheckBox(df);
    TGUIStatus status{nullptr};
};

// Writes a state file in the main window's layout (the three tables, the
// port field, the auto-start box) to File, stamped with Program's write
// time. The ".asp" row is renamed so that no COM registration is tried,
// unless KeepAsp is set; ExtraExts are script-extension rows added behind the
// preset ones.
inline void WriteStateFile(const std::string &File, const std::string &Program,
                           const std::string &Port, bool AutoStart, bool KeepAsp,
                           const std::vector<std::pair<std::string, std::string>> &ExtraExts)
{
    StateControls c;
    c.edit->SetText(Port);
    c.check->SetChecked(AutoStart);
    for (int r = 1; r < c.ex->tovgrid1->RowCount() && !KeepAsp; ++r)
        if (c.ex->tovgrid1->Cells(0, r) == ".asp")
            c.ex->tovgrid1->SetCells(0, r, ".aspx");
    for (const auto &row : ExtraExts) {
        int r = c.ex->tovgrid1->RowCount();
        c.ex->tovgrid1->SetRowCount(r + 1);
        c.ex->tovgrid1->SetCells(0, r, row.first);
        c.ex->tovgrid1->SetCells(1, r, row.second);
    }
    DeleteFileA((File + ".tmp").c_str());
    c.status.SaveStatus(File + ".tmp");
    std::vector<std::string> lines = Lines(ReadFile(File + ".tmp"));
    DeleteFileA((File + ".tmp").c_str());
    std::string stamp;
    GetFileTimeString(Program, 0, stamp);
    if (!lines.empty())
        lines[0] = stamp;
    WriteFile(File, JoinLines(lines));
}

inline void WriteStateFile(const std::string &File, const std::string &Program,
                           const std::string &Port, bool AutoStart, bool KeepAsp = false)
{
    WriteStateFile(File, Program, Port, AutoStart, KeepAsp, {});
}

inline void WriteStateFile(const std::string &File, const std::string &Program,
                           const std::string &Port, bool AutoStart,
                           const std::vector<std::pair<std::string, std::string>> &ExtraExts)
{
    WriteStateFile(File, Program, Port, AutoStart, false, ExtraExts);
}

inline std::string ThisProgram()
{
    char buf[MAX_PATH * 2];
    DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
    return std::string(buf, n);
}

// What a state file of the main window's layout gives back when the same five
// registrations load it (the stamp is taken as the program's own), and
// whether saving those controls again writes the same lines.
struct SavedState {
    bool Loaded = false;      // read to its end without a conversion error
    bool SameLines = false;   // written again line for line
    std::string Port;         // the port field
    bool AutoStart = false;   // the auto-start box
    std::vector<std::string> VirtualPaths;  // rows after the header, "a|b|c"
    std::vector<std::string> DefaultFiles;
};

inline SavedState LoadStateFile(const std::string &File)
{
    SavedState result;
    std::vector<std::string> lines = Lines(ReadFile(File));
    if (lines.empty())
        return result;
    std::string stamp;
    GetFileTimeString(ThisProgram(), 0, stamp);
    std::vector<std::string> own = lines;
    own[0] = stamp;
    WriteFile(File + ".reload", JoinLines(own));
    StateControls c;
    // Values the file must replace.
    c.edit->SetText("not loaded");
    c.check->SetChecked(false);
    try {
        c.status.LoadStatus(File + ".reload");
        result.Loaded = true;
    } catch (const std::exception &) {
    }
    result.Port = c.edit->Text();
    result.AutoStart = c.check->Checked();
    for (int r = 1; r < c.vp->tovgrid1->RowCount(); ++r)
        result.VirtualPaths.push_back(c.vp->tovgrid1->Cells(0, r) + "|" + c.vp->tovgrid1->Cells(1, r) + "|" +
                                      c.vp->tovgrid1->Cells(2, r));
    result.DefaultFiles = c.df->mmo1->Lines().ToVector();
    DeleteFileA((File + ".again").c_str());
    c.status.SaveStatus(File + ".again");
    result.SameLines = Lines(ReadFile(File + ".again")) == own;
    DeleteFileA((File + ".reload").c_str());
    DeleteFileA((File + ".again").c_str());
    return result;
}

inline std::string Env(const char *name)
{
    char buf[4096];
    DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
    return n && n < sizeof buf ? std::string(buf, n) : std::string();
}

inline bool FolderExists(const std::string &name)
{
    DWORD a = GetFileAttributesA(name.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace mw
