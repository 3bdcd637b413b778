// The main window driven in-process: creation from a state file, the start
// and stop buttons on a free port of 127.0.0.1, the start failures and their
// message, the state file written at close, the folders and the menus.
#include "tests/webserver/mainwindow_support.h"

#include <cstdlib>
#include <memory>

#include "support/EventLogSpy.h"
#include "support/TestLock.h"
#include "svc/Service.h"
#include "webserver/TovNTService.h"
#include "webserver/SettingsSnapshot.h"
#include "webserver/fmmain.h"
#include "support/Screenshots.h"

namespace {

// The part of the current local day that has passed, in days.
double DayPart()
{
    SYSTEMTIME t;
    GetLocalTime(&t);
    return ((t.wHour * 60 + t.wMinute) * 60 + t.wSecond + t.wMilliseconds / 1000.0) / 86400;
}

// Tests of this program share the state file beside it; they take turns.
class MainWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        FLock.reset(new TestLock("TovMainWindowFormTestLock", 120000));
        StateFile = mw::ThisProgram() + ".stat";
        DeleteFileA(StateFile.c_str());
        tree.File("wwwroot\\index.html", "<html>main window</html>");
        SetAppModuleFileNameOverride(tree.Path("TovWebServer.exe"));
    }
    void TearDown() override
    {
        frm.reset();
        SetAppModuleFileNameOverride("");
        DeleteFileA(StateFile.c_str());
        FLock.reset();
    }

    void State(const std::string &port, bool autoStart)
    {
        mw::WriteStateFile(StateFile, mw::ThisProgram(), port, autoStart);
    }

    // Creates the window; boxes it shows meanwhile are answered and kept.
    void Create()
    {
        mw::BoxCloser boxes;
        frm.reset(new Tfrmmain(nullptr));
        CreateBoxes = boxes.Boxes();
    }

    // Presses the start button on a free port of 127.0.0.1.
    int Start()
    {
        int port = mw::FreePort();
        frm->idhtpsrvr1.Bindings[0].IP = "127.0.0.1";
        frm->txtport->SetText(std::to_string(port));
        SendMessageA(frm->btstart->Handle(), BM_CLICK, 0, 0);
        return port;
    }

    std::vector<mw::Box> PressStart(const std::string &portText)
    {
        mw::BoxCloser boxes;
        frm->idhtpsrvr1.Bindings[0].IP = "127.0.0.1";
        frm->txtport->SetText(portText);
        SendMessageA(frm->btstart->Handle(), BM_CLICK, 0, 0);
        return boxes.Boxes();
    }

    std::unique_ptr<TestLock> FLock;
    std::string StateFile;
    testhttp::TempTree tree{"mainwin"};
    std::unique_ptr<Tfrmmain> frm;
    std::vector<mw::Box> CreateBoxes;
};

TEST_F(MainWindow, CreationAppliesStateFileAndPreparesFolders)
{
    State("8123", false);
    Create();
    EXPECT_TRUE(CreateBoxes.empty());
    EXPECT_EQ(frm->txtport->Text(), "8123");
    EXPECT_FALSE(frm->chkAutoStart->Checked());
    EXPECT_FALSE(frm->idhtpsrvr1.Active());
    EXPECT_TRUE(frm->btstart->Enabled());
    EXPECT_EQ(frm->FDocRoot, tree.Root + "\\wwwroot");
    EXPECT_TRUE(mw::FolderExists(tree.Path("cgi")));
    EXPECT_TRUE(mw::FolderExists(tree.Path("plugin")));
    EXPECT_TRUE(mw::FolderExists("c:\\tmp"));
    EXPECT_FALSE(frm->Visible());  // shown only by the application's Run
    // The loaded tables are the first snapshot.
    PSettingsSnapshot snap = TakeSettingsSnapshot();
    ASSERT_EQ(snap->ScriptExts.size(), static_cast<size_t>(frmExtend->tovgrid1->RowCount() - 1));
    bool renamed = false;
    for (const auto &row : snap->ScriptExts)
        renamed = renamed || row.Ext == ".aspx";
    EXPECT_TRUE(renamed);
    EXPECT_EQ(frm->FMonths.Values("Dec"), "12");
    EXPECT_EQ(frm->FMonths.Count(), 12u);
}

