// COM server registration: the entry points of real libraries, the message of
// a library without one (closed from a helper thread), the regsvr32 fallback
// (a stand-in found in the current folder), and the main window's hook over
// the script-extension grid.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/TvMath.h"
#include "svc/Service.h"
#include "support/EventLogSpy.h"
#include "support/TempFolder.h"
#include "ui/Forms.h"
#include "ui/Grids.h"
#include "webserver/PluginSys.h"
#include "webserver/TovNTService.h"
#include "webserver/fmExtend.h"
#include "webserver/fmmain_com.h"
#include "support/TestPaths.h"

namespace {

std::vector<std::string> ReadLines(const std::string &file)
{
    std::vector<std::string> lines;
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// Waits until the log holds at least n lines (the stand-in runs on its own).
std::vector<std::string> WaitLines(const std::string &file, size_t n, DWORD ms = 15000)
{
    DWORD end = GetTickCount() + ms;
    std::vector<std::string> lines = ReadLines(file);
    while (lines.size() < n && GetTickCount() < end) {
        Sleep(50);
        lines = ReadLines(file);
    }
    return lines;
}

// One message box seen and answered by the closer.
struct SeenBox {
    std::string Caption;
    std::string Text;
    int Buttons = 0;
};

// Answers every message box of this process with its OK button, from a
// thread of its own, and keeps what the boxes said.
class BoxCloser {
public:
    BoxCloser()
        : FThread([this] {
              while (!FStop) {
                  EnumWindows(Visit, (LPARAM)this);
                  Sleep(30);
              }
          })
    {
    }
    ~BoxCloser()
    {
        FStop = true;
        FThread.join();
    }
    std::vector<SeenBox> Boxes()
    {
        std::lock_guard<std::mutex> hold(FLock);
        return FBoxes;
    }

private:
    static BOOL CALLBACK Visit(HWND w, LPARAM lp)
    {
        auto *self = (BoxCloser *)lp;
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        char cls[64];
        if (pid != GetCurrentProcessId() || !IsWindowVisible(w) || !GetClassNameA(w, cls, sizeof cls) ||
            std::string(cls) != "#32770")
            return TRUE;
        SeenBox box;
        char text[2048];
        GetWindowTextA(w, text, sizeof text);
        box.Caption = text;
        HWND ok = nullptr;
        for (HWND c = GetWindow(w, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
            GetClassNameA(c, cls, sizeof cls);
            GetWindowTextA(c, text, sizeof text);
            if (_stricmp(cls, "Button") == 0 && IsWindowVisible(c)) {
                ++box.Buttons;
                ok = c;
            } else if (_stricmp(cls, "Static") == 0 && text[0]) {
                box.Text = text;
            }
        }
        {
            std::lock_guard<std::mutex> hold(self->FLock);
            self->FBoxes.push_back(box);
        }
        if (ok) SendMessageA(ok, BM_CLICK, 0, 0);
        else PostMessageA(w, WM_COMMAND, IDOK, 0);
        for (int i = 0; i < 100 && IsWindow(w) && IsWindowVisible(w); ++i) Sleep(20);
        return TRUE;
    }

    std::atomic<bool> FStop{false};
    std::mutex FLock;
    std::vector<SeenBox> FBoxes;
    std::thread FThread;
};

// A temporary folder that is the current folder and holds the regsvr32
// stand-in; the log file of the fixtures lies in it.
class ComTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        GetCurrentDirectoryA(sizeof FOldDir, FOldDir);
        ASSERT_TRUE(CopyFileA((BinFolder() + "com_regsvr_gui.exe").c_str(), (Dir() + "regsvr32.exe").c_str(), FALSE));
        Log = Dir() + "calls.log";
        SetEnvironmentVariableA("COM_FIXTURE_LOG", Log.c_str());
        SetCurrentDirectoryA(Dir().c_str());
        SetAppModuleFileNameOverride(Dir() + "TovWebServer.exe");
    }
    void TearDown() override
    {
        SetAppModuleFileNameOverride("");
        SetCurrentDirectoryA(FOldDir);
    }
    const std::string &Dir() const { return FTemp.Path(); }
    // A copy of a fixture library under a name of the test's choice.
    std::string Library(const char *fixture, const std::string &relative)
    {
        std::string to = Dir() + relative;
        std::string folder = to.substr(0, to.rfind('\\'));
        ForceDirs(folder);
        EXPECT_TRUE(CopyFileA((BinFolder() + fixture).c_str(), to.c_str(), FALSE)) << to;
        return to;
    }

    TempFolder FTemp;
    std::string Log;
    char FOldDir[MAX_PATH] = {};
};

const char *const RegisterMessage = "     没有正确注册或没有找到动态库:";
const char *const UnregisterMessage = "     没有正确删除注册或没有找到动态库:";

}  // namespace

