// The whole service run, as a user makes it: a copy of build\dist is installed
// with -install, started and stopped with "net start" and "net stop" through
// the service control manager, serves a page and a CGI answer meanwhile, and
// is removed with -uninstall. The service manager runs its services as
// SYSTEM (scripts/wine-env.sh), so the started copy takes the service path.
#include "tests/webserver/mainwindow_support.h"

#include <tlhelp32.h>

#include <thread>

#include "support/DistCopy.h"
#include "support/TestLock.h"
#include "support/TestPaths.h"
#include "support/TestText.h"
#include "tests/webserver/cgi_tree_support.h"

namespace {

const char *const Service = "TovHttpSvr";

using mw::RunResult;

// Runs a program hidden and waits for it; its output is collected and its
// message boxes are answered with OK. A run that outlasts the time is ended.
RunResult RunHidden(const std::string &commandLine, DWORD timeoutMs = 90000)
{
    RunResult result;
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) {
        ADD_FAILURE() << "no pipe";
        return result;
    }
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = writeEnd;
    si.hStdError = writeEnd;
    PROCESS_INFORMATION pi = {};
    std::string cmd = commandLine;
    BOOL started = CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                  nullptr, nullptr, &si, &pi);
    CloseHandle(writeEnd);
    if (!started) {
        ADD_FAILURE() << "cannot start " << commandLine << ": " << GetLastError();
        CloseHandle(readEnd);
        return result;
    }
    std::thread reader([&] {
        char buf[4096];
        DWORD n = 0;
        while (ReadFile(readEnd, buf, sizeof buf, &n, nullptr) && n > 0)
            result.Output.append(buf, n);
    });
    mw::AwaitAnsweringBoxes(pi, timeoutMs, result);
    reader.join();  // the pipe ends with the last process that holds it
    CloseHandle(readEnd);
    return result;
}

// The service's status with its process id; false when it cannot be asked.
bool QueryStatus(SERVICE_STATUS_PROCESS &status)
{
    bool ok = false;
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager)
        return false;
    SC_HANDLE service = OpenServiceA(manager, Service, SERVICE_QUERY_STATUS);
    if (service) {
        DWORD needed = 0;
        ok = QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE *>(&status),
                                  sizeof status, &needed) != FALSE;
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return ok;
}

bool ServiceExists()
{
    SERVICE_STATUS_PROCESS status = {};
    return QueryStatus(status);
}

// The ids of the processes that run the program file Exe.
std::vector<DWORD> ProcessesOf(const std::string &exe)
{
    std::vector<DWORD> ids;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE)
        return ids;
    PROCESSENTRY32 pe = {};
    pe.dwSize = sizeof pe;
    for (BOOL more = Process32First(snap, &pe); more; more = Process32Next(snap, &pe)) {
        HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pe.th32ProcessID);
        if (!h)
            continue;
        char path[MAX_PATH * 2] = {};
        DWORD size = sizeof path;
        if (QueryFullProcessImageNameA(h, 0, path, &size) && lstrcmpiA(path, exe.c_str()) == 0)
            ids.push_back(pe.th32ProcessID);
        CloseHandle(h);
    }
    CloseHandle(snap);
    return ids;
}

// Ends every process of the program file Exe that has not ended within ms.
// Each is ended through the handle its program file was checked on: an id
// that Wine has given to another process meanwhile never ends that one.
void EndProcessesOf(const std::string &exe, DWORD ms)
{
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE)
        return;
    PROCESSENTRY32 pe = {};
    pe.dwSize = sizeof pe;
    for (BOOL more = Process32First(snap, &pe); more; more = Process32Next(snap, &pe)) {
        HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE,
                               pe.th32ProcessID);
        if (!h)
            continue;
        char path[MAX_PATH * 2] = {};
        DWORD size = sizeof path;
        if (QueryFullProcessImageNameA(h, 0, path, &size) && lstrcmpiA(path, exe.c_str()) == 0 &&
            WaitForSingleObject(h, ms) == WAIT_TIMEOUT) {
            TerminateProcess(h, 99);
            WaitForSingleObject(h, 5000);
        }
        CloseHandle(h);
    }
    CloseHandle(snap);
}

