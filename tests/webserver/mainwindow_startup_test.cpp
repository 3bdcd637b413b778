// Program start-up: the install switches, the service identity and the
// service object, the single-instance mutex, and the install and uninstall
// runs of a copy of the entry program through the service control manager.
#include "tests/webserver/mainwindow_support.h"

#include <algorithm>
#include <functional>

#include "svc/Service.h"
#include "webserver/TovNTService.h"
#include "webserver/fmmain.h"
#include "support/TestLock.h"
#include "support/TestPaths.h"
#include "support/TestText.h"
#include "support/UserName.h"

namespace {

struct ChildSearch {
    DWORD Pid;
    std::string Text;
    HWND Found;
};

BOOL CALLBACK ChildWithText(HWND w, LPARAM p)
{
    auto *s = reinterpret_cast<ChildSearch *>(p);
    char text[256] = {};
    GetWindowTextA(w, text, sizeof text);
    if (s->Text == text) {
        s->Found = w;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK TopWindowWithChild(HWND w, LPARAM p)
{
    auto *s = reinterpret_cast<ChildSearch *>(p);
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    if (pid != s->Pid || !IsWindowVisible(w))
        return TRUE;
    EnumChildWindows(w, ChildWithText, p);
    return s->Found ? FALSE : TRUE;
}

// A control of a shown window of the process, found by its text.
HWND FindControl(DWORD pid, const std::string &text)
{
    ChildSearch s{pid, text, nullptr};
    EnumWindows(TopWindowWithChild, reinterpret_cast<LPARAM>(&s));
    return s.Found;
}

void ClickButton(HWND button)
{
    PostMessageA(GetParent(button), WM_COMMAND,
                 MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

using testsupport::UserName;

bool ServiceExists()
{
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager)
        return false;
    SC_HANDLE service = OpenServiceA(manager, "TovHttpSvr", SERVICE_QUERY_CONFIG);
    if (service)
        CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return service != nullptr;
}

// A deleted service stays, marked for deletion, while any process holds a
// handle to it: every copy of the program that starts on the window path
// opens it for a moment (IsServiceAccount), and an install meanwhile fails
// with ERROR_SERVICE_MARKED_FOR_DELETE. So the service's end is waited for.
bool ServiceGone(DWORD ms = 20000)
{
    return WaitFor([] { return !ServiceExists(); }, ms);
}

void DeleteTheService()
{
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager)
        return;
    SC_HANDLE service = OpenServiceA(manager, "TovHttpSvr", SERVICE_ALL_ACCESS);
    if (service) {
        SERVICE_STATUS status = {};
        if (QueryServiceStatus(service, &status) && status.dwCurrentState != SERVICE_STOPPED)
            ControlService(service, SERVICE_CONTROL_STOP, &status);
        DeleteService(service);
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    EXPECT_TRUE(ServiceGone()) << "TovHttpSvr stays marked for deletion";
}

using mw::RunResult;

// Ends a started program by its id when the test leaves it running, and
// closes its handles.
struct ProcessEnder {
    PROCESS_INFORMATION &Pi;
    ~ProcessEnder()
    {
        if (WaitForSingleObject(Pi.hProcess, 0) == WAIT_TIMEOUT) {
            TerminateProcess(Pi.hProcess, 99);
            WaitForSingleObject(Pi.hProcess, 5000);
        }
        CloseHandle(Pi.hProcess);
        CloseHandle(Pi.hThread);
    }
};

// Starts a program in a folder, as a double click there does.
bool StartIn(const std::string &exe, const std::string &args, const std::string &folder,
             PROCESS_INFORMATION &pi)
{
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    pi = {};
    std::string cmd = "\"" + exe + "\"" + (args.empty() ? "" : " " + args);
    return CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &si,
                          &pi) != FALSE;
}

// A copy of the entry program in a folder of its own, with a state file that
// leaves the server stopped (the port field is no number, auto-start off).
class ProgramCopy {
public:
    ProgramCopy()
    {
        Exe = tree.Path("TovWebServer.exe");
        EXPECT_TRUE(CopyFileA((BinDir() + "\\main_entry_gui.exe").c_str(), Exe.c_str(), FALSE));
        mw::WriteStateFile(Exe + ".stat", Exe, "off", false);
    }

    bool Launch(const std::string &args, PROCESS_INFORMATION &pi) { return StartIn(Exe, args, tree.Root, pi); }

    RunResult Start(const std::string &args, DWORD timeoutMs = 60000)
    {
        RunResult result;
        PROCESS_INFORMATION pi;
        if (!Launch(args, pi)) {
            ADD_FAILURE() << "cannot start " << Exe << " " << args;
            return result;
        }
        mw::AwaitAnsweringBoxes(pi, timeoutMs, result);
        return result;
    }

    testhttp::TempTree tree{"mainentry"};
    std::string Exe;
};

TEST(StartUp, InstallSwitches)
{
    struct Case {
        const char *Param;
        bool Install;
    } cases[] = {
        {"-install", true},    {"/INSTALL", true},   {"\\Install", true},  {"-uninstall", true},
        {"/UnInstall", true},  {"\\UNINSTALL", true}, {"install", false},  {"-installx", false},
        {"--install", false},  {"-", false},          {"", false},         {"-silent", false},
        {"+install", false},   {"/uninstal", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(IsInstallSwitch(c.Param), c.Install) << c.Param;

    int savedArgc = __argc;
    char **savedArgv = __argv;
    char *argv[] = {savedArgv[0], const_cast<char *>("-silent"), const_cast<char *>("/Install"),
                    nullptr};
    __argc = 3;
    __argv = argv;
    bool later = IsInstallRun();
    __argc = 2;
    bool without = IsInstallRun();
    __argc = savedArgc;
    __argv = savedArgv;
    EXPECT_TRUE(later);
    EXPECT_FALSE(without);
}

TEST(StartUp, IdentityAndServiceObject)
{
    EXPECT_EQ(ServiceName, "TovHttpSvr");
    EXPECT_EQ(ServiceDisplayName, "Orvelle网站服务器");
    EXPECT_EQ(AlreadyRunningMessage, "服务器已经在运行");
    EXPECT_EQ(frmmain, nullptr);

    svc::ServiceApplication app;
    auto *service = new TTovService(&app, 0);
    EXPECT_EQ(service->Name, "TovHttpSvr");
    EXPECT_EQ(service->DisplayName, "Orvelle网站服务器");
    EXPECT_FALSE(service->AllowPause);
    EXPECT_TRUE(service->AllowStop);
    EXPECT_TRUE(service->Interactive());
    EXPECT_TRUE(service->ServiceStartName.empty());
    EXPECT_EQ(service->StartType, static_cast<DWORD>(SERVICE_AUTO_START));
    EXPECT_EQ(service->ServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
    EXPECT_EQ(service->WaitHint, 5000u);
    EXPECT_EQ(service->GetServiceController(), &ServiceController);
    bool done = false;
    service->OnStart()(*service, done);
    EXPECT_TRUE(done);
    done = false;
    service->OnStop()(*service, done);
    EXPECT_TRUE(done);
}

TEST(StartUp, SecondCopyShowsAlreadyRunningAndEnds)
{
    EntryLock entry;
    ProgramCopy copy;
    ASSERT_TRUE(TakeInstanceMutex());  // this process is the first copy
    RunResult run = copy.Start("");
    ASSERT_TRUE(run.Ended);
    EXPECT_EQ(run.ExitCode, 0u);
    ASSERT_EQ(run.Boxes.size(), 1u);
    EXPECT_EQ(run.Boxes[0].Caption, "Orvelle网站服务器");
    EXPECT_EQ(run.Boxes[0].Text, "服务器已经在运行");
    // Nothing of the window ran: no folders were made.
    EXPECT_FALSE(mw::FolderExists(copy.tree.Path("cgi")));

    // The same test in this process: the box is shown before the call returns.
    mw::BoxCloser boxes;
    EXPECT_FALSE(TakeInstanceMutex());
    std::vector<mw::Box> shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Caption, "Orvelle网站服务器");
    EXPECT_EQ(shown[0].Text, "服务器已经在运行");
}

TEST(StartUp, InstallAndUninstallRuns)
{
    StartLock lock;
    struct Cleanup {
        ~Cleanup() { DeleteTheService(); }
    } cleanup;
    DeleteTheService();
    {
        std::string account;
        EXPECT_FALSE(GetServiceAccount(account));
        UserName system("SYSTEM");
        EXPECT_FALSE(IsServiceAccount());  // no service, whoever asks
    }
    ProgramCopy copy;

    RunResult install = copy.Start("-install -silent");
    ASSERT_TRUE(install.Ended);
    EXPECT_TRUE(install.Boxes.empty()) << install.Boxes[0].Text;
    ASSERT_TRUE(ServiceExists());
    // The install run made the hidden window: its folders exist, and the
    // state file was not rewritten (the window never closed).
    EXPECT_TRUE(mw::FolderExists(copy.tree.Path("cgi")));
    EXPECT_TRUE(mw::FolderExists(copy.tree.Path("plugin")));

    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr);
    SC_HANDLE service = OpenServiceA(manager, "TovHttpSvr", SERVICE_QUERY_CONFIG);
    ASSERT_NE(service, nullptr);
    DWORD needed = 0;
    QueryServiceConfigA(service, nullptr, 0, &needed);
    std::vector<char> buffer(needed + 16, 0);
    auto *config = reinterpret_cast<QUERY_SERVICE_CONFIGA *>(buffer.data());
    ASSERT_TRUE(QueryServiceConfigA(service, config, needed, &needed));
    EXPECT_EQ(std::string(config->lpBinaryPathName), "\"" + copy.Exe + "\"");
    EXPECT_EQ(config->dwStartType, static_cast<DWORD>(SERVICE_AUTO_START));
    EXPECT_EQ(config->dwServiceType,
              static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS));
    EXPECT_EQ(std::string(config->lpDisplayName), "Orvelle网站服务器");
    CloseServiceHandle(service);
    CloseServiceHandle(manager);

    std::string account;
    ASSERT_TRUE(GetServiceAccount(account));
    EXPECT_EQ(account, "SYSTEM");
    // The installed service runs as LocalSystem: only the user SYSTEM, in any
    // case of letters, is its account.
    const struct {
        const char *User;
        bool Service;
    } users[] = {
        {"SYSTEM", true},       {"system", true},        {"SyStEm", true},
        {"root", false},        {"LocalSystem", false},  {"SYSTEM2", false},
        {"SYSTE", false},       {"NT AUTHORITY\\SYSTEM", false}, {".\\SYSTEM", false},
    };
    for (const auto &u : users) {
        UserName name(u.User);
        EXPECT_EQ(IsServiceAccount(), u.Service) << u.User;
    }

    // Installing twice: the framework's error box names the service.
    RunResult again = copy.Start("/install");
    ASSERT_TRUE(again.Ended);
    ASSERT_EQ(again.Boxes.size(), 1u);
    EXPECT_NE(again.Boxes[0].Text.find("Orvelle网站服务器"), std::string::npos)
        << again.Boxes[0].Text;

    RunResult uninstall = copy.Start("-UNINSTALL");
    ASSERT_TRUE(uninstall.Ended);
    ASSERT_EQ(uninstall.Boxes.size(), 1u);
    EXPECT_EQ(uninstall.Boxes[0].Text, "Service uninstalled successfully");
    EXPECT_TRUE(ServiceGone());
}

TEST(StartUp, BackslashSwitchTakesServicePathAndInstallsNothing)
{
    StartLock lock;
    struct Cleanup {
        ~Cleanup() { DeleteTheService(); }
    } cleanup;
    DeleteTheService();
    ProgramCopy copy;
    RunResult run = copy.Start("\\install");
    EXPECT_TRUE(run.Ended);
    EXPECT_TRUE(run.Boxes.empty());
    EXPECT_TRUE(mw::FolderExists(copy.tree.Path("cgi")));  // the hidden window ran
    EXPECT_FALSE(ServiceExists());  // nothing was installed
}

// The program in a folder whose name ends in 誠 (D5 5C: the second byte has the
// code of "\\"): its folders, its state file and its plug-in folder lie beside it.
TEST(StartUp, ProgramInAFolderEndingInASecondByte5C)
{
    EntryLock entry;
    const std::string cheng = "誠";
    testhttp::TempTree tree{"mainentry"};
    const std::string folder = tree.Path(cheng);
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    const std::string exe = folder + "\\TovWebServer.exe";
    ASSERT_TRUE(CopyFileA((BinDir() + "\\main_entry_gui.exe").c_str(), exe.c_str(), FALSE));
    mw::WriteStateFile(exe + ".stat", exe, "off", false);

    PROCESS_INFORMATION pi;
    ASSERT_TRUE(StartIn(exe, "", folder, pi));
    ProcessEnder ender{pi};

    HWND install = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (install = FindControl(pi.dwProcessId, "安装成服务")) != nullptr; },
                        60000));
    HWND port = FindWindowExA(GetParent(install), nullptr, "Edit", nullptr);
    ASSERT_NE(port, nullptr);
    char text[64] = {};
    SendMessageA(port, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));
    EXPECT_STREQ(text, "off");  // the state file beside the program was read
    for (const char *name : {"plugin", "cgi"}) {
        EXPECT_TRUE(mw::FolderExists(folder + "\\" + name)) << name;
        EXPECT_FALSE(mw::FolderExists(tree.Path(cheng + name))) << name;
    }
    SendMessageA(port, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("4321"));
    PostMessageA(GetAncestor(port, GA_ROOT), WM_CLOSE, 0, 0);
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
    std::vector<std::string> lines = mw::Lines(mw::ReadFile(exe + ".stat"));
    EXPECT_NE(std::find(lines.begin(), lines.end(), "4321"), lines.end());
}

