// Benchmark host: the web server's request handler and HTTP component in a
// GUI program, like TovWebServer, on a free port of 127.0.0.1, with the
// hidden console that TovWebServer makes at start-up for its children.
// Usage: cgi_host.exe PORT_FILE STOP_FILE [own]. Writes the port to PORT_FILE
// and serves until STOP_FILE exists (at most ten minutes). With "own" the
// console is left out, so each child gets a console of its own.
#include "webserver/fmmain.h"
#include "webserver/TovNTService.h"

#include <windows.h>
#include <cstdio>
#include <cstring>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    if (__argc < 3)
        return 2;
    if (__argc < 4 || strcmp(__argv[3], "own") != 0)
        AttachHiddenConsole();
    Tfrmmain frmmain;
    frmmain.idhtpsrvr1.Bindings[0].IP = "127.0.0.1";
    frmmain.idhtpsrvr1.Bindings[0].Port = 0;
    frmmain.WriteStartupCgiVariables();
    try {
        frmmain.idhtpsrvr1.SetActive(true);
    } catch (const std::exception &) {
        return 1;
    }
    FILE *f = fopen(__argv[1], "w");
    if (!f)
        return 3;
    fprintf(f, "%d\n", frmmain.idhtpsrvr1.Bindings[0].Port);
    fclose(f);
    for (int i = 0; i < 3000 && GetFileAttributesA(__argv[2]) == INVALID_FILE_ATTRIBUTES; i++)
        Sleep(200);
    frmmain.idhtpsrvr1.SetActive(false);
    return 0;
}