// Stops and removes the service and ends every process of the copy, also
// when the test has failed half-way.
class ServiceCleanup {
public:
    explicit ServiceCleanup(std::string exe) : FExe(std::move(exe)) { Clean(); }
    ~ServiceCleanup() { Clean(); }

private:
    void Clean()
    {
        SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        if (manager) {
            SC_HANDLE service = OpenServiceA(manager, Service, SERVICE_ALL_ACCESS);
            if (service) {
                SERVICE_STATUS status = {};
                if (QueryServiceStatus(service, &status) && status.dwCurrentState != SERVICE_STOPPED) {
                    ControlService(service, SERVICE_CONTROL_STOP, &status);
                    WaitFor([&] { return QueryServiceStatus(service, &status) &&
                                         status.dwCurrentState == SERVICE_STOPPED; },
                            10000);
                }
                DeleteService(service);
                CloseServiceHandle(service);
            }
            CloseServiceHandle(manager);
        }
        EndProcessesOf(FExe, 2000);
        // A deleted service stays while any process holds a handle to it (a
        // copy of the program opens it for a moment when it starts).
        WaitFor([] { return !ServiceExists(); }, 20000);
    }
    std::string FExe;
};

struct WindowSearch {
    DWORD Pid;
    std::vector<HWND> Found;
};

BOOL CALLBACK TopWindowsOf(HWND w, LPARAM p)
{
    auto *s = reinterpret_cast<WindowSearch *>(p);
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    if (pid == s->Pid)
        s->Found.push_back(w);
    return TRUE;
}

BOOL CALLBACK HasInstallButton(HWND w, LPARAM p)
{
    char text[64] = {};
    GetWindowTextA(w, text, sizeof text);
    if (strcmp(text, "安装成服务") == 0) {
        *reinterpret_cast<bool *>(p) = true;
        return FALSE;
    }
    return TRUE;
}

// What the process shows: its visible top-level windows, and whether its
// main window (the one with the install button) is among them.
struct Screen {
    std::vector<HWND> Visible;
    bool MainWindowExists = false;
    bool MainWindowVisible = false;
};

Screen ScreenOf(DWORD pid)
{
    Screen screen;
    WindowSearch s{pid, {}};
    EnumWindows(TopWindowsOf, reinterpret_cast<LPARAM>(&s));
    for (HWND w : s.Found) {
        bool main = false;
        EnumChildWindows(w, HasInstallButton, reinterpret_cast<LPARAM>(&main));
        if (main) {
            screen.MainWindowExists = true;
            screen.MainWindowVisible = IsWindowVisible(w) != FALSE;
        }
        if (IsWindowVisible(w))
            screen.Visible.push_back(w);
    }
    return screen;
}

FILETIME LastWrite(const std::string &file)
{
    FILETIME t = {};
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (GetFileAttributesExA(file.c_str(), GetFileExInfoStandard, &data))
        t = data.ftLastWriteTime;
    return t;
}