// A COM library beside the ".asp" interpreter whose DllRegisterServer writes
// through a null pointer costs only its own registration: the window comes
// up, the two libraries after it are registered, the server answers.
TEST(StartUp, FaultingComLibraryCostsOnlyItsRegistration)
{
    EntryLock entry;
    ProgramCopy copy;
    int port = mw::FreePort();
    mw::WriteStateFile(copy.Exe + ".stat", copy.Exe, std::to_string(port), true, true);
    for (const char *name : {"setacl.ocx", "slasp3.dll", "sldispatch.dll"}) {
        copy.tree.Dir("ext\\asp");
        ASSERT_TRUE(CopyFileA((BinDir() + "\\com_server_dll.dll").c_str(),
                              copy.tree.Path(std::string("ext\\asp\\") + name).c_str(), FALSE));
    }
    std::string log = copy.tree.Path("com.log");
    SetEnvironmentVariableA("COM_FIXTURE_LOG", log.c_str());
    SetEnvironmentVariableA("COM_FIXTURE_FAULT", "setacl");

    PROCESS_INFORMATION pi;
    bool started = copy.Launch("", pi);
    SetEnvironmentVariableA("COM_FIXTURE_LOG", nullptr);
    SetEnvironmentVariableA("COM_FIXTURE_FAULT", nullptr);
    ASSERT_TRUE(started);
    ProcessEnder ender{pi};
    mw::BoxCloser boxes(pi.dwProcessId);

    int status = 0;
    bool answered = WaitFor(
        [&] {
            if (WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0) return true;
            status = testhttp::Request(port, "GET", "/").Status;
            return status != 0;
        },
        60000);
    ASSERT_TRUE(answered) << "the port never answered";
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the server ended";
    EXPECT_GT(status, 0);

    std::vector<std::string> lines = mw::Lines(mw::ReadFile(log));
    ASSERT_EQ(lines.size(), 3u) << mw::ReadFile(log);
    EXPECT_NE(lines[0].find("setacl.ocx"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("slasp3.dll"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("sldispatch.dll"), std::string::npos) << lines[2];
    EXPECT_TRUE(boxes.Boxes().empty()) << boxes.Boxes()[0].Text;

    HWND install = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (install = FindControl(pi.dwProcessId, "安装成服务")) != nullptr; },
                        60000));
    PostMessageA(GetAncestor(install, GA_ROOT), WM_CLOSE, 0, 0);
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
    DWORD code = 99;
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(code, 0u);
}

