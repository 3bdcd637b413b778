// The service framework: the service application object, which installs,
// removes or runs the services it owns, and the service class with its own
// thread and its status reports to the service control manager.
//
// A service program looks like this:
//
//   class TMyService : public svc::Service {
//   public:
//       TMyService(svc::ServiceApplication *Owner, int Dummy);  // sets its properties
//       LPHANDLER_FUNCTION GetServiceController() override { return ServiceController; }
//   };
//   TMyService *MyService;
//   void WINAPI ServiceController(DWORD CtrlCode) { MyService->Controller(CtrlCode); }
//
//   svc::ServiceApplication Application;
//   Application.Initialize();
//   MyService = new TMyService(&Application, 0);
//   Application.Run();
//
// Run installs the services with "-INSTALL" or "/INSTALL" on the command line,
// removes them with "-UNINSTALL" or "/UNINSTALL" (each with a message box,
// only the error box with "-SILENT" or "/SILENT"), and otherwise connects to
// the service control manager and runs them until they have stopped.
#pragma once

#include <windows.h>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "EventLogger.h"

namespace svc {

class Service;
class ServiceApplication;

// OnStart and OnStop. Done comes in as true; a handler that clears it keeps
// the service from starting (or from stopping).
using ServiceEvent = std::function<void(Service &Sender, bool &Done)>;

class Service {
public:
    // The framework's part of CreateNew: joins Owner, which frees the service,
    // and sets the defaults: own process, not interactive, automatic start,
    // normal error severity, LocalSystem, stop and pause allowed, wait hint 5000 ms.
    // Dummy is ignored. Create services with new.
    Service(ServiceApplication *Owner, int Dummy);
    virtual ~Service();
    Service(const Service &) = delete;
    Service &operator=(const Service &) = delete;

    // Name for the control manager, and the name users see.
    std::string Name;
    std::string DisplayName;
    // Accept pause/continue and stop requests.
    bool AllowPause = true;
    bool AllowStop = true;
    // Account and password; both empty run the service as LocalSystem.
    std::string ServiceStartName;
    std::string Password;
    DWORD ServiceType = SERVICE_WIN32_OWN_PROCESS;
    DWORD StartType = SERVICE_AUTO_START;
    DWORD ErrorSeverity = SERVICE_ERROR_NORMAL;
    // Milliseconds the control manager waits for a pending start or stop.
    DWORD WaitHint = 5000;

    // Allowed to interact with the desktop; true also clears the account and
    // the password, since only LocalSystem may interact.
    bool Interactive() const { return FInteractive; }
    void SetInteractive(bool Value);

    // Run on the service's thread when the service starts and stops (also at
    // the system's shutdown). Setting OnStop also sets AllowStop.
    const ServiceEvent &OnStart() const { return FOnStart; }
    void SetOnStart(ServiceEvent Handler) { FOnStart = std::move(Handler); }
    const ServiceEvent &OnStop() const { return FOnStop; }
    void SetOnStop(ServiceEvent Handler);

    // The control handler that the framework registers for this service. The
    // handler has no context, so each program defines one that passes the
    // code to its service's Controller.
    virtual LPHANDLER_FUNCTION GetServiceController() = 0;

    // Posts a control code from the control manager to the service's thread.
    void Controller(DWORD CtrlCode);

    // SERVICE_STOPPED, SERVICE_START_PENDING, SERVICE_RUNNING, ...
    DWORD Status() const { return FStatus; }

    ServiceApplication *Owner() const { return FOwner; }

private:
    friend class ServiceApplication;

    // Registration with an open control manager; 0 or the system's error code.
    DWORD Install(SC_HANDLE Manager);
    DWORD Uninstall(SC_HANDLE Manager);
    // The service's ServiceMain: runs the service thread until it has stopped.
    void Main(DWORD Argc, LPSTR *Argv);
    static DWORD WINAPI ThreadProc(LPVOID Param);
    void Execute();
    // Handles one control code on the service thread; true when it stopped.
    bool DoControl(DWORD CtrlCode);
    bool DoEvent(const ServiceEvent &Handler, const char *What);
    void ReportStatus(DWORD State);

    ServiceApplication *FOwner;
    bool FInteractive = false;
    ServiceEvent FOnStart;
    ServiceEvent FOnStop;
    std::atomic<DWORD> FStatus{SERVICE_STOPPED};
    SERVICE_STATUS_HANDLE FStatusHandle = nullptr;
    DWORD FCheckPoint = 0;
    DWORD FWin32ExitCode = NO_ERROR;
    HANDLE FThread = nullptr;
    std::atomic<DWORD> FThreadId{0};
    HANDLE FThreadReady = nullptr;
};

class ServiceApplication {
public:
    // One per program.
    ServiceApplication();
    // Frees the forms, then the services.
    virtual ~ServiceApplication();
    ServiceApplication(const ServiceApplication &) = delete;
    ServiceApplication &operator=(const ServiceApplication &) = delete;

    void Initialize();

    // Creates a window (or any other object that is not a service) that the
    // application frees; nothing is shown.
    template <class T>
    void CreateForm(T *&Reference)
    {
        Reference = new T();
        T *form = Reference;
        FForms.push_back([form] { delete form; });
    }

    // Installs, uninstalls or runs the services, as the command line says.
    void Run();

    const std::vector<Service *> &Services() const { return FServices; }
    // The service run is under way (the control manager dispatches).
    bool ServiceRun() const { return FServiceRun; }

    // Every failure the framework meets in a service run passes here; it goes
    // to the event log under the name of the first service.
    virtual void LogMessage(const std::string &Message, WORD EventType = EVENTLOG_ERROR_TYPE);
    // An exception raised while the service run's message loop ran.
    void HandleException(const std::exception &E);

    static ServiceApplication *Instance() { return FInstance; }

private:
    friend class Service;

    void RegisterServices(bool Install, bool Silent);
    void DispatchServices();
    static DWORD WINAPI DispatcherProc(LPVOID Param);
    static void WINAPI ServiceMain(DWORD Argc, LPSTR *Argv);
    std::string Title() const;

    static ServiceApplication *FInstance;
    std::vector<Service *> FServices;
    std::vector<std::function<void()>> FForms;
    std::unique_ptr<EventLogger> FEventLogger;
    bool FServiceRun = false;
    DWORD FDispatcherError = NO_ERROR;
};

// A command-line parameter (program name excluded) is Switch after "-" or "/",
// compared without regard to case.
bool FindCmdLineSwitch(const std::string &Switch);

// The program's full file name.
std::string ProgramFileName();

}  // namespace svc