TEST_F(ComTest, RegisterComServerCases)
{
    struct Case {
        const char *Fixture;  // nullptr: no such file
        const char *Name;
        int Mode;
        bool Result;
        std::string Call;      // the entry point's log line start, or the regsvr32 parameters
        const char *Message;   // the box's text start, or nullptr for none
    } cases[] = {
        {"com_server_dll.dll", "okreg.dll", 0, true, "reg", nullptr},
        {"com_server_dll.dll", "okunreg.ocx", 1, true, "unreg", nullptr},
        {"com_server_dll.dll", "fail.dll", 0, false, "reg", nullptr},
        {"com_server_dll.dll", "failun.dll", 1, false, "unreg", nullptr},
        {"com_server_dll.dll", "sfalse.dll", 0, false, "reg", nullptr},
        // A null write or an uncaught C++ exception in the entry point: False, and on.
        {"com_server_dll.dll", "fault.dll", 0, false, "reg", nullptr},
        {"com_server_dll.dll", "faultun.ocx", 1, false, "unreg", nullptr},
        {"com_server_dll.dll", "throw.dll", 0, false, "reg", nullptr},
        {"com_plain_dll.dll", "plain.dll", 0, false, "", RegisterMessage},
        {"com_plain_dll.dll", "plainun.dll", 1, false, "", UnregisterMessage},
        {nullptr, "missing.dll", 0, false, "/s ", nullptr},
        {nullptr, "missingun.dll", 1, false, "/u/s ", nullptr},
        {nullptr, "with blank.dll", 0, false, "/s ", nullptr},
        {"com_server_dll.dll", "badmode.dll", 2, false, "", nullptr},
        {"com_server_dll.dll", "negmode.dll", -1, false, "", nullptr},
        {nullptr, "missingbad.dll", 7, false, "", nullptr},
    };
    BoxCloser closer;
    size_t boxes = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        DeleteFileA(Log.c_str());
        std::string file = c.Fixture ? Library(c.Fixture, c.Name) : Dir() + c.Name;
        EXPECT_EQ(TPluginSys::RegisterComServer(file, c.Mode), c.Result);

        std::vector<std::string> lines = c.Fixture ? ReadLines(Log) : WaitLines(Log, c.Call.empty() ? 0 : 1);
        if (!c.Fixture && c.Call.empty()) {
            Sleep(1500);  // give a wrongly started tool the time to show up
            lines = ReadLines(Log);
        }
        if (c.Call.empty()) {
            EXPECT_TRUE(lines.empty()) << (lines.empty() ? "" : lines[0]);
        } else if (c.Fixture) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].substr(0, c.Call.size() + 1), c.Call + " ");
            EXPECT_NE(lines[0].find(c.Name), std::string::npos) << lines[0];
        } else {
            ASSERT_EQ(lines.size(), 1u);
            // Parameters unquoted, window hidden.
            EXPECT_EQ(lines[0], c.Call + "\"" + file + "\"|" + std::to_string(SW_HIDE));
        }

        std::vector<SeenBox> seen = closer.Boxes();
        if (c.Message) {
            ASSERT_EQ(seen.size(), boxes + 1);
            EXPECT_EQ(seen.back().Text, c.Message + file);
            EXPECT_EQ(seen.back().Buttons, 1);
            ++boxes;
        } else {
            EXPECT_EQ(seen.size(), boxes) << "no message";
        }
        // Whatever happened, a library that loaded stays loaded.
        if (c.Fixture) {
            EXPECT_NE(GetModuleHandleA(file.c_str()), nullptr);
        }
    }
}