// Started, the window has its focus in the port field, as a native window
// has it on its first control.
TEST(StartUp, WindowStartsWithTheFocusInThePortField)
{
    EntryLock entry;
    ProgramCopy copy;
    PROCESS_INFORMATION pi;
    ASSERT_TRUE(copy.Launch("", pi));
    HWND install = nullptr;
    bool shown = WaitFor([&] { return (install = FindControl(pi.dwProcessId, "安装成服务")) != nullptr; }, 60000);
    HWND port = shown ? FindWindowExA(GetParent(install), nullptr, "Edit", nullptr) : nullptr;
    HWND focus = nullptr;
    if (port) {
        auto focusIsThePort = [&] {
            GUITHREADINFO info = {};
            info.cbSize = sizeof info;
            if (GetGUIThreadInfo(pi.dwThreadId, &info)) focus = info.hwndFocus;
            return focus == port;
        };
        // Another test's window on the shared display may be the active one;
        // the port field then takes the focus when this window is activated.
        if (!WaitFor(focusIsThePort, 10000) && focus == nullptr) {
            SetForegroundWindow(GetAncestor(port, GA_ROOT));
            WaitFor(focusIsThePort, 10000);
        }
        PostMessageA(GetAncestor(port, GA_ROOT), WM_CLOSE, 0, 0);
    }
    if (WaitForSingleObject(pi.hProcess, 30000) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 99);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(focus, port);
}

