// Bench host: the web server's request road on a port of the bench's choice.
// bench_host PORT FOLDER serves FOLDER\wwwroot with the default tables, as
// TovWebServer.exe placed in FOLDER would, until it is ended.
#include "webserver/fmmain.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/TvMath.h"

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: bench_host PORT FOLDER\n");
        return 2;
    }
    SetAppModuleFileNameOverride(std::string(argv[2]) + "\\TovWebServer.exe");
    Tfrmmain frmmain;
    frmmain.idhtpsrvr1.Bindings[0].IP = "127.0.0.1";
    frmmain.idhtpsrvr1.Bindings[0].Port = atoi(argv[1]);
    try {
        frmmain.idhtpsrvr1.SetActive(true);
    } catch (const std::exception &e) {
        fprintf(stderr, "cannot listen: %s\n", e.what());
        return 1;
    }
    printf("listening on %d\n", frmmain.idhtpsrvr1.Bindings[0].Port);
    fflush(stdout);
    for (;;)
        Sleep(1000);
}
