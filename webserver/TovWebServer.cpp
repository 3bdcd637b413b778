// TovWebServer: the web server program. It runs as a window, or, when it is
// installed, removed or started by the service control manager, as the
// Windows service.
#include "webserver/fmmain.h"

#include <windows.h>

#include "svc/Service.h"
#include "ui/Forms.h"
#include "webserver/TovNTService.h"

#if __has_include("webserver/TovSplash.h")
#include "webserver/TovSplash.h"
#define TOV_HAVE_SPLASH 1
#endif

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    const bool installRun = IsInstallRun();
    if (!installRun && !TakeInstanceMutex())
        return 0;
    if (installRun || IsServiceAccount()) {
        svc::ServiceApplication application;
        application.Initialize();
        ui::Application->Initialize();
        ui::Application->ShowMainForm = false;
        TovService = new TTovService(&application, 0);
        ui::Application->CreateForm(frmmain);  // hidden
        application.Run();
        ExitProcess(0);  // the hidden window is never closed
    }
    ui::Application->Initialize();
#ifdef TOV_HAVE_SPLASH
    ShowInitSplash();
#endif
    ui::Application->Title = std::string("Orvelleweb服务器 ") + ProductDomain;
    ui::Application->CreateForm(frmmain);
#ifdef TOV_HAVE_SPLASH
    HideInitSplash();
#endif
    ui::Application->Run();
    return 0;
}
