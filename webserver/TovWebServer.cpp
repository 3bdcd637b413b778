// TovWebServer: the web server program. It runs as a window, or, when it is
// installed, removed or started by the service control manager, as the
// Windows service.
#include <windows.h>

#include "webserver/TovNTService.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    return RunTovWebServer();
}