TEST_F(MainWindow, StartServesStopEnds)
{
    State("80", false);
    Create();
    int port = Start();
    ASSERT_TRUE(frm->idhtpsrvr1.Active());
    EXPECT_FALSE(frm->btstart->Enabled());
    EXPECT_TRUE(frm->btnstop->Enabled());
    EXPECT_EQ(mw::Env("SERVER_PORT"), std::to_string(port));
    EXPECT_EQ(mw::Env("SERVER_ADDR"), "127.0.0.1");
    EXPECT_EQ(mw::Env("DOCUMENT_ROOT"), tree.Root + "\\wwwroot");
    EXPECT_EQ(mw::Env("GATEWAY_INTERFACE"), "CGI/1.1");
    EXPECT_EQ(mw::Env("SERVER_PROTOCOL"), "HTTP/1.1");
    EXPECT_EQ(mw::Env("REDIRECT_STATUS"), "200");
    EXPECT_EQ(mw::Env("SERVER_SOFTWARE"), "TovWebServer/1.3");
    testhttp::Reply r = testhttp::Request(port, "GET", "/");
    EXPECT_EQ(r.Status, 200);
    EXPECT_EQ(r.Body, "<html>main window</html>");

    SendMessageA(frm->btnstop->Handle(), BM_CLICK, 0, 0);
    EXPECT_FALSE(frm->idhtpsrvr1.Active());
    EXPECT_TRUE(frm->btstart->Enabled());
    EXPECT_EQ(testhttp::Connect(port), INVALID_SOCKET);
    // A second stop changes nothing; a new start serves again.
    SendMessageA(frm->btnstop->Handle(), BM_CLICK, 0, 0);
    EXPECT_TRUE(frm->btstart->Enabled());
    port = Start();
    EXPECT_EQ(testhttp::Request(port, "GET", "/").Status, 200);
}

// A keyboard user: Enter in the port field presses 启动 while it is enabled,
// and when 启动 disables itself the focus moves on to the next control.
TEST_F(MainWindow, EnterInThePortFieldStartsAndTheFocusLeavesTheDisabledStart)
{
    State("80", false);
    Create();
    frm->Show();
    auto press = [](HWND at, WORD vk) {
        PostMessageA(at, WM_KEYDOWN, vk, 1);
        PostMessageA(at, WM_KEYUP, vk, 0xC0000001);
        ui::Application->ProcessMessages();
    };
    mw::BoxCloser boxes;
    int port = mw::FreePort();
    frm->idhtpsrvr1.Bindings[0].IP = "127.0.0.1";
    frm->txtport->SetText(std::to_string(port));
    frm->txtport->SetFocus();
    ASSERT_EQ(GetFocus(), frm->txtport->Handle());
    press(frm->txtport->Handle(), VK_RETURN);
    ASSERT_TRUE(frm->idhtpsrvr1.Active());
    EXPECT_FALSE(frm->btstart->Enabled());
    EXPECT_EQ(testhttp::Request(port, "GET", "/").Status, 200);
    EXPECT_EQ(frm->ActiveControl(), frm->txtport);
    // While it runs, Enter there does nothing; Esc does not close the window.
    press(frm->txtport->Handle(), VK_RETURN);
    press(frm->txtport->Handle(), VK_ESCAPE);
    EXPECT_TRUE(frm->idhtpsrvr1.Active());
    EXPECT_TRUE(IsWindowVisible(frm->Handle()));
    EXPECT_EQ(frm->ActiveControl(), frm->txtport);

    SendMessageA(frm->btnstop->Handle(), BM_CLICK, 0, 0);
    ASSERT_TRUE(frm->btstart->Enabled());
    // 启动 pressed with the keyboard: the focus goes on to 停止.
    frm->btstart->SetFocus();
    ASSERT_EQ(GetFocus(), frm->btstart->Handle());
    press(frm->btstart->Handle(), VK_RETURN);
    ASSERT_TRUE(frm->idhtpsrvr1.Active());
    // Other windows on the test display may take the input focus from this
    // one; the window's own focus is then kept for its activation.
    EXPECT_EQ(frm->ActiveControl(), frm->btnstop);
    EXPECT_TRUE(GetFocus() == frm->btnstop->Handle() || GetFocus() == nullptr);
    press(frm->btnstop->Handle(), VK_RETURN);
    EXPECT_FALSE(frm->idhtpsrvr1.Active());
    EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(MainWindow, FailedStartShowsMessageAndStaysStopped)
{
    State("80", false);
    Create();
    // Letters only: nothing is bound, SERVER_PORT keeps the design port.
    std::vector<mw::Box> boxes = PressStart("abc");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, PortInUseMessage);
    EXPECT_FALSE(frm->idhtpsrvr1.Active());
    EXPECT_TRUE(frm->btstart->Enabled());
    EXPECT_EQ(mw::Env("SERVER_PORT"), "8080");

    // A port that another socket holds.
    testhttp::InitWinsock();
    SOCKET holder = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    listen(holder, 1);
    int len = sizeof a;
    getsockname(holder, reinterpret_cast<sockaddr *>(&a), &len);
    int held = ntohs(a.sin_port);
    boxes = PressStart(std::to_string(held));
    closesocket(holder);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, PortInUseMessage);
    EXPECT_FALSE(frm->idhtpsrvr1.Active());
    EXPECT_TRUE(frm->btstart->Enabled());
    EXPECT_EQ(mw::Env("SERVER_PORT"), std::to_string(held));
}

