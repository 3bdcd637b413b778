// The service layer against Wine's service control manager, through the
// fixture svc_marker.exe: every test runs its own copy of the fixture under a
// unique service name and removes that service again, also when it fails.
#include <gtest/gtest.h>
#include <windows.h>

#include <ostream>
#include <string>
#include <vector>

#include "svc/EventLogger.h"
#include "svc/Service.h"
#include "support/EventLogSpy.h"
#include "support/TestLock.h"
#include "support/TestPaths.h"
#include "support/TestText.h"

namespace {

// Reads the whole file in binary, so line ends stay as written; a file that cannot be opened gives
// an empty string, and a log not yet written therefore compares as "".
std::string ReadFileText(const std::string &path)
{
    std::string text;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    fclose(f);
    return text;
}

// A message box that a run showed: its caption and its text.
struct Box {
    std::string Caption;
    std::string Text;
};

// Ended is false when the run outlasted its time and was ended, and also when the program could
// not be started, in which case ExitCode stays 0 and Boxes stays empty.
struct RunResult {
    bool Ended = false;
    DWORD ExitCode = 0;
    std::vector<Box> Boxes;
};

// The process whose dialogs are wanted, and the dialog windows of that process found in one pass
// over the top-level windows.
struct BoxSearch {
    DWORD ProcessId;
    std::vector<HWND> Found;
};

// Joins the texts of the non-empty Static children with "\n"; the box's buttons have the class
// Button and are left out, so only the message text is kept.
BOOL CALLBACK CollectStatic(HWND hwnd, LPARAM param)
{
    char cls[64] = {};
    GetClassNameA(hwnd, cls, sizeof cls);
    char text[1024] = {};
    GetWindowTextA(hwnd, text, sizeof text);
    if (lstrcmpiA(cls, "Static") == 0 && text[0]) {
        auto *out = reinterpret_cast<std::string *>(param);
        if (!out->empty())
            *out += "\n";
        *out += text;
    }
    return TRUE;
}

// Keeps each visible top-level window of the process with the dialog class "#32770", the class
// message boxes use; it always returns TRUE so the pass goes on and finds every box, not just the
// first.
BOOL CALLBACK FindBoxes(HWND hwnd, LPARAM param)
{
    auto *search = reinterpret_cast<BoxSearch *>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    char cls[64] = {};
    GetClassNameA(hwnd, cls, sizeof cls);
    if (pid == search->ProcessId && strcmp(cls, "#32770") == 0 && IsWindowVisible(hwnd))
        search->Found.push_back(hwnd);
    return TRUE;
}

// Runs a program and waits for its end; message boxes it shows are read and
// answered with OK. A run that outlasts the time is ended.
RunResult RunProgram(const std::string &commandLine, DWORD timeoutMs = 60000)
{
    RunResult result;
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    // CreateProcessA may write into the command-line buffer, so it gets a writable copy rather
    // than the caller's string.
    std::string cmd = commandLine;
    // CREATE_NO_WINDOW gives a console program no console window; message boxes still appear as
    // windows and are found below.
    if (!CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &si, &pi)) {
        ADD_FAILURE() << "cannot start " << commandLine << ": " << GetLastError();
        return result;
    }
    // Boxes already read and answered; a box that is still on screen just after its posted OK is
    // skipped, so it is never recorded twice.
    std::vector<HWND> answered;
    DWORD start = GetTickCount();
    // The 50 ms wait for the end of the process also sets the pace of the search for boxes.
    while (WaitForSingleObject(pi.hProcess, 50) == WAIT_TIMEOUT) {
        if (GetTickCount() - start > timeoutMs) {
            // A run past its time is ended with code 99, and the loop gives it up to 5 s to go.
            TerminateProcess(pi.hProcess, 99);
            WaitForSingleObject(pi.hProcess, 5000);
            break;
        }
        BoxSearch search{pi.dwProcessId, {}};
        EnumWindows(FindBoxes, reinterpret_cast<LPARAM>(&search));
        for (HWND hwnd : search.Found) {
            bool seen = false;
            for (HWND h : answered)
                seen = seen || h == hwnd;
            if (seen)
                continue;
            Box box;
            char caption[512] = {};
            GetWindowTextA(hwnd, caption, sizeof caption);
            box.Caption = caption;
            EnumChildWindows(hwnd, CollectStatic, reinterpret_cast<LPARAM>(&box.Text));
            result.Boxes.push_back(box);
            answered.push_back(hwnd);
            // Posted rather than sent, so a box that does not answer cannot hold up this loop.
            PostMessageA(hwnd, WM_COMMAND, IDOK, 0);
        }
    }
    // Derived from the time spent: with timeoutMs 60000, a run that ended after 59950 ms gives
    // true, while an ended run has passed 60000 ms and gives false.
    result.Ended = GetTickCount() - start <= timeoutMs;
    // After a forced end the exit code read here is the 99 given to TerminateProcess.
    GetExitCodeProcess(pi.hProcess, &result.ExitCode);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return result;
}

