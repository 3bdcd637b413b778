#include "webserver/fmmain.h"

#include "webserver/TovNTService.h"

#include <vector>

#include "ui/Forms.h"

#include "webserver/TovSplash.h"

// Set up before any other unit's initialization, which may call InitService.
__attribute__((init_priority(200))) std::string ServiceDisplayName = "Orvelle网络服务器";
__attribute__((init_priority(200))) std::string ServiceName = "TovNetSvr";
__attribute__((init_priority(200))) std::string AlreadyRunningMessage = "服务器已经在运行";

TTovService *TovService = nullptr;

void TTovNTService::InitService(const std::string &DisplayName, const std::string &Name)
{
    ServiceDisplayName = DisplayName;
    ServiceName = Name;
}

TTovService::TTovService(svc::ServiceApplication *Owner, int Dummy) : svc::Service(Owner, Dummy)
{
    AllowPause = false;
    SetInteractive(true);
    DisplayName = ServiceDisplayName;
    Name = ServiceName;
    SetOnStart([this](svc::Service &s, bool &done) { ServiceStart(s, done); });
    SetOnStop([this](svc::Service &s, bool &done) { ServiceStop(s, done); });
}

LPHANDLER_FUNCTION TTovService::GetServiceController()
{
    return ServiceController;
}

void TTovService::ServiceStart(svc::Service &, bool &Started)
{
    Started = true;
}

void TTovService::ServiceStop(svc::Service &, bool &Stopped)
{
    Stopped = true;
}

void WINAPI ServiceController(DWORD CtrlCode)
{
    if (TovService)
        TovService->Controller(CtrlCode);
}

bool SameTextAscii(const std::string &A, const std::string &B)
{
    if (A.size() != B.size())
        return false;
    for (size_t i = 0; i < A.size(); ++i) {
        char x = A[i], y = B[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y + 32);
        if (x != y)
            return false;
    }
    return true;
}

bool IsInstallSwitch(const std::string &Param)
{
    if (Param.size() < 2 || (Param[0] != '-' && Param[0] != '/' && Param[0] != '\\'))
        return false;
    std::string word = Param.substr(1);
    return SameTextAscii(word, "INSTALL") || SameTextAscii(word, "UNINSTALL");
}

bool IsInstallRun()
{
    for (int i = 1; i < __argc; ++i)
        if (__argv[i] && IsInstallSwitch(__argv[i]))
            return true;
    return false;
}

bool GetServiceAccount(std::string &Account)
{
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager)
        return false;
    SC_HANDLE service = OpenServiceA(manager, ServiceName.c_str(), SERVICE_ALL_ACCESS);
    if (!service) {
        CloseServiceHandle(manager);
        return false;
    }
    bool ok = false;
    DWORD needed = 0;
    QueryServiceConfigA(service, nullptr, 0, &needed);
    if (needed > 0) {
        std::vector<char> buffer(needed, 0);
        auto *config = reinterpret_cast<QUERY_SERVICE_CONFIGA *>(buffer.data());
        if (QueryServiceConfigA(service, config, needed, &needed)) {
            Account = config->lpServiceStartName ? config->lpServiceStartName : "";
            if (SameTextAscii(Account, "LocalSystem"))
                Account = "SYSTEM";
            ok = true;
        }
    }
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return ok;
}

bool IsServiceAccount()
{
    std::string account;
    if (!GetServiceAccount(account))
        return false;
    char user[256] = {};
    DWORD size = sizeof user;
    if (!GetUserNameA(user, &size))
        return false;
    user[sizeof user - 1] = 0;
    return SameTextAscii(std::string(user), account);
}

bool TakeInstanceMutex()
{
    HANDLE mutex = CreateMutexA(nullptr, TRUE, ServiceName.c_str());
    if (mutex && GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        MessageBoxA(nullptr, AlreadyRunningMessage.c_str(), ServiceDisplayName.c_str(),
                    MB_OK | MB_ICONERROR);
        return false;
    }
    return true;  // the handle stays open until the process ends
}

namespace {

// The console exists only for the children: no event that reaches it ends
// the server (a child may send Ctrl+C to all who share it).
BOOL WINAPI IgnoreConsoleEvent(DWORD)
{
    return TRUE;
}

}  // namespace

bool AttachHiddenConsole()
{
    // A console handed down by the parent may have a window, or be one that
    // the children cannot use: leave it for one of our own.
    FreeConsole();
    // A console program started with CREATE_NO_WINDOW gets a console that
    // never has a window; once this process is attached to it the helper is
    // ended, and the console lives on with this process.
    char system[MAX_PATH];
    UINT n = GetSystemDirectoryA(system, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return false;
    std::string cmd = std::string("\"") + system + "\\cmd.exe\" /d /q /k";
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW | NORMAL_PRIORITY_CLASS, nullptr, system, &si, &pi))
        return false;
    // The helper's console is there once it has started; try for up to 5 s.
    bool attached = false;
    for (int i = 0; i < 250 && !attached; ++i) {
        attached = AttachConsole(pi.dwProcessId) != FALSE;
        if (!attached && WaitForSingleObject(pi.hProcess, 20) == WAIT_OBJECT_0)
            break;  // the helper ended without a console to share
    }
    TerminateProcess(pi.hProcess, 0);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    if (attached)
        SetConsoleCtrlHandler(IgnoreConsoleEvent, TRUE);
    return attached;
}

int RunTovWebServer()
{
    const bool installRun = IsInstallRun();
    if (!installRun && !TakeInstanceMutex())
        return 0;
    AttachHiddenConsole();
    if (installRun || IsServiceAccount()) {
        svc::ServiceApplication application;
        application.Initialize();
        ui::Application->Initialize();
        ui::Application->ShowMainForm = false;
        TovService = new TTovService(&application, 0);
        ui::Application->CreateForm(frmmain);  // hidden
        application.Run();
        // The hidden window is never closed. The process's end closes the
        // CGI children's jobs; trees that got none are ended here.
        if (frmmain)
            frmmain->FCgiRunners.KillAll();
        ExitProcess(0);
    }
    ui::Application->Initialize();
    ShowInitSplash();
    ui::Application->Title = std::string("Orvelleweb服务器 ") + ProductDomain;
    ui::Application->CreateForm(frmmain);
    HideInitSplash();
    ui::Application->Run();
    return 0;
}
