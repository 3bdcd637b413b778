// fmmain: the web server's main window and its request handler. The
// handler (fmmain.cpp), the path resolver (fmmain_resolve.cpp), the static
// answers (fmmain_static.cpp), the CGI gateway (fmmain_cgi.cpp), the server
// control (fmmain_server.cpp), the window (fmmain_form.cpp) and the plug-in
// output (fmmain_plugin.cpp) each have a file.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/GUIStatus.h"
#include "http/HttpServer.h"
#include "ui/ComCtrls.h"
#include "ui/Forms.h"
#include "ui/Menus.h"
#include "ui/StdCtrls.h"
#include "webserver/CgiVariables.h"
#include "webserver/SettingsSnapshot.h"

class TExePluginSys;
class TTovPipe;
class TTovSplash;
class TTovNTService;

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

// The runners of the CGI requests now in the handler, and of requests that
// have been answered while processes their scripts started still run. A stop
// that has waited long enough ends their trees, so that the stop completes.
class TCgiRunners {
public:
    TCgiRunners();
    ~TCgiRunners();
    TCgiRunners(const TCgiRunners &) = delete;
    TCgiRunners &operator=(const TCgiRunners &) = delete;

    // A place among the runs for one request: Running at most run at once;
    // beyond them at most Queued wait, each at most QueueWait ms, in turn.
    // Busy: no place (the queue is full, the wait ran out, or a stop ends
    // the runs); Gone: the client left while it waited.
    enum TPlace { Granted, Busy, Gone };
    TPlace TakePlace(size_t Running, size_t Queued, const std::function<bool()> &ClientGone);
    // Gives back a place that was granted.
    void GivePlace();
    // Requests that wait for a place now.
    size_t Waiting();
    DWORD QueueWait = 30000;

    // Registers a runner whose child has been started (or not).
    void Add(TTovPipe *Runner, const std::string &CommandLine);
    // Unregisters it once its output has been read, notes how its run
    // ended, and keeps it while processes of its tree still run; those end
    // by themselves or with KillAll.
    void Done(std::unique_ptr<TTovPipe> Runner, size_t OutputBytes);
    // Runners kept for processes left behind by answered requests.
    size_t LeftBehind();
    // Ends the process trees of every registered runner, and of every runner
    // added until EndKilling; their requests get no answer from the output.
    // Requests waiting for a place get none. The trees left behind end too.
    void KillAll();
    void EndKilling();
    // Ends the trees left behind by answered requests.
    void KillLeftBehind();
    // The last runs, one line each: command line, start error, exit code and
    // bytes of output (a failing test prints them).
    std::string Report();

private:
    struct TRun {
        TTovPipe *Runner;
        std::string CommandLine;
    };
    struct TLeft {
        std::unique_ptr<TTovPipe> Runner;
        std::string CommandLine;
    };
    // Lets go of the runners whose trees have ended.
    void SweepLocked();
    std::mutex FLock;
    std::condition_variable FPlaceFreed;
    std::vector<TRun> FRunning;
    std::vector<TLeft> FLeft;
    std::deque<std::string> FDone;
    size_t FPlaces = 0;              // places granted now
    std::deque<unsigned long long> FWaiting;  // the turns of the requests that wait, in order
    unsigned long long FNextTurn = 0;
    bool FKilling = false;
};

// Link of the 404 page: the site's own home page.
extern const char *const NotFoundHomePage;

// The main window: port field, start and stop buttons, auto-start box,
// service buttons and the menus; it owns the HTTP server and the state file.
class Tfrmmain : public ui::TForm {
public:
    // The window with its design; its creation runs FormCreate (the server's
    // initialisation: state file, folders, plug-ins, auto-start).
    explicit Tfrmmain(ui::TComponent *Owner);
    // The request road alone: server component, document root and month
    // table, with no window and no initialisation.
    Tfrmmain();
    ~Tfrmmain() override;
    Tfrmmain(const Tfrmmain &) = delete;
    Tfrmmain &operator=(const Tfrmmain &) = delete;