TEST_F(ComTest, OverlongNameIsNotCutToAnotherFile)
{
    std::string file = Library("com_server_dll.dll", "long.dll");
    // The same file behind a path of 1024 characters ("x\..\" steps in between).
    std::string name = Dir();
    while (name.size() + 5 + 8 < 1024) name += "x\\..\\";
    name += std::string(1024 - 8 - name.size(), '\\') + "long.dll";
    ASSERT_EQ(name.size(), 1024u);
    EXPECT_FALSE(TPluginSys::RegisterComServer(name, 0));
    std::vector<std::string> lines = WaitLines(Log, 1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(0, 3), "/s ") << "handed to the tool, not loaded";
}

namespace {

struct HookCase {
    const char *Title;
    std::vector<std::vector<std::string>> Rows;  // row 0 is the header
    std::string Folder;                          // relative to the program folder; "-" for none
};

}  // namespace

// The hook's choice of folder, seen through the names handed to regsvr32
// (no library exists, so every name goes to the tool as it was built).
TEST_F(ComTest, HookPicksTheFolderOfTheFirstAspRow)
{
    const HookCase cases[] = {
        {"preset rows",
         {{"扩展名", "解释程序"}, {".php", "ext/php5.3.28/php-cgi.exe"}, {".asp", "ext/asp/AHTML.exe"},
          {".asa", "ext/asp/AHTML.exe"}},
         "ext\\asp\\"},
        {"no asp row", {{"扩展名", "解释程序"}, {".php", "ext/php/php-cgi.exe"}, {".asa", "ext/asp/AHTML.exe"}}, "-"},
        {"header only", {{".asp", "ext/head/x.exe"}}, "-"},
        {"capitals match", {{"h", "h"}, {".ASP", "ext/caps/AHTML.exe"}}, "ext\\caps\\"},
        {"blank in front does not", {{"h", "h"}, {" .asp", "ext/blank/a.exe"}, {".Asp", "ext/second/a.exe"}},
         "ext\\second\\"},
        {"trailing blank does not", {{"h", "h"}, {".asp ", "ext/trail/a.exe"}}, "-"},
        {"first of two", {{"h", "h"}, {".asp", "ext/one/a.exe"}, {".asp", "ext/two/a.exe"}}, "ext\\one\\"},
        {"empty cell", {{"h", "h"}, {".asp", ""}}, ""},
        {"arguments after the program", {{"h", "h"}, {".asp", "ext/args/AHTML.exe -f %s -q"}}, "ext\\args\\"},
        {"backslashes", {{"h", "h"}, {".asp", "ext\\back\\AHTML.exe"}}, "ext\\back\\"},
        // The second byte of 圽 is the code of "\\"; it does not end the folder.
        {"double-byte name", {{"h", "h"}, {".asp", "ext/网站/AHTML圽.exe"}}, "ext\\网站\\"},
    };
    for (const HookCase &c : cases) {
        SCOPED_TRACE(c.Title);
        DeleteFileA(Log.c_str());
        ui::TStringGrid grid(nullptr);
        grid.SetColCount(2);
        grid.SetRowCount((int)c.Rows.size());
        for (size_t r = 0; r < c.Rows.size(); ++r) grid.SetRowCells((int)r, c.Rows[r]);
        RegisterAspComServers(grid);
        if (c.Folder == "-") {
            Sleep(1500);
            EXPECT_TRUE(ReadLines(Log).empty());
            continue;
        }
        std::vector<std::string> lines = WaitLines(Log, 3);
        std::string d = Dir() + c.Folder;
        std::vector<std::string> want = {"/s \"" + d + "\\setacl.ocx\"|0", "/s \"" + d + "\\slasp3.dll\"|0",
                                         "/s \"" + d + "\\sldispatch.dll\"|0"};
        // The tool runs are not waited for, so their lines may come in any order.
        std::sort(lines.begin(), lines.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(lines, want);
    }
}

TEST_F(ComTest, HookAbsoluteInterpreterPath)
{
    TempFolder other;
    ui::TStringGrid grid(nullptr);
    grid.SetColCount(2);
    grid.SetRowCount(2);
    grid.SetRowCells(1, {".asp", other.Path() + "AHTML.exe"});
    RegisterAspComServers(grid);
    std::vector<std::string> lines = WaitLines(Log, 3);
    ASSERT_EQ(lines.size(), 3u);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines[0], "/s \"" + other.Path() + "\\setacl.ocx\"|0");
}

