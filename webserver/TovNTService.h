// TovNTService: the service identity, the web server's Windows service and the
// routines that decide how the program runs.
#pragma once
#include <windows.h>

#include <string>

#include "svc/Service.h"
#include "ui/Classes.h"

extern std::string ServiceDisplayName;
extern std::string ServiceName;
extern std::string AlreadyRunningMessage;

// Carries the service identity; no code uses an instance.
class TTovNTService : public ui::TComponent {
public:
    explicit TTovNTService(ui::TComponent *Owner) : ui::TComponent(Owner) {}
    static void InitService(const std::string &DisplayName, const std::string &ServiceName);
};

// The web server as a Windows service: stop and shutdown, no pause,
// interactive, LocalSystem, automatic start.
class TTovService : public svc::Service {
public:
    TTovService(svc::ServiceApplication *Owner, int Dummy);
    LPHANDLER_FUNCTION GetServiceController() override;
    void ServiceStart(svc::Service &Sender, bool &Started);
    void ServiceStop(svc::Service &Sender, bool &Stopped);
};

extern TTovService *TovService;

// The control handler registered with the service control manager.
void WINAPI ServiceController(DWORD CtrlCode);

// A parameter is INSTALL or UNINSTALL after one of "-", "/", "\".
bool IsInstallRun();
// The same test on a list of parameters (the program name excluded).
bool IsInstallSwitch(const std::string &Param);
// The current user is the account the installed service runs under.
bool IsServiceAccount();
// The account name compared by IsServiceAccount ("LocalSystem" read as
// "SYSTEM"); false when the service or its configuration cannot be read.
bool GetServiceAccount(std::string &Account);
// ASCII letters compared without regard to case.
bool SameTextAscii(const std::string &A, const std::string &B);

// Creates the single-instance mutex named ServiceName. When another copy
// holds it: the already-running box, and false.
bool TakeInstanceMutex();

// Gives this process a console of its own that has no window, so that the
// console children it starts share it instead of each getting (and waiting
// for) a new hidden console. False when none could be made (children then
// get consoles of their own).
bool AttachHiddenConsole();

// The program's entry: the single-instance check, then the service path or
// the window path. Returns the exit code.
int RunTovWebServer();