// One copy of the fixture under a unique name; the service of that name is
// stopped and deleted when the object goes, and the copy is removed.
class TestService {
public:
    // Tag, process id and tick count make the name unique across test programs running at once and
    // across tests in one program; for example, tag "Api", pid 1234 and tick 5000 give
    // "TovSvcApi_1234_5000", which also names the copy and its log in bin\svc_work.
    explicit TestService(const std::string &tag)
    {
        Name = "TovSvc" + tag + "_" + std::to_string(GetCurrentProcessId()) + "_" +
               std::to_string(GetTickCount());
        std::string dir = BinDir() + "\\svc_work";
        CreateDirectoryA(dir.c_str(), nullptr);
        Exe = dir + "\\" + Name + ".exe";
        Log = dir + "\\" + Name + ".log";
        DisplayName = "Marker " + Name;
        // Each test gets a binary of its own, so one service's process holding its file open
        // cannot block another test; FALSE lets an existing file of that name be overwritten.
        EXPECT_TRUE(CopyFileA((BinDir() + "\\svc_marker.exe").c_str(), Exe.c_str(), FALSE));
    }

    // The cleanup runs on every way out of a test, including a failed ASSERT: stop the service if
    // it is not stopped, delete its registration, then remove the copy and the log.
    ~TestService()
    {
        SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        if (manager) {
            SC_HANDLE service = OpenServiceA(manager, Name.c_str(), SERVICE_ALL_ACCESS);
            if (service) {
                SERVICE_STATUS status = {};
                if (QueryServiceStatus(service, &status) &&
                    status.dwCurrentState != SERVICE_STOPPED) {
                    ControlService(service, SERVICE_CONTROL_STOP, &status);
                    // Waits at most 10 s; State opens a fresh connection on each poll.
                    WaitFor([&] { return State() == SERVICE_STOPPED; }, 10000);
                }
                // The registration is deleted even when the stop did not finish in time.
                DeleteService(service);
                CloseServiceHandle(service);
            }
            CloseServiceHandle(manager);
        }
        // The service's process may still be ending.
        WaitFor([&] { return DeleteFileA(Exe.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND; },
                10000);
        DeleteFileA(Log.c_str());
    }

    // The exe path is quoted so a space in the build folder does not split the command line.
    RunResult Run(const std::string &args) { return RunProgram("\"" + Exe + "\" " + args); }
    std::string ReadLog() const { return ReadFileText(Log); }
    bool WaitForLog(const std::string &text, DWORD ms = 20000) const
    {
        // Compares the whole log with text, not a prefix, so an extra or missing line fails the
        // wait.
        return WaitFor([&] { return ReadLog() == text; }, ms);
    }

    // The service's state; 0 when it cannot be asked.
    DWORD State() const
    {
        SERVICE_STATUS status = {};
        // When Query fails, status stays zeroed, which gives 0.
        Query(status);
        return status.dwCurrentState;
    }
    bool Query(SERVICE_STATUS &status) const
    {
        bool ok = false;
        // Asks only for connect and status rights, the least that QueryServiceStatus needs.
        SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
        if (manager) {
            SC_HANDLE service = OpenServiceA(manager, Name.c_str(), SERVICE_QUERY_STATUS);
            if (service) {
                ok = QueryServiceStatus(service, &status) != FALSE;
                CloseServiceHandle(service);
            }
            CloseServiceHandle(manager);
        }
        return ok;
    }
    bool WaitForState(DWORD state, DWORD ms = 20000) const
    {
        return WaitFor([&] { return State() == state; }, ms);
    }

    // Error code of opening the service: 0 when it is registered.
    DWORD OpenError() const
    {
        SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
        if (!manager)
            return GetLastError();
        SC_HANDLE service = OpenServiceA(manager, Name.c_str(), SERVICE_QUERY_CONFIG);
        // The error is read before CloseServiceHandle, which could overwrite the last error.
        DWORD error = service ? 0 : GetLastError();
        if (service)
            CloseServiceHandle(service);
        CloseServiceHandle(manager);
        return error;
    }

    std::string Name, DisplayName, Exe, Log;
};

struct Config {
    bool Ok = false;
    DWORD ServiceType = 0, StartType = 0, ErrorControl = 0;
    std::string BinaryPath, StartName, DisplayName;
};

// Gets the size with a first call on no buffer, then fills the buffer with a second call; Ok stays
// false when the manager or the service cannot be opened or no size comes back.
Config QueryConfig(const std::string &name)
{
    Config config;
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager)
        return config;
    SC_HANDLE service = OpenServiceA(manager, name.c_str(), SERVICE_QUERY_CONFIG);
    if (service) {
        DWORD needed = 0;
        QueryServiceConfigA(service, nullptr, 0, &needed);
        std::vector<char> buffer(needed + 1);
        auto *qc = reinterpret_cast<QUERY_SERVICE_CONFIGA *>(buffer.data());
        if (needed && QueryServiceConfigA(service, qc, needed, &needed)) {
            config.Ok = true;
            config.ServiceType = qc->dwServiceType;
            config.StartType = qc->dwStartType;
            config.ErrorControl = qc->dwErrorControl;
            // The strings point into the buffer, so they are copied before it goes; a null pointer
            // gives "".
            config.BinaryPath = qc->lpBinaryPathName ? qc->lpBinaryPathName : "";
            config.StartName = qc->lpServiceStartName ? qc->lpServiceStartName : "";
            config.DisplayName = qc->lpDisplayName ? qc->lpDisplayName : "";
        }
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return config;
}

// Starts and stops the service through the service API or through the net command.
enum class Way { Api, NetCommand };

// Lets googletest print the parameter by name in failure messages.
void PrintTo(Way way, std::ostream *os)
{
    *os << (way == Way::Api ? "service API" : "net command");
}

// Returns once the start has ended one way or the other.
bool StartIt(const TestService &s, Way way)
{
    // Held until the start has settled, so no process another test starts by hand takes this
    // pending start.
    StartLock lock;
    // RunProgram waits for net to end; its exit code 0 counts as a start.
    if (way == Way::NetCommand)
        return RunProgram("net start " + s.Name).ExitCode == 0;
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    // When OpenSCManagerA fails, OpenServiceA gets a null handle and fails too, so ok is false
    // without a separate check.
    SC_HANDLE service = OpenServiceA(manager, s.Name.c_str(), SERVICE_START);
    bool ok = service && StartServiceA(service, 0, nullptr);
    // Waits even after a failed call, up to 20 s; a state that cannot be read, 0, counts as no
    // longer pending.
    WaitFor([&] { return s.State() != SERVICE_START_PENDING; }, 20000);
    if (service)
        CloseServiceHandle(service);
    if (manager)
        CloseServiceHandle(manager);
    return ok;
}

bool StopIt(const TestService &s, Way way)
{
    // Unlike StartIt there is no wait here; callers wait with WaitForState.
    if (way == Way::NetCommand)
        return RunProgram("net stop " + s.Name).ExitCode == 0;
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = OpenServiceA(manager, s.Name.c_str(), SERVICE_STOP);
    SERVICE_STATUS status = {};
    bool ok = service && ControlService(service, SERVICE_CONTROL_STOP, &status);
    if (service)
        CloseServiceHandle(service);
    if (manager)
        CloseServiceHandle(manager);
    return ok;
}

// Error code of a pause request; 0 when it was taken.
DWORD PauseError(const TestService &s)
{
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = OpenServiceA(manager, s.Name.c_str(), SERVICE_PAUSE_CONTINUE);
    SERVICE_STATUS status = {};
    // GetLastError is read right after whichever call failed, before the handles are closed.
    DWORD error = service ? (ControlService(service, SERVICE_CONTROL_PAUSE, &status) ? 0 : GetLastError())
                          : GetLastError();
    if (service)
        CloseServiceHandle(service);
    if (manager)
        CloseServiceHandle(manager);
    return error;
}

// Each TEST_P of this fixture runs once per Way.
class ServiceLifecycle : public ::testing::TestWithParam<Way> {};

TEST_P(ServiceLifecycle, InstallsStartsStopsAndUninstalls)
{
    TestService s(GetParam() == Way::Api ? "Api" : "Net");

    // Mixes "-" and "/" and letter case in the switches; a silent install shows no box, and the
    // copy's log holds "end\n" when the run is over.
    RunResult install = s.Run("-install /SILENT");
    ASSERT_TRUE(install.Ended);
    EXPECT_TRUE(install.Boxes.empty());
    EXPECT_EQ(s.ReadLog(), "end\n");

    Config config = QueryConfig(s.Name);
    ASSERT_TRUE(config.Ok);
    EXPECT_EQ(config.ServiceType, DWORD(SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS));
    EXPECT_EQ(config.StartType, DWORD(SERVICE_AUTO_START));
    EXPECT_EQ(config.ErrorControl, DWORD(SERVICE_ERROR_NORMAL));
    // The registered path is the copy's path in quotes.
    EXPECT_EQ(config.BinaryPath, "\"" + s.Exe + "\"");
    EXPECT_EQ(lstrcmpiA(config.StartName.c_str(), "LocalSystem"), 0) << config.StartName;
    EXPECT_EQ(config.DisplayName, s.DisplayName);
    EXPECT_EQ(s.State(), DWORD(SERVICE_STOPPED));

    ASSERT_TRUE(StartIt(s, GetParam()));
    ASSERT_TRUE(s.WaitForState(SERVICE_RUNNING));
    EXPECT_TRUE(s.WaitForLog("end\nstart\n"));
    SERVICE_STATUS status = {};
    ASSERT_TRUE(s.Query(status));
    // Only stop and shutdown are accepted, so the pause request below must fail and the state must
    // stay RUNNING.
    EXPECT_EQ(status.dwControlsAccepted, DWORD(SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN));
    EXPECT_EQ(status.dwServiceType, DWORD(SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS));
    EXPECT_NE(PauseError(s), 0u);
    EXPECT_EQ(s.State(), DWORD(SERVICE_RUNNING));

    ASSERT_TRUE(StopIt(s, GetParam()));
    EXPECT_TRUE(s.WaitForState(SERVICE_STOPPED));
    // OnStop ran, then the dispatcher returned and the program ended.
    EXPECT_TRUE(s.WaitForLog("end\nstart\nstop\nend\n")) << s.ReadLog();
    ASSERT_TRUE(s.Query(status));
    EXPECT_EQ(status.dwWin32ExitCode, DWORD(NO_ERROR));

    // Switch order and case differ from the install run, and the registration must be gone
    // afterwards.
    RunResult uninstall = s.Run("/uninstall -silent");
    ASSERT_TRUE(uninstall.Ended);
    EXPECT_TRUE(uninstall.Boxes.empty());
    EXPECT_EQ(s.OpenError(), DWORD(ERROR_SERVICE_DOES_NOT_EXIST));
}

// The name generator gives the instances ServiceApi and NetCommand as their suffixes.
INSTANTIATE_TEST_SUITE_P(Ways, ServiceLifecycle, ::testing::Values(Way::Api, Way::NetCommand),
                         [](const ::testing::TestParamInfo<Way> &info) {
                             return info.param == Way::Api ? "ServiceApi" : "NetCommand";
                         });

// Without SILENT, each successful registration step shows one box captioned with the display name.
TEST(ServiceRegistration, SuccessBoxesUnlessSilent)
{
    TestService s("Box");
    RunResult install = s.Run("/Install");
    ASSERT_TRUE(install.Ended);
    ASSERT_EQ(install.Boxes.size(), 1u);
    EXPECT_EQ(install.Boxes[0].Caption, s.DisplayName);
    EXPECT_EQ(install.Boxes[0].Text, "Service installed successfully");
    EXPECT_EQ(s.OpenError(), 0u);

    // An upper-case switch is taken as well.
    RunResult uninstall = s.Run("-UNINSTALL");
    ASSERT_TRUE(uninstall.Ended);
    ASSERT_EQ(uninstall.Boxes.size(), 1u);
    EXPECT_EQ(uninstall.Boxes[0].Text, "Service uninstalled successfully");
    EXPECT_EQ(s.OpenError(), DWORD(ERROR_SERVICE_DOES_NOT_EXIST));
}

TEST(ServiceRegistration, SecondInstallAndMissingUninstallFailWithErrorBox)
{
    TestService s("Twice");
    ASSERT_TRUE(s.Run("-install -silent").Boxes.empty());
    Config before = QueryConfig(s.Name);
    ASSERT_TRUE(before.Ok);

    // SILENT hides only the success box.
    RunResult again = s.Run("-install -silent");
    ASSERT_TRUE(again.Ended);
    // A failed second install still ends with exit code 0; the failure shows only in its box.
    EXPECT_EQ(again.ExitCode, 0u);
    ASSERT_EQ(again.Boxes.size(), 1u);
    EXPECT_NE(again.Boxes[0].Text.find(s.DisplayName), std::string::npos) << again.Boxes[0].Text;
    EXPECT_NE(again.Boxes[0].Text.find(svc::SysErrorMessage(ERROR_SERVICE_EXISTS)),
              std::string::npos)
        << again.Boxes[0].Text;
    Config after = QueryConfig(s.Name);
    EXPECT_TRUE(after.Ok);
    // The failed install leaves the existing registration as it was.
    EXPECT_EQ(after.BinaryPath, before.BinaryPath);

    ASSERT_TRUE(s.Run("-uninstall -silent").Boxes.empty());
    RunResult missing = s.Run("-uninstall");
    ASSERT_TRUE(missing.Ended);
    ASSERT_EQ(missing.Boxes.size(), 1u);
    EXPECT_NE(missing.Boxes[0].Text.find(s.DisplayName), std::string::npos);
    EXPECT_NE(missing.Boxes[0].Text.find(svc::SysErrorMessage(ERROR_SERVICE_DOES_NOT_EXIST)),
              std::string::npos)
        << missing.Boxes[0].Text;
}

// Without "-" or "/" in front of a switch the run is a service run; started by
// hand, the dispatcher cannot connect and the error goes to the event log.
TEST(ServiceRun, NotStartedByControlManagerLogsAndEnds)
{
    // Empty, a "\" prefix, no prefix, a doubled "-", and a longer word: each must end up as a
    // service run.
    const char *const cases[] = {"", "\\install", "install", "--install", "-installx"};
    for (const char *args : cases) {
        SCOPED_TRACE(args);
        // A fresh copy for each case, never installed, so OpenError must report no such service.
        TestService s("Hand");
        RunResult run;
        {
            // The lock covers only the run itself, not the checks that follow.
            StartLock lock;
            run = s.Run(args);
        }
        ASSERT_TRUE(run.Ended);
        EXPECT_EQ(run.ExitCode, 0u);
        EXPECT_TRUE(run.Boxes.empty());
        // The error of the failed dispatcher connection is written as a "log:" line before the
        // program's "end".
        EXPECT_EQ(s.ReadLog(),
                  "log: " + svc::SysErrorMessage(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) + "\nend\n");
        EXPECT_EQ(s.OpenError(), DWORD(ERROR_SERVICE_DOES_NOT_EXIST));
    }
}

// An exception that leaves a window procedure on the main thread during the
// service run is logged; the service keeps running and stops normally.
TEST(ServiceRun, MainThreadFailureGoesToEventLog)
{
    TestService s("Throw");
    ASSERT_TRUE(s.Run("-install -silent").Boxes.empty());
    ASSERT_TRUE(StartIt(s, Way::Api));
    ASSERT_TRUE(s.WaitForState(SERVICE_RUNNING));
    EXPECT_TRUE(s.WaitForLog("end\nstart\nlog: form failure\n")) << s.ReadLog();
    EXPECT_EQ(s.State(), DWORD(SERVICE_RUNNING));
    ASSERT_TRUE(StopIt(s, Way::Api));
    EXPECT_TRUE(s.WaitForLog("end\nstart\nlog: form failure\nstop\nend\n")) << s.ReadLog();
}

// OnStart that raises: the error is logged, the service reports itself
// stopped with a service error, and the program ends.
TEST(ServiceRun, FailedStartIsLoggedAndStops)
{
    TestService s("NoStart");
    ASSERT_TRUE(s.Run("-install -silent").Boxes.empty());
    // The result is not checked; the start is expected to fail.
    StartIt(s, Way::Api);
    EXPECT_TRUE(s.WaitForState(SERVICE_STOPPED));
    const std::string expected =
        "end\nstart\nlog: Service \"" + s.Name + "\" failed to start: start refused\nend\n";
    EXPECT_TRUE(s.WaitForLog(expected)) << s.ReadLog();
    SERVICE_STATUS status = {};
    ASSERT_TRUE(s.Query(status));
    // A start that failed this way leaves ERROR_SERVICE_SPECIFIC_ERROR as the exit code the
    // manager reports.
    EXPECT_EQ(status.dwWin32ExitCode, DWORD(ERROR_SERVICE_SPECIFIC_ERROR));
}

TEST(EventLog, WritesAndErrorTextsAreTrimmed)
{
    EventLogSpy spy;
    // Without the spy in place no record can be read, so the test stops here.
    ASSERT_TRUE(spy.Patched());
    {
        // Scoped so the logger is gone before the records are read.
        svc::EventLogger logger("TovSvcTest");
        EXPECT_TRUE(logger.LogMessage("svc_test: one error line"));
        EXPECT_TRUE(logger.LogMessage("svc_test: information", EVENTLOG_INFORMATION_TYPE));
    }
    // Each message is one record of its own type under the logger's source.
    std::vector<EventRecord> records = spy.Records();
    ASSERT_EQ(records.size(), 2u);
    // Expected records in the order they were written; the first call uses the default type.
    const struct {
        WORD Type;
        const char *Text;
    } expected[] = {{EVENTLOG_ERROR_TYPE, "svc_test: one error line"},
                    {EVENTLOG_INFORMATION_TYPE, "svc_test: information"}};
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i].Source, "TovSvcTest");
        EXPECT_EQ(records[i].Type, expected[i].Type);
        EXPECT_EQ(records[i].Strings, std::vector<std::string>{expected[i].Text});
        EXPECT_TRUE(records[i].Reported);
    }

    // Each of these codes has system text, which must come back without its closing newline or
    // full stop.
    const DWORD codes[] = {ERROR_ACCESS_DENIED, ERROR_SERVICE_EXISTS, ERROR_FILE_NOT_FOUND};
    for (DWORD code : codes) {
        std::string text = svc::SysErrorMessage(code);
        ASSERT_FALSE(text.empty()) << code;
        EXPECT_NE(text.back(), '\n') << code;
        EXPECT_NE(text.back(), '.') << code;
    }
    // A code with no system text falls back to "System error " and the code in decimal, here
    // 805306367.
    EXPECT_EQ(svc::SysErrorMessage(0x2FFFFFFF), "System error " + std::to_string(0x2FFFFFFF));
}

}  // namespace