// A port outside 1-65535 is refused with the port message; 0 would have
// listened on a port of the system's choice.
TEST_F(MainWindow, PortOutsideTheRangeIsRefused)
{
    State("80", false);
    Create();
    for (const char *port : {"0", "-1", "65536", "99999", "-65535"}) {
        SCOPED_TRACE(port);
        std::vector<mw::Box> boxes = PressStart(port);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].Text, PortInUseMessage);
        EXPECT_FALSE(frm->idhtpsrvr1.Active());
        EXPECT_TRUE(frm->btstart->Enabled());
        EXPECT_EQ(frm->idhtpsrvr1.Bindings[0].Port, 8080);
        EXPECT_EQ(mw::Env("SERVER_PORT"), "8080");
    }
}

TEST_F(MainWindow, InstallRunsStartSilently)
{
    State("80", false);
    Create();
    struct Case {
        const char *Param;  // nullptr: no parameter
        bool Message;
    } cases[] = {
        {nullptr, true}, {"-install", false}, {"/uninstall", false}, {"\\INSTALL", false},
        {"install", true}, {"-silent", true},
    };
    int savedArgc = __argc;
    char **savedArgv = __argv;
    for (const Case &c : cases) {
        char *argv[] = {savedArgv[0], const_cast<char *>(c.Param), nullptr};
        __argc = c.Param ? 2 : 1;
        __argv = argv;
        std::vector<mw::Box> boxes = PressStart("no port");
        __argc = savedArgc;
        __argv = savedArgv;
        EXPECT_EQ(boxes.size(), c.Message ? 1u : 0u) << (c.Param ? c.Param : "(none)");
        EXPECT_FALSE(frm->idhtpsrvr1.Active());
    }
}

TEST_F(MainWindow, ServiceRunLogsTheStartFailureInsteadOfABox)
{
    State("80", false);
    Create();
    svc::ServiceApplication service;  // as in the service path, before its Run
    new TTovService(&service, 0);       // the application frees it
    EventLogSpy log;
    ASSERT_TRUE(log.Patched());
    EXPECT_TRUE(PressStart("abc").empty());
    EXPECT_FALSE(frm->idhtpsrvr1.Active());
    EXPECT_TRUE(frm->btstart->Enabled());
    // The message is one record of the service's source in the event log.
    std::vector<EventRecord> records = log.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Source, "TovHttpSvr");
    EXPECT_EQ(records[0].Type, EVENTLOG_WARNING_TYPE);
    EXPECT_EQ(records[0].Strings, std::vector<std::string>{PortInUseMessage});
    EXPECT_TRUE(records[0].Reported);
}