// The preset table of the extension window, with real libraries: two servers
// and one library without entry points in between; its message names it with
// the doubled backslash, and the third library still follows after OK.
TEST_F(ComTest, HookOnTheExtensionWindowRegistersAllThree)
{
    Library("com_server_dll.dll", "ext\\asp\\setacl.ocx");
    Library("com_plain_dll.dll", "ext\\asp\\slasp3.dll");
    Library("com_server_dll.dll", "ext\\asp\\sldispatch.dll");
    frmExtend = new TfrmExtend(ui::Application);
    {
        BoxCloser closer;
        RegisterAspComServers();
        std::vector<std::string> lines = ReadLines(Log);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].substr(0, 8), "reg com ") << "COM is initialised for the entry points";
        EXPECT_NE(lines[0].find("setacl.ocx"), std::string::npos);
        EXPECT_NE(lines[1].find("sldispatch.dll"), std::string::npos);
        std::vector<SeenBox> boxes = closer.Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].Text, std::string(RegisterMessage) + Dir() + "ext\\asp\\\\slasp3.dll");
    }
    for (const char *n : {"setacl.ocx", "slasp3.dll", "sldispatch.dll"})
        EXPECT_NE(GetModuleHandleA((Dir() + "ext\\asp\\" + n).c_str()), nullptr) << n;
    delete frmExtend;
    frmExtend = nullptr;
    // Without the window nothing happens.
    DeleteFileA(Log.c_str());
    RegisterAspComServers();
    EXPECT_TRUE(ReadLines(Log).empty());
}

// In a service run nobody can answer a box: the message goes to the event log
// and the start goes on.
TEST_F(ComTest, ServiceRunShowsNoBox)
{
    std::string file = Library("com_plain_dll.dll", "svcplain.dll");
    svc::ServiceApplication app;
    new TTovService(&app, 0);  // the application frees it
    EventLogSpy log;
    ASSERT_TRUE(log.Patched());
    BoxCloser closer;
    EXPECT_FALSE(TPluginSys::RegisterComServer(file, 0));
    Sleep(300);
    EXPECT_TRUE(closer.Boxes().empty());
    EXPECT_NE(GetModuleHandleA(file.c_str()), nullptr);
    // The box's text is one warning of the service's source in the event log.
    std::vector<EventRecord> records = log.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Source, "TovHttpSvr");
    EXPECT_EQ(records[0].Type, EVENTLOG_WARNING_TYPE);
    EXPECT_EQ(records[0].Strings, std::vector<std::string>{"     没有正确注册或没有找到动态库:" + file});
    EXPECT_TRUE(records[0].Reported);
}