    ui::TLabel *lbl1 = nullptr;
    ui::TEdit *txtport = nullptr;
    ui::TButton *btstart = nullptr;
    ui::TButton *btnstop = nullptr;
    ui::TButton *btn1 = nullptr;
    ui::TCheckBox *chkAutoStart = nullptr;
    ui::TButton *btnInstall = nullptr;
    ui::TButton *btnUninstall = nullptr;
    ui::TStatusBar *stat1 = nullptr;
    TGUIStatus *GUIStatus1 = nullptr;
    TTovNTService *TovNTService1 = nullptr;
    ui::TMainMenu *mm1 = nullptr;
    ui::TMenuItem *N1 = nullptr, *N3 = nullptr, *php1 = nullptr, *N7 = nullptr;
    ui::TMenuItem *N8 = nullptr, *N9 = nullptr, *N10 = nullptr;
    ui::TMenuItem *N2 = nullptr, *N4 = nullptr, *N5 = nullptr, *N6 = nullptr;
    TTovSplash *tvsplsh1 = nullptr;

    void FormCreate(ui::TObject *Sender);
    void FormClose(ui::TObject *Sender, ui::TCloseAction &Action);
    void btstartClick(ui::TObject *Sender);
    void btnstopClick(ui::TObject *Sender);
    void btnInstallClick(ui::TObject *Sender);
    void btnUninstallClick(ui::TObject *Sender);
    void btn1Click(ui::TObject *Sender);
    void N3Click(ui::TObject *Sender);
    void php1Click(ui::TObject *Sender);
    void N7Click(ui::TObject *Sender);
    void N4Click(ui::TObject *Sender);
    void N5Click(ui::TObject *Sender);
    void N6Click(ui::TObject *Sender);
    // The plug-in interface's help text.
    void N9Click(ui::TObject *Sender);

    // The plug-in host; lives from FormCreate to FormClose.
    TExePluginSys *FExePluginSys = nullptr;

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
    // Resolves the URL path and cuts the file path behind its script
    // extension, with "SCRIPT_NAME" and "PATH_INFO" set from the URL path;
    // true when the file path names an existing file.
    bool LocateFile(const std::string &UrlPath, const TSettingsSnapshot &Snapshot,
                    std::string &FilePath, bool &IsFolder, TCgiVariables &CgiVariables);
    // The 404 page for the URL path that was looked up.
    void AnswerNotFound(const std::string &UrlPath, http::Response &AResponseInfo);

    // Path resolver: the file that answers a URL path, and whether the path
    // names a folder without its closing "/" (then the handler redirects).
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
    // Runs a program that runs itself (.exe, .cgi, no extension). A run
    // takes a place of the scripts' share of the handler threads (at most
    // half of them run children; a quarter more may wait for a place), and
    // its tree is ended once the client has gone.
    void ServeCgi(http::Context &AContext, http::Request &ARequestInfo,
                  http::Response &AResponseInfo, const TCgiVariables &CgiVariables,
                  const TSettingsSnapshot &Snapshot, const std::string &Program);
    // Runs a script through the command template of its extension.
    void ServeCgi(http::Context &AContext, http::Request &ARequestInfo,
                  http::Response &AResponseInfo, const TCgiVariables &CgiVariables,
                  const TSettingsSnapshot &Snapshot, const std::string &Script,
                  const std::string &CommandTemplate);
    // Once the child itself has ended, its output is read this long more at
    // most (a process it left behind may hold the pipe); output beyond
    // CgiMemoryOutput bytes is kept in a temporary file.
    static const DWORD CgiEndGrace = 500;
    static const size_t CgiMemoryOutput = 1024 * 1024;
    // Server control (fmmain_server.cpp). The CGI requests now in the handler.
    TCgiRunners FCgiRunners;
    // Deactivates the server; the process trees of requests still in the
    // handler after CgiStopGrace milliseconds are ended so that the stop
    // completes (their handlers return within a second of that), and at its
    // end the trees that answered requests left behind.
    void StopServer();
    static const DWORD CgiStopGrace = 5000;
    // The seven start-up CGI variables, from the first binding as it stands,
    // written into the process environment before the server is activated.
    void WriteStartupCgiVariables();

    // Plug-in output (fmmain_plugin.cpp). ExePluginStrRead is the plug-in host's
    // OnPluginStrRead: it executes every line that is not blank with
    // ExecPluginCommand, then publishes one settings snapshot. Both work on the
    // settings windows alone, so they need no main window object.
    static void ExePluginStrRead(ui::TObject *sender, const std::string &astr);
    static void ExecPluginCommand(const std::string &line);

private:
    void BindHandler();
};

extern Tfrmmain *frmmain;

// The message of a start that failed.
extern const char *const PortInUseMessage;
// The caption of the window and the home page of the help menu.
extern const char *const ProductDomain;
