#include "webserver/PluginSys.h"

#include <windows.h>

#include <cstring>

#include "svc/Service.h"
#include "ui/Forms.h"

namespace {

struct TComMode {
    const char *EntryPoint;
    const char *Message;
    const char *Params;
};

const TComMode ComModes[2] = {
    {"DllRegisterServer", "     没有正确注册或没有找到动态库:", "/s "},
    {"DllUnregisterServer", "     没有正确删除注册或没有找到动态库:", "/u/s "},
};

// A service run has no user to answer a box: its message goes to the event log.
bool IsServiceRun()
{
    svc::ServiceApplication *app = svc::ServiceApplication::Instance();
    return app && !svc::FindCmdLineSwitch("INSTALL") && !svc::FindCmdLineSwitch("UNINSTALL");
}

void ShowInformation(const std::string &Text)
{
    if (IsServiceRun()) {
        svc::ServiceApplication::Instance()->LogMessage(Text, EVENTLOG_WARNING_TYPE);
        return;
    }
    ui::Application->MessageBox(Text, ui::Application->Title, MB_OK | MB_ICONINFORMATION);
}

}  // namespace

bool TPluginSys::RegisterComServer(const std::string &FileName, int Mode)
{
    try {
        // The loader takes at most 1023 characters; a longer name is not
        // cut to another file's name but counts as a library that does not load.
        HMODULE lib = strlen(FileName.c_str()) <= 1023 ? LoadLibraryA(FileName.c_str()) : nullptr;
        if (Mode != 0 && Mode != 1) return false;
        const TComMode &m = ComModes[Mode];
        if (lib) {
            // The library stays loaded: its objects may be in use.
            auto entry = reinterpret_cast<HRESULT(WINAPI *)()>(
                reinterpret_cast<void *>(GetProcAddress(lib, m.EntryPoint)));
            if (!entry) {
                ShowInformation(m.Message + FileName);
                return false;
            }
            return entry() == S_OK;
        }
        // Quoted, so that a name with blanks stays one name for the tool.
        std::string params = std::string(m.Params) + "\"" + FileName + "\"";
        ShellExecuteA(nullptr, "open", "regsvr32", params.c_str(), nullptr, SW_HIDE);
        return false;
    } catch (...) {
        return false;
    }
}