TEST(StartUp, WindowRunServiceButtonsAndCloseSavesState)
{
    EntryLock entry;
    StartLock lock;
    struct Cleanup {
        ~Cleanup() { DeleteTheService(); }
    } cleanup;
    DeleteTheService();
    ProgramCopy copy;

    PROCESS_INFORMATION pi;
    ASSERT_TRUE(copy.Launch("", pi));
    ProcessEnder ender{pi};

    HWND install = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (install = FindControl(pi.dwProcessId, "安装成服务")) != nullptr; },
                        60000));
    HWND uninstall = FindControl(pi.dwProcessId, "删除服务");
    HWND port = FindWindowExA(GetParent(install), nullptr, "Edit", nullptr);
    ASSERT_NE(uninstall, nullptr);
    ASSERT_NE(port, nullptr);
    char text[64] = {};
    SendMessageA(port, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));
    EXPECT_STREQ(text, "off");  // from the state file

    // The second copy that the button runs shows the framework's box.
    {
        mw::BoxCloser boxes(mw::AnyProcess, "Orvelle网站服务器");
        ClickButton(install);
        EXPECT_TRUE(WaitFor([&] { return boxes.Boxes().size() == 1; }, 60000));
        if (!boxes.Boxes().empty()) {
            EXPECT_EQ(boxes.Boxes()[0].Text, "Service installed successfully");
        }
        EXPECT_TRUE(ServiceExists());
    }
    {
        mw::BoxCloser boxes(mw::AnyProcess, "Orvelle网站服务器");
        ClickButton(uninstall);
        EXPECT_TRUE(WaitFor([&] { return boxes.Boxes().size() == 1; }, 60000));
        if (!boxes.Boxes().empty()) {
            EXPECT_EQ(boxes.Boxes()[0].Text, "Service uninstalled successfully");
        }
        EXPECT_TRUE(WaitFor([] { return !ServiceExists(); }, 10000));
    }

    // Closing the window ends the program and writes the state file: stamped
    // with the copy's time, the port in the port field's block, so the same
    // registrations load it back and write it again line for line.
    SendMessageA(port, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("4321"));
    PostMessageA(GetAncestor(port, GA_ROOT), WM_CLOSE, 0, 0);
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
    std::vector<std::string> lines = mw::Lines(mw::ReadFile(copy.Exe + ".stat"));
    ASSERT_FALSE(lines.empty());
    std::string stamp;
    GetFileTimeString(copy.Exe, 0, stamp);
    EXPECT_EQ(lines[0], stamp);
    mw::SavedState saved = mw::LoadStateFile(copy.Exe + ".stat");
    EXPECT_TRUE(saved.Loaded);
    EXPECT_TRUE(saved.SameLines);
    EXPECT_EQ(saved.Port, "4321");
    EXPECT_FALSE(saved.AutoStart);
}

}  // namespace
