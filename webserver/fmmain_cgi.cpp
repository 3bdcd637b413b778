// CGI gateway of the main window. Until the gateway runs children, a program
// or script is answered as one whose interpreter cannot start: the response
// stays as the handler left it (200, the content type of its extension, no body).
#include "webserver/fmmain.h"

#include "core/TvMath.h"

bool Tfrmmain::FindCgiCommand(const std::string &Ext, const TSettingsSnapshot &Snapshot,
                              std::string &CommandTemplate)
{
    for (const TScriptExtRow &row : Snapshot.ScriptExts)
        if (LowerCase(Trim(row.Ext)) == LowerCase(Ext)) {
            AppPath(row.Command, CommandTemplate);
            return true;
        }
    return false;
}

void Tfrmmain::ServeCgi(http::Request &ARequestInfo, http::Response &AResponseInfo,
                        const TCgiVariables &CgiVariables, const TSettingsSnapshot &Snapshot,
                        const std::string &Program)
{
    (void)ARequestInfo;
    (void)AResponseInfo;
    (void)CgiVariables;
    (void)Snapshot;
    (void)Program;
}

void Tfrmmain::ServeCgi(http::Request &ARequestInfo, http::Response &AResponseInfo,
                        const TCgiVariables &CgiVariables, const TSettingsSnapshot &Snapshot,
                        const std::string &Script, const std::string &CommandTemplate)
{
    (void)ARequestInfo;
    (void)AResponseInfo;
    (void)CgiVariables;
    (void)Snapshot;
    (void)Script;
    (void)CommandTemplate;
}
