// DbWarden: the database control plug-in.
#include <windows.h>
#include <ole2.h>

#include "core/TvMath.h"
#include "dbwarden/fmmain.h"
#include "ui/Forms.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    SetStampFormat(StampFormatDbWarden);
    // The folder dialog needs OLE on this thread.
    OleInitialize(nullptr);
    ui::Application->Initialize();
    ui::Application->CreateForm(frmmain);
    // A host starts its plug-ins with the request for a hidden window, which
    // the first show of the process takes over; this window must be seen all
    // the same, so it is shown once more.
    frmmain->Show();
    ShowWindow(frmmain->Handle(), SW_SHOWNORMAL);
    ui::Application->Run();
    delete frmmain;
    OleUninitialize();
    return 0;
}
