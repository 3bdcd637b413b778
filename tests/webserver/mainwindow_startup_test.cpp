// Program start-up: the install switches, the service identity and the
// service object, the single-instance mutex, and the install and uninstall
// runs of a copy of the entry program through the service control manager.
#include "tests/webserver/mainwindow_support.h"

#include "svc/Service.h"
#include "webserver/TovNTService.h"
#include "webserver/fmmain.h"

namespace {

std::string BinDir()
{
    std::string p = mw::ThisProgram();
    return p.substr(0, p.find_last_of('\\'));
}

// Every test that installs or starts a service, or runs a service path by
// hand, holds this lock (the control manager is shared by all test programs).
class StartLock {
public:
    StartLock() : FMutex(CreateMutexA(nullptr, FALSE, "TovSvcTestStartLock"))
    {
        DWORD wait = WaitForSingleObject(FMutex, 170000);
        EXPECT_TRUE(wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) << wait;
    }
    ~StartLock()
    {
        ReleaseMutex(FMutex);
        CloseHandle(FMutex);
    }

private:
    HANDLE FMutex;
};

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
}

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

struct RunResult {
    bool Ended = false;
    DWORD ExitCode = 0;
    std::vector<mw::Box> Boxes;
};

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

    RunResult Start(const std::string &args, DWORD timeoutMs = 60000)
    {
        RunResult result;
        STARTUPINFOA si = {};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi = {};
        std::string cmd = "\"" + Exe + "\" " + args;
        if (!CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr,
                            tree.Root.c_str(), &si, &pi)) {
            ADD_FAILURE() << "cannot start " << cmd;
            return result;
        }
        {
            mw::BoxCloser boxes(pi.dwProcessId);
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

    // The same test in this process.
    mw::BoxCloser boxes;
    EXPECT_FALSE(TakeInstanceMutex());
    Sleep(200);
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
        EXPECT_FALSE(IsServiceAccount());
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
    char user[256] = {};
    DWORD size = sizeof user;
    GetUserNameA(user, &size);
    EXPECT_EQ(IsServiceAccount(), SameTextAscii(user, "SYSTEM"));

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
    EXPECT_FALSE(ServiceExists());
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
    EXPECT_FALSE(ServiceExists());
}

}  // namespace
