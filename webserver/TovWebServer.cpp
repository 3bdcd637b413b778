// TovWebServer: the web server program.
// Until the main window exists, the program starts the server itself as the
// finished program does on its first run: port 80 on all interfaces, the
// program's own folder, the default tables. It runs until it is ended.
#include "webserver/fmmain.h"

#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    Tfrmmain frmmain;
    frmmain.idhtpsrvr1.Bindings[0].IP = "";
    frmmain.idhtpsrvr1.Bindings[0].Port = 80;
    frmmain.WriteStartupCgiVariables();
    try {
        frmmain.idhtpsrvr1.SetActive(true);
    } catch (const std::exception &) {
        MessageBoxA(nullptr, "服务已经运行或端口被占用，请先到服务管理器中停止服务或更换端口！",
                    "Orvelle网站服务器", MB_OK | MB_ICONWARNING);
        return 1;
    }
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return 0;
}
