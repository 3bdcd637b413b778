/*
 * Drives a service program: Run chooses installation, removal or the service run from the command
 * line. The service run starts the control dispatcher on a second thread, using a table built from
 * the services' names. Meanwhile the main thread pumps window messages until the dispatcher
 * returns. The dispatcher calls the static ServiceMain, which finds the service through FInstance
 * and runs its Main. Failures during the run go to an event log that LogMessage opens on first
 * use.
 */
#include <cstdlib>

#include "Service.h"
#include "rtl/SysUtils.h"

namespace svc {

namespace {

// Equal when equal after changing A-Z to a-z.
bool SameAscii(const char *a, const char *b)
{
    // Returns true only when both strings end at the same position, so "INSTALL" matches "install"
    // but not "installx". Bytes other than A-Z are compared as they are.
    for (;; ++a, ++b) {
        char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a + 32) : *a;
        char y = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b + 32) : *b;
        if (x != y)
            return false;
        if (!x)
            return true;
    }
}

}  // namespace

ServiceApplication *ServiceApplication::FInstance = nullptr;

ServiceApplication::ServiceApplication()
{
    // The last constructed application becomes the instance that ServiceMain reads, since
    // ServiceMain gets no context.
    FInstance = this;
}

ServiceApplication::~ServiceApplication()
{
    // Forms are freed in reverse order of creation, before any service.
    for (auto it = FForms.rbegin(); it != FForms.rend(); ++it)
        (*it)();
    FForms.clear();
    // Each delete takes the service out of FServices in Service's destructor, so the list shrinks
    // until it is empty.
    while (!FServices.empty())
        delete FServices.back();  // leaves the list in its destructor
    if (FInstance == this)
        FInstance = nullptr;
}

void ServiceApplication::Initialize()
{
    // Nothing to prepare: the forms that CreateForm makes are never shown, and
    // the event log is opened when the first message comes.
}

void ServiceApplication::Run()
{
    // INSTALL is checked first, so a command line holding both switches installs.
    if (FindCmdLineSwitch("INSTALL"))
        RegisterServices(true, FindCmdLineSwitch("SILENT"));
    else if (FindCmdLineSwitch("UNINSTALL"))
        RegisterServices(false, FindCmdLineSwitch("SILENT"));
    else
        DispatchServices();
}

std::string ServiceApplication::Title() const
{
    if (!FServices.empty() && !FServices.front()->DisplayName.empty())
        return FServices.front()->DisplayName;
    // With no display name, the title is the program's file name without folder and extension; for
    // example, "C:\Svc\MySvc.exe" gives "MySvc".
    std::string name = ProgramFileName();
    size_t slash = FindLastOf(name, "\\/");
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    size_t dot = FindLastOf(name, ".");
    if (dot != std::string::npos)
        name.erase(dot);
    return name;
}

void ServiceApplication::RegisterServices(bool Install, bool Silent)
{
    bool success = true;
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    // Without a manager, every service reports the manager's error, so one error box appears per
    // service.
    DWORD managerError = manager ? NO_ERROR : GetLastError();
    for (Service *service : FServices) {
        DWORD error = managerError;
        if (manager)
            error = Install ? service->Install(manager) : service->Uninstall(manager);
        if (error == NO_ERROR)
            continue;
        success = false;
        const std::string name =
            service->DisplayName.empty() ? service->Name : service->DisplayName;
        const std::string text = std::string(Install ? "Service \"" + name + "\" failed to install: "
                                                     : "Service \"" + name + "\" failed to uninstall: ") +
                                 SysErrorMessage(error);
        MessageBoxA(nullptr, text.c_str(), Title().c_str(), MB_OK | MB_ICONERROR);
    }
    if (manager)
        CloseServiceHandle(manager);
    // The success box appears only when every service succeeded. Failures have already shown their
    // own boxes, whatever Silent says.
    if (success && !Silent)
        MessageBoxA(nullptr,
                    Install ? "Service installed successfully" : "Service uninstalled successfully",
                    Title().c_str(), MB_OK | MB_ICONINFORMATION);
}