TEST(ServiceMode, NetStartServesFromTheHiddenWindowAndNetStopEndsIt)
{
    EntryLock entry;  // the running service holds the program's mutex
    EXPECT_TRUE(entry.Held()) << "TovMainEntryTestLock";
    StartLock start;
    DistCopy copy("svcrun");
    ASSERT_TRUE(copy.Copied) << DistDir();
    ServiceCleanup cleanup(copy.Exe);
    ASSERT_FALSE(ServiceExists());

    // The service's own port and a CGI program of the test's in the copy.
    const int port = mw::FreePort();
    const std::string stateFile = copy.Exe + ".stat";
    mw::WriteStateFile(stateFile, copy.Exe, std::to_string(port), true);
    const std::string state = mw::ReadFile(stateFile);
    const FILETIME stateTime = LastWrite(stateFile);
    ASSERT_TRUE(CopyFileA((BinFolder() + "cgi_head.exe").c_str(), copy.Path("cgi\\cgi_head.exe").c_str(),
                          FALSE));

    RunResult install = RunHidden("\"" + copy.Exe + "\" -install");
    ASSERT_TRUE(install.Ended);
    ASSERT_EQ(install.Boxes.size(), 1u);
    EXPECT_EQ(install.Boxes[0].Caption, "Orvelle网站服务器");
    EXPECT_EQ(install.Boxes[0].Text, "Service installed successfully");
    ASSERT_TRUE(ServiceExists());

    RunResult netStart = RunHidden("net start TovHttpSvr");
    SERVICE_STATUS_PROCESS status = {};
    ASSERT_TRUE(QueryStatus(status));
    const DWORD pid = status.dwProcessId;
    ASSERT_TRUE(netStart.Ended && netStart.ExitCode == 0 && status.dwCurrentState == SERVICE_RUNNING)
        << "net start: " << netStart.ExitCode << "\n"
        << netStart.Output << "\nstate " << status.dwCurrentState << "\nA copy that takes the window path never connects: "
           "does the service manager run its services as SYSTEM (scripts/wine-env.sh)?";
    ASSERT_NE(pid, 0u);
    std::vector<DWORD> running = ProcessesOf(copy.Exe);
    ASSERT_EQ(running, std::vector<DWORD>{pid});
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    ASSERT_NE(process, nullptr);
    struct Closer {
        HANDLE H;
        ~Closer() { CloseHandle(H); }
    } closer{process};

    {
        mw::BoxCloser boxes(pid);  // a service run shows no box

        testhttp::Reply page = testhttp::Request(port, "GET", "/");
        EXPECT_EQ(page.Status, 200) << page.Raw;
        EXPECT_EQ(page.Body, mw::ReadFile(copy.Path("wwwroot\\index.html")));
        EXPECT_EQ(page.Header("Server"), "tovwebserver/6.0");

        const std::string answer = "Content-Type: text/plain\r\n\r\nanswer of the service";
        testhttp::Reply cgi = testhttp::Request(port, "GET", "/cgi/cgi_head.exe?" + Hex(answer));
        EXPECT_EQ(cgi.Status, 200) << cgi.Raw;
        EXPECT_EQ(cgi.Header("Content-Type"), "text/plain");
        EXPECT_EQ(cgi.Body, "answer of the service");

        // The splash of the service run stays open and blocks nothing: the
        // service answered beside it; the main window stays hidden.
        Screen screen = ScreenOf(pid);
        EXPECT_TRUE(screen.MainWindowExists);
        EXPECT_FALSE(screen.MainWindowVisible);
        ASSERT_EQ(screen.Visible.size(), 1u);
        const LONG style = GetWindowLongA(screen.Visible[0], GWL_STYLE);
        EXPECT_EQ(style & WS_CAPTION, 0) << "the splash is a window without a frame";
        EXPECT_TRUE(boxes.Boxes().empty()) << boxes.Boxes()[0].Text;
    }

    RunResult netStop = RunHidden("net stop TovHttpSvr");
    EXPECT_TRUE(netStop.Ended);
    EXPECT_EQ(netStop.ExitCode, 0u) << netStop.Output;
    // The process ends with its splash still open.
    ASSERT_EQ(WaitForSingleObject(process, 20000), WAIT_OBJECT_0);
    DWORD code = 99;
    GetExitCodeProcess(process, &code);
    EXPECT_EQ(code, 0u);
    ASSERT_TRUE(QueryStatus(status));
    EXPECT_EQ(status.dwCurrentState, DWORD(SERVICE_STOPPED));
    EXPECT_EQ(status.dwWin32ExitCode, DWORD(NO_ERROR));
    EXPECT_EQ(testhttp::Connect(port), INVALID_SOCKET);

    // Neither the install run nor the service run wrote the state file.
    EXPECT_EQ(mw::ReadFile(stateFile), state);
    const FILETIME stateTimeAfter = LastWrite(stateFile);
    EXPECT_EQ(CompareFileTime(&stateTime, &stateTimeAfter), 0);

    RunResult uninstall = RunHidden("\"" + copy.Exe + "\" -uninstall");
    ASSERT_TRUE(uninstall.Ended);
    ASSERT_EQ(uninstall.Boxes.size(), 1u);
    EXPECT_EQ(uninstall.Boxes[0].Text, "Service uninstalled successfully");
    EXPECT_TRUE(WaitFor([] { return !ServiceExists(); }, 20000));
    EXPECT_TRUE(ProcessesOf(copy.Exe).empty());
}

