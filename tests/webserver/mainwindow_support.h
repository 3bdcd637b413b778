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

// A port of 127.0.0.1 that was free a moment ago.
inline int FreePort()
{
    testhttp::InitWinsock();
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    int len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    closesocket(s);
    return ntohs(a.sin_port);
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

// Writes a state file in the main window's layout (the three tables, the
// port field, the auto-start box) to File, stamped with Program's write
// time. The ".asp" row is renamed so that no COM registration is tried,
// unless KeepAsp is set; ExtraExts are script-extension rows added behind the
// preset ones.
inline void WriteStateFile(const std::string &File, const std::string &Program,
                           const std::string &Port, bool AutoStart, bool KeepAsp,
                           const std::vector<std::pair<std::string, std::string>> &ExtraExts)
{
    auto *vp = new TfrmVPath(nullptr);
    auto *df = new TfrmDftFile(nullptr);
    auto *ex = new TfrmExtend(nullptr);
    auto *edit = new ui::TEdit(df);
    edit->SetParent(df);
    edit->SetBounds(69, 12, 90, 24);
    auto *check = new ui::TCheckBox(df);
    check->SetParent(df);
    check->SetBounds(20, 49, 119, 21);
    edit->SetText(Port);
    check->SetChecked(AutoStart);
    for (int r = 1; r < ex->tovgrid1->RowCount() && !KeepAsp; ++r)
        if (ex->tovgrid1->Cells(0, r) == ".asp")
            ex->tovgrid1->SetCells(0, r, ".aspx");
    for (const auto &row : ExtraExts) {
        int r = ex->tovgrid1->RowCount();
        ex->tovgrid1->SetRowCount(r + 1);
        ex->tovgrid1->SetCells(0, r, row.first);
        ex->tovgrid1->SetCells(1, r, row.second);
    }
    TGUIStatus status(nullptr);
    status.AddControl(vp->tovgrid1, {});
    status.AddControl(df->mmo1, {});
    status.AddControl(ex->tovgrid1, {});
    status.AddControl(edit, {});
    status.AddControl(check, {});
    DeleteFileA((File + ".tmp").c_str());
    status.SaveStatus(File + ".tmp");
    std::vector<std::string> lines = Lines(ReadFile(File + ".tmp"));
    DeleteFileA((File + ".tmp").c_str());
    std::string stamp;
    GetFileTimeString(Program, 0, stamp);
    if (!lines.empty())
        lines[0] = stamp;
    WriteFile(File, JoinLines(lines));
    delete vp;
    delete df;
    delete ex;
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
    auto *vp = new TfrmVPath(nullptr);
    auto *df = new TfrmDftFile(nullptr);
    auto *ex = new TfrmExtend(nullptr);
    auto *edit = new ui::TEdit(df);
    edit->SetParent(df);
    edit->SetBounds(69, 12, 90, 24);
    auto *check = new ui::TCheckBox(df);
    check->SetParent(df);
    check->SetBounds(20, 49, 119, 21);
    // Values the file must replace.
    edit->SetText("not loaded");
    check->SetChecked(false);
    TGUIStatus status(nullptr);
    status.AddControl(vp->tovgrid1, {});
    status.AddControl(df->mmo1, {});
    status.AddControl(ex->tovgrid1, {});
    status.AddControl(edit, {});
    status.AddControl(check, {});
    try {
        status.LoadStatus(File + ".reload");
        result.Loaded = true;
    } catch (const std::exception &) {
    }
    result.Port = edit->Text();
    result.AutoStart = check->Checked();
    for (int r = 1; r < vp->tovgrid1->RowCount(); ++r)
        result.VirtualPaths.push_back(vp->tovgrid1->Cells(0, r) + "|" + vp->tovgrid1->Cells(1, r) + "|" +
                                      vp->tovgrid1->Cells(2, r));
    result.DefaultFiles = df->mmo1->Lines().ToVector();
    DeleteFileA((File + ".again").c_str());
    status.SaveStatus(File + ".again");
    result.SameLines = Lines(ReadFile(File + ".again")) == own;
    DeleteFileA((File + ".reload").c_str());
    DeleteFileA((File + ".again").c_str());
    delete vp;
    delete df;
    delete ex;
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