TEST_F(MainWindow, CloseStopsAndSavesState)
{
    State("80", false);
    Create();
    int port = Start();
    ASSERT_TRUE(frm->idhtpsrvr1.Active());
    frm->txtport->SetText("8765");
    frmVPath->tovgrid1->SetRowCount(4);
    frmVPath->tovgrid1->SetRowCells(3, {"docs", "d:\\docs", "a.example;b.example"});
    frm->Close();
    EXPECT_FALSE(frm->idhtpsrvr1.Active());
    EXPECT_EQ(testhttp::Connect(port), INVALID_SOCKET);
    std::vector<std::string> lines = mw::Lines(mw::ReadFile(StateFile));
    ASSERT_FALSE(lines.empty());
    std::string stamp;
    GetFileTimeString(mw::ThisProgram(), 0, stamp);
    EXPECT_EQ(lines[0], stamp);
    frm.reset();

    // The next window comes up with what was saved.
    Create();
    EXPECT_TRUE(CreateBoxes.empty());
    EXPECT_EQ(frm->txtport->Text(), "8765");
    EXPECT_FALSE(frm->chkAutoStart->Checked());
    ASSERT_EQ(frmVPath->tovgrid1->RowCount(), 4);
    EXPECT_EQ(frmVPath->tovgrid1->Cells(2, 3), "a.example;b.example");
    PSettingsSnapshot snap = TakeSettingsSnapshot();
    ASSERT_EQ(snap->VirtualPaths.size(), 3u);
    EXPECT_EQ(snap->VirtualPaths[2].Folder, "d:\\docs");
}

TEST_F(MainWindow, CloseDuringAnUnfinishedRequestStillSaves)
{
    State("80", false);
    Create();
    int port = Start();
    ASSERT_TRUE(frm->idhtpsrvr1.Active());
    SOCKET s = testhttp::Connect(port);
    ASSERT_NE(s, INVALID_SOCKET);
    ASSERT_TRUE(testhttp::SendAll(s, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"));  // never ends
    frm->txtport->SetText("9001");
    frm->Close();
    closesocket(s);
    EXPECT_FALSE(frm->idhtpsrvr1.Active());
    // The port is in the port field's block: the same registrations load it
    // back and write the file again line for line.
    std::vector<std::string> lines = mw::Lines(mw::ReadFile(StateFile));
    ASSERT_FALSE(lines.empty());
    std::string stamp;
    GetFileTimeString(mw::ThisProgram(), 0, stamp);
    EXPECT_EQ(lines[0], stamp);
    mw::SavedState saved = mw::LoadStateFile(StateFile);
    EXPECT_TRUE(saved.Loaded);
    EXPECT_TRUE(saved.SameLines);
    EXPECT_EQ(saved.Port, "9001");
    EXPECT_FALSE(saved.AutoStart);
    frm.reset();
    Create();
    EXPECT_TRUE(CreateBoxes.empty());
    EXPECT_EQ(frm->txtport->Text(), "9001");
}

TEST_F(MainWindow, BadStateFileIsReportedAndCreationGoesOn)
{
    // The auto-start box's line does not convert: the box stays ticked, so
    // the start is tried with the loaded port text, which is no number.
    State("no number", true);
    std::vector<std::string> lines = mw::Lines(mw::ReadFile(StateFile));
    ASSERT_GT(lines.size(), 2u);
    lines.back() = "maybe";
    mw::WriteFile(StateFile, mw::JoinLines(lines));
    Create();
    ASSERT_EQ(CreateBoxes.size(), 2u);
    EXPECT_NE(CreateBoxes[0].Text.find("maybe"), std::string::npos) << CreateBoxes[0].Text;
    EXPECT_EQ(CreateBoxes[1].Text, PortInUseMessage);
    EXPECT_EQ(frm->txtport->Text(), "no number");
    EXPECT_TRUE(frm->chkAutoStart->Checked());
    EXPECT_FALSE(frm->idhtpsrvr1.Active());
    EXPECT_TRUE(mw::FolderExists(tree.Path("cgi")));
    EXPECT_EQ(frm->FMonths.Count(), 12u);
}

TEST_F(MainWindow, MenusAndHelpItems)
{
    State("80", false);
    Create();
    ASSERT_EQ(frm->mm1->Items()->Count(), 3);
    EXPECT_EQ(frm->N1->Caption(), "设置");
    EXPECT_EQ(frm->N8->Caption(), "插件");
    EXPECT_EQ(frm->N2->Caption(), "帮助");
    EXPECT_EQ(frm->N8->Items(0), frm->N9);
    EXPECT_EQ(frm->N8->Items(1), frm->N10);
    EXPECT_EQ(frm->N10->Caption(), "-");

    frm->N3->Click();
    EXPECT_TRUE(frmVPath->Visible());
    frm->php1->Click();
    EXPECT_TRUE(frmExtend->Visible());
    frm->N7->Click();
    EXPECT_TRUE(frmDftFile->Visible());
    frm->N3->Click();  // already shown: only brought forward
    EXPECT_TRUE(frmVPath->Visible());

    // The part of the day that has passed: a number, between the clock's
    // readings before and after the press.
    std::vector<mw::Box> boxes;
    double before, after;
    {
        mw::BoxCloser closer;
        before = DayPart();
        frm->btn1->Click();
        after = DayPart();
        boxes = closer.Boxes();
    }
    ASSERT_EQ(boxes.size(), 1u);
    std::string text = boxes[0].Text;
    for (char &c : text)
        if (c == ',')
            c = '.';
    ASSERT_FALSE(text.empty());
    char *end = nullptr;
    double part = strtod(text.c_str(), &end);
    ASSERT_EQ(end, text.c_str() + text.size()) << "not a number: " << text;
    EXPECT_GE(part, 0.0);
    EXPECT_LT(part, 1.0);
    const double second = 1.0 / 86400;
    if (after >= before) {  // not across midnight
        EXPECT_GE(part, before - second) << text;
        EXPECT_LE(part, after + second) << text;
    }
    {
        mw::BoxCloser closer;
        frm->N9->Click();
        boxes = closer.Boxes();
    }
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].Text.find("addDefFile,default.htm"), std::string::npos);
}

