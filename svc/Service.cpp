/*
 * Runs one Windows service on a thread of its own. The control manager calls Main, which registers
 * the controller, reports start pending and waits for the thread. The thread runs OnStart, reports
 * running, and then handles the control codes that Controller posts to its message queue until a
 * stop in DoControl ends it. FThreadReady and FThreadId are the handshake between Controller and
 * the thread. Every state change goes through ReportStatus, which also keeps the checkpoint count.
 */
#include "Service.h"

namespace svc {

namespace {

// Thread message that carries a control code to the service thread.
const UINT CM_SERVICE_CONTROL_CODE = WM_APP + 1;

bool IsPending(DWORD State)
{
    return State == SERVICE_START_PENDING || State == SERVICE_STOP_PENDING ||
           State == SERVICE_PAUSE_PENDING || State == SERVICE_CONTINUE_PENDING;
}

}  // namespace

Service::Service(ServiceApplication *Owner, int) : FOwner(Owner)
{
    // A manual-reset event that Main clears for each run and the thread sets once its queue
    // exists; Controller waits on it.
    FThreadReady = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (FOwner)
        FOwner->FServices.push_back(this);
}

Service::~Service()
{
    if (FOwner) {
        auto &list = FOwner->FServices;
        for (auto it = list.begin(); it != list.end(); ++it)
            if (*it == this) {
                list.erase(it);
                break;
            }
    }
    if (FThreadReady)
        CloseHandle(FThreadReady);
}

void Service::SetInteractive(bool Value)
{
    FInteractive = Value;
    if (Value) {
        ServiceStartName.clear();
        Password.clear();
    }
}

void Service::SetOnStop(ServiceEvent Handler)
{
    FOnStop = std::move(Handler);
    if (FOnStop)
        AllowStop = true;
}

DWORD Service::Install(SC_HANDLE Manager)
{
    // The quotes keep a path with spaces as one program name for the control manager.
    const std::string command = "\"" + ProgramFileName() + "\"";
    DWORD type = ServiceType;
    if (FInteractive)
        type |= SERVICE_INTERACTIVE_PROCESS;
    // No account name and no password: LocalSystem.
    const char *account = ServiceStartName.empty() ? nullptr : ServiceStartName.c_str();
    const char *password = Password.empty() ? nullptr : Password.c_str();
    SC_HANDLE service = CreateServiceA(
        Manager, Name.c_str(), DisplayName.empty() ? Name.c_str() : DisplayName.c_str(),
        SERVICE_ALL_ACCESS, type, StartType, ErrorSeverity, command.c_str(), nullptr, nullptr,
        nullptr, account, password);
    // The raw system error code is returned so that RegisterServices can turn it into text.
    if (!service)
        return GetLastError();
    CloseServiceHandle(service);
    return NO_ERROR;
}

DWORD Service::Uninstall(SC_HANDLE Manager)
{
    SC_HANDLE service = OpenServiceA(Manager, Name.c_str(), SERVICE_ALL_ACCESS);
    if (!service)
        return GetLastError();
    DWORD error = DeleteService(service) ? NO_ERROR : GetLastError();
    CloseServiceHandle(service);
    return error;
}

void Service::Controller(DWORD CtrlCode)
{
    // The service thread makes its message queue before it signals ready.
    WaitForSingleObject(FThreadReady, WaitHint);
    DWORD id = FThreadId;
    // Id 0 means no thread has signalled ready in this run, or Main cleared it after the thread
    // ended. A failed post is treated the same way.
    if (!id || !PostThreadMessageA(id, CM_SERVICE_CONTROL_CODE, CtrlCode, 0)) {
        // No thread to ask: answer with the status as it is.
        if (FStatusHandle)
            ReportStatus(FStatus);
    }
}

void Service::Main(DWORD, LPSTR *)
{
    FWin32ExitCode = NO_ERROR;
    FCheckPoint = 0;
    // Clears the ready signal left by an earlier run, so Controller waits for the new thread's
    // queue.
    ResetEvent(FThreadReady);
    FStatusHandle = RegisterServiceCtrlHandlerA(Name.c_str(), GetServiceController());
    if (!FStatusHandle) {
        FOwner->LogMessage(SysErrorMessage(GetLastError()));
        return;
    }
    ReportStatus(SERVICE_START_PENDING);
    DWORD id = 0;
    FThread = CreateThread(nullptr, 0, ThreadProc, this, 0, &id);
    if (!FThread) {
        DWORD error = GetLastError();
        FOwner->LogMessage(SysErrorMessage(error));
        FWin32ExitCode = error;
        ReportStatus(SERVICE_STOPPED);
        return;
    }
    WaitForSingleObject(FThread, INFINITE);
    CloseHandle(FThread);
    FThread = nullptr;
    FThreadId = 0;
    // The last report: the dispatcher may return and the process end after it.
    ReportStatus(SERVICE_STOPPED);
}

DWORD WINAPI Service::ThreadProc(LPVOID Param)
{
    static_cast<Service *>(Param)->Execute();
    return 0;
}

void Service::Execute()
{
    MSG msg;
    // Peeking creates the thread's message queue before the ready event is set, so posts from
    // Controller have a queue to land in.
    PeekMessageA(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    FThreadId = GetCurrentThreadId();
    SetEvent(FThreadReady);

    // A failed start leaves without reporting running. Main then reports stopped with
    // ERROR_SERVICE_SPECIFIC_ERROR, and ReportStatus adds 1 as the service-specific code.
    if (!DoEvent(FOnStart, "start")) {
        FWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
        return;
    }
    ReportStatus(SERVICE_RUNNING);
    // GetMessage returns 0 for WM_QUIT and -1 on failure; either one ends the thread just as a
    // stop does.
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        // Only thread messages, which have no window, carry control codes. Window messages of this
        // thread are dispatched normally.
        if (msg.message == CM_SERVICE_CONTROL_CODE && !msg.hwnd) {
            if (DoControl(static_cast<DWORD>(msg.wParam)))
                return;
        } else {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
}

bool Service::DoControl(DWORD CtrlCode)
{
    switch (CtrlCode) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
        // Shutdown is handled even when AllowStop is false. A refused stop breaks out and reports
        // the unchanged status.
        if (CtrlCode == SERVICE_CONTROL_STOP && !AllowStop)
            break;
        ReportStatus(SERVICE_STOP_PENDING);
        if (DoEvent(FOnStop, "stop"))
            return true;
        // A stop handler that cleared Done or threw puts the service back to running.
        ReportStatus(SERVICE_RUNNING);
        return false;
    case SERVICE_CONTROL_PAUSE:
        if (AllowPause && FStatus == SERVICE_RUNNING) {
            // Pause and continue have no handlers, so the pending and final states are reported
            // back to back.
            ReportStatus(SERVICE_PAUSE_PENDING);
            ReportStatus(SERVICE_PAUSED);
            return false;
        }
        break;
    case SERVICE_CONTROL_CONTINUE:
        if (AllowPause && FStatus == SERVICE_PAUSED) {
            ReportStatus(SERVICE_CONTINUE_PENDING);
            ReportStatus(SERVICE_RUNNING);
            return false;
        }
        break;
    default:
        break;
    }
    // Interrogate and every request not taken: the status as it is.
    ReportStatus(FStatus);
    return false;
}

bool Service::DoEvent(const ServiceEvent &Handler, const char *What)
{
    // Without a handler the event counts as done, so a service with no OnStart starts and one with
    // no OnStop stops.
    bool done = true;
    if (!Handler)
        return done;
    try {
        Handler(*this, done);
    } catch (const std::exception &e) {
        FOwner->LogMessage("Service \"" + Name + "\" failed to " + What + ": " + e.what());
        done = false;
    } catch (...) {
        FOwner->LogMessage("Service \"" + Name + "\" failed to " + What);
        done = false;
    }
    return done;
}

void Service::ReportStatus(DWORD State)
{
    SERVICE_STATUS status = {};
    status.dwServiceType = ServiceType;
    if (FInteractive)
        status.dwServiceType |= SERVICE_INTERACTIVE_PROCESS;
    status.dwCurrentState = State;
    // No controls are accepted while start is pending. Shutdown is accepted in every other state
    // except stopped and stop pending, which clear the whole mask below.
    if (State != SERVICE_START_PENDING) {
        if (AllowStop)
            status.dwControlsAccepted |= SERVICE_ACCEPT_STOP;
        if (AllowPause)
            status.dwControlsAccepted |= SERVICE_ACCEPT_PAUSE_CONTINUE;
        status.dwControlsAccepted |= SERVICE_ACCEPT_SHUTDOWN;
    }
    if (State == SERVICE_STOPPED || State == SERVICE_STOP_PENDING)
        status.dwControlsAccepted = 0;
    // Each pending report raises the checkpoint by one, and each settled state resets it. For
    // example, start pending reports 1, running resets to 0, and a later stop pending reports 1
    // again.
    if (IsPending(State)) {
        status.dwCheckPoint = ++FCheckPoint;
        status.dwWaitHint = WaitHint;
    } else {
        FCheckPoint = 0;
    }
    // The exit code is reported only with the stopped state; earlier reports carry NO_ERROR even
    // after a failure was recorded.
    status.dwWin32ExitCode = State == SERVICE_STOPPED ? FWin32ExitCode : NO_ERROR;
    if (FWin32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR)
        status.dwServiceSpecificExitCode = 1;
    // DoControl reads FStatus to decide on pause or continue and to answer requests it does not
    // take.
    FStatus = State;
    SetServiceStatus(FStatusHandle, &status);
}

}  // namespace svc