TEST(ServiceMode, NetStopLeavesNoCgiProcessRunning)
{
    EntryLock entry;
    EXPECT_TRUE(entry.Held()) << "TovMainEntryTestLock";
    StartLock start;
    DistCopy copy("svctree");
    ASSERT_TRUE(copy.Copied) << DistDir();
    ServiceCleanup cleanup(copy.Exe);
    ASSERT_FALSE(ServiceExists());
    const int port = mw::FreePort();
    mw::WriteStateFile(copy.Exe + ".stat", copy.Exe, std::to_string(port), true);
    ASSERT_TRUE(CopyFileA((BinFolder() + "cgi_tree.exe").c_str(), copy.Path("cgi\\tree.exe").c_str(), FALSE));

    RunResult install = RunHidden("\"" + copy.Exe + "\" -install");
    ASSERT_TRUE(install.Ended && ServiceExists());
    RunResult netStart = RunHidden("net start TovHttpSvr");
    ASSERT_TRUE(netStart.Ended && netStart.ExitCode == 0) << netStart.Output;

    // Scripts that never end, and one whose grandchild keeps the output: that
    // one is answered once its child has ended, and its grandchild is left
    // behind until the stop.
    const char *const names[] = {"slow-s1", "slow-s2", "slow-s3", "out-g"};
    std::vector<std::string> raw(4);
    std::vector<std::thread> clients;
    for (size_t i = 0; i < 4; i++)
        clients.emplace_back([&, i] {
            raw[i] = testhttp::Exchange(port, std::string("GET /cgi/tree.exe?") + names[i] +
                                                  " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        });
    tree::Joiner join{clients};
    std::vector<std::unique_ptr<tree::Held>> processes;
    for (const char *n : names) {
        std::string name = std::string(n).substr(std::string(n).find('-') + 1);
        tree::Collect(copy.Path("cgi\\"), name, name == "g", processes);
    }
    for (const auto &p : processes)
        ASSERT_TRUE(p->Opened()) << p->Name << " did not start";
    clients[3].join();
    EXPECT_FALSE(processes.back()->EndsWithin(0)) << "the grandchild ended with its request";

    RunResult netStop = RunHidden("net stop TovHttpSvr");
    EXPECT_TRUE(netStop.Ended);
    EXPECT_EQ(netStop.ExitCode, 0u) << netStop.Output;
    for (const auto &p : processes)
        EXPECT_TRUE(p->EndsWithin(10000)) << p->Name << " still runs after net stop";
    for (auto &c : clients)
        if (c.joinable())
            c.join();
    clients.clear();
    for (size_t i = 0; i < 3; i++)
        EXPECT_EQ(raw[i].find("200 OK"), std::string::npos) << names[i] << ":\n" << raw[i];
    EXPECT_EQ(testhttp::ParseReply(raw[3]).Body, "PART1-") << names[3] << ":\n" << raw[3];

    RunResult uninstall = RunHidden("\"" + copy.Exe + "\" -uninstall");
    EXPECT_TRUE(uninstall.Ended);
    EXPECT_FALSE(ServiceExists());
}

}  // namespace
