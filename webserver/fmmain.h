// fmmain: the web server's main window and its request handler.
// For now Tfrmmain holds only what the request road needs: the HTTP server
// component, the document root, the month table and the handler's steps.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "http/HttpServer.h"
#include "webserver/SettingsSnapshot.h"

// One request's CGI variables, in the order they were first set.
class TCgiVariables {
public:
    // A name set twice keeps its first place and its last value.
    void Set(const std::string &name, const std::string &value);
    // Sets name to a value worked out only when the list is read (the
    // client address costs a round trip that a static answer can spare).
    void SetLater(const std::string &name, std::function<std::string()> value);
    // The value of name; empty when it is not set.
    std::string Value(const std::string &name) const;
    bool Has(const std::string &name) const;
    const std::vector<std::pair<std::string, std::string>> &Items() const;

private:
    size_t IndexOf(const std::string &name);
    void WorkOut() const;
    mutable std::vector<std::pair<std::string, std::string>> FItems;
    mutable std::vector<std::pair<size_t, std::function<std::string()>>> FLater;
};

// A list of name=value lines; names are looked up without regard to case.
class TNameValueList {
public:
    // Fills the list from comma-separated name=value entries.
    void SetCommaText(const std::string &text);
    // The value of name; empty when the name is not in the list.
    std::string Values(const std::string &name) const;
    size_t Count() const { return FLines.size(); }

private:
    std::vector<std::string> FLines;
};

// Link of the 404 page: the site's own home page.
extern const char *const NotFoundHomePage;

class Tfrmmain {
public:
    Tfrmmain();
    ~Tfrmmain();
    Tfrmmain(const Tfrmmain &) = delete;
    Tfrmmain &operator=(const Tfrmmain &) = delete;

    // The HTTP server: one binding (all interfaces, port 8080 until set).
    http::Server idhtpsrvr1;
    // The month table "Jan=1" to "Dec=12" of If-Modified-Since dates.
    TNameValueList FMonths;
    // The folder of the program file followed by "wwwroot".
    std::string FDocRoot;

    // The OnCommandGet handler of idhtpsrvr1: every GET, POST and HEAD.
    void idhtpsrvr1CommandGet(http::Server &Sender, http::Context &AContext,
                              http::Request &ARequestInfo, http::Response &AResponseInfo);

    // The handler's steps, in their order.
    void SetFixedHeaders(http::Response &AResponseInfo);
    void BuildCgiVariables(http::Server &Sender, const http::Request &ARequestInfo,
                           TCgiVariables &CgiVariables);
    // Cuts the file path behind ".exe" or a script extension; sets "PATH_INFO".
    void SplitScriptPath(const TSettingsSnapshot &Snapshot, std::string &FilePath,
                         TCgiVariables &CgiVariables);
    void AnswerNotFound(const http::Request &ARequestInfo, http::Response &AResponseInfo);

    // Path resolver: the file that answers a URL path, and whether it was found
    // only after a "/" had been appended (then the handler redirects).
    std::string ResolvePath(const std::string &UrlPath, const TSettingsSnapshot &Snapshot,
                            bool &IsFolder);
    // The first existing default document of a folder, else the last candidate.
    std::string FindDefaultFile(const std::string &Folder,
                                const std::vector<std::string> &DefaultFiles);

    // Static files: the content type of an extension and the file's answer.
    std::string GetMimeType(const std::string &Ext, const TSettingsSnapshot &Snapshot);
    void ServeStaticFile(const std::string &FilePath, http::Request &ARequestInfo,
                         http::Response &AResponseInfo);

    // CGI gateway (fmmain_cgi.cpp). FindCgiCommand gives the command template of
    // the first script-extension row for Ext.
    bool FindCgiCommand(const std::string &Ext, const TSettingsSnapshot &Snapshot,
                        std::string &CommandTemplate);
    // Runs a program that runs itself (.exe, .cgi, no extension).
    void ServeCgi(http::Request &ARequestInfo, http::Response &AResponseInfo,
                  const TCgiVariables &CgiVariables, const TSettingsSnapshot &Snapshot,
                  const std::string &Program);
    // Runs a script through the command template of its extension.
    void ServeCgi(http::Request &ARequestInfo, http::Response &AResponseInfo,
                  const TCgiVariables &CgiVariables, const TSettingsSnapshot &Snapshot,
                  const std::string &Script, const std::string &CommandTemplate);
    // The seven start-up CGI variables, from the first binding as it stands,
    // written into the process environment before the server is activated.
    void WriteStartupCgiVariables();
};