void ServiceApplication::LogMessage(const std::string &Message, WORD EventType)
{
    if (!FEventLogger)
        FEventLogger.reset(new EventLogger(FServices.empty() ? Title() : FServices.front()->Name));
    FEventLogger->LogMessage(Message, EventType);
}

void ServiceApplication::HandleException(const std::exception &E)
{
    LogMessage(E.what());
}

DWORD WINAPI ServiceApplication::DispatcherProc(LPVOID Param)
{
    auto *app = static_cast<ServiceApplication *>(Param);
    // Entries point into the services' Name strings, and the final null entry ends the table.
    std::vector<SERVICE_TABLE_ENTRYA> table;
    for (Service *service : app->FServices)
        table.push_back({const_cast<LPSTR>(service->Name.c_str()), ServiceMain});
    table.push_back({nullptr, nullptr});
    // StartServiceCtrlDispatcher blocks until the process's services have stopped. Its error is
    // stored for the main thread, which reads it after this thread ends.
    app->FDispatcherError = StartServiceCtrlDispatcherA(table.data()) ? NO_ERROR : GetLastError();
    return 0;
}

void WINAPI ServiceApplication::ServiceMain(DWORD Argc, LPSTR *Argv)
{
    ServiceApplication *app = FInstance;
    if (!app || app->FServices.empty())
        return;
    // An own-process service may be started under any name: one service takes it.
    Service *target = app->FServices.size() == 1 ? app->FServices.front() : nullptr;
    for (Service *service : app->FServices)
        if (Argc > 0 && Argv && Argv[0] && SameAscii(service->Name.c_str(), Argv[0]))
            target = service;
    if (target)
        target->Main(Argc, Argv);
}

void ServiceApplication::DispatchServices()
{
    FServiceRun = true;
    HANDLE dispatcher = CreateThread(nullptr, 0, DispatcherProc, this, 0, nullptr);
    if (!dispatcher) {
        LogMessage(SysErrorMessage(GetLastError()));
        FServiceRun = false;
        return;
    }
    // The main thread serves its windows until the dispatcher returns. A quit
    // message does not end the run: only the control manager stops services.
    for (;;) {
        // WAIT_OBJECT_0 means the dispatcher ended, and WAIT_OBJECT_0 + 1 means input is queued.
        // Any other result, failures included, waits for the dispatcher and leaves.
        DWORD wait = MsgWaitForMultipleObjects(1, &dispatcher, FALSE, INFINITE, QS_ALLINPUT);
        if (wait != WAIT_OBJECT_0 + 1) {
            WaitForSingleObject(dispatcher, INFINITE);
            break;
        }
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT)
                continue;
            // Exceptions from window procedures that derive from std::exception are logged, and
            // the loop carries on.
            try {
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            } catch (const std::exception &e) {
                HandleException(e);
            }
        }
    }
    CloseHandle(dispatcher);
    if (FDispatcherError != NO_ERROR)
        LogMessage(SysErrorMessage(FDispatcherError));
    FServiceRun = false;
}

bool FindCmdLineSwitch(const std::string &Switch)
{
    for (int i = 1; i < __argc; ++i) {
        const char *arg = __argv[i];
        // "/silent" and "-SILENT" both match "SILENT"; a bare "SILENT" without a prefix does not.
        if (arg && (arg[0] == '-' || arg[0] == '/') && SameAscii(arg + 1, Switch.c_str()))
            return true;
    }
    return false;
}

std::string ProgramFileName()
{
    std::string name(MAX_PATH, '\0');
    for (;;) {
        DWORD len = GetModuleFileNameA(nullptr, &name[0], static_cast<DWORD>(name.size()));
        // A result equal to the buffer size means the name was cut off, so the buffer doubles,
        // from 260 to 520, and the call repeats.
        if (len < name.size()) {
            name.resize(len);
            return name;
        }
        name.resize(name.size() * 2);
    }
}

}  // namespace svc