// The main window captured by itself, with its first menu open over it.
TEST_F(MainWindow, ScreenshotWithAMenuOpen)
{
    State("80", false);
    Create();
    frm->Show();
    ui::Application->ProcessMessages();
    static HWND owner;
    static TShot shot;
    static RECT popupRect;
    static DWORD started;
    owner = frm->Handle();
    shot = TShot();
    started = GetTickCount();
    HMENU bar = GetMenu(owner);
    ASSERT_NE(bar, nullptr);
    // Opened just below the menu bar, where the bar would drop it.
    POINT below = {0, 0};
    ClientToScreen(owner, &below);
    // The menu runs a loop of its own: a thread timer takes the shot from inside it.
    UINT_PTR timer = SetTimer(nullptr, 0, 50, [](HWND, UINT, UINT_PTR, DWORD) {
        HWND popup = OpenPopupMenu();
        if (popup) {
            GetWindowRect(popup, &popupRect);
            shot = CaptureWindow(owner, popup);
        }
        if (popup || GetTickCount() - started > 20000) EndMenu();
    });
    TrackPopupMenu(GetSubMenu(bar, 0), TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RETURNCMD, below.x, below.y, 0,
                   owner, nullptr);
    KillTimer(nullptr, timer);
    ASSERT_GT(shot.Width, 0) << "the menu never opened";
    EXPECT_TRUE(SaveShot(shot, "mainwindow-menu"));

    // The window's own colour beside the menu, the menu's colour and its texts in it.
    POINT at = {0, 0};
    ClientToScreen(owner, &at);
    const int barHeight = GetSystemMetrics(SM_CYMENU);
    RECT menuArea = {popupRect.left - at.x, popupRect.top - at.y + barHeight, popupRect.right - at.x,
                     popupRect.bottom - at.y + barHeight};
    const int menuPixels = (menuArea.right - menuArea.left) * (menuArea.bottom - menuArea.top);
    EXPECT_GT(shot.Count(GetSysColor(COLOR_MENU), menuArea), menuPixels / 3);
    EXPECT_GT(shot.Dark(menuArea), 20);
    RECT beside = {menuArea.right, 0, shot.Width, shot.Height};
    EXPECT_GT(shot.Count(ui::ColorToRGB(frm->Color()), beside),
              (shot.Width - menuArea.right) * shot.Height / 4);
    EXPECT_GE(shot.Colours(), 4);
    // The menu bar's texts above the open menu.
    EXPECT_GT(shot.Dark(RECT{0, 0, shot.Width, barHeight}), 20);
}

}  // namespace
