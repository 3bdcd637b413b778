// The request handler: its steps in their order, and the 404 page.
#include "webserver/fmmain.h"

#include "core/TvMath.h"
#include "webserver/FileQueryCache.h"

const char *const NotFoundHomePage = "/";

namespace {

const char *const ServerName = "tovwebserver/6.0";
const char *const MonthsText =
    "Jan=1,Feb=2,Mar=3,Apr=4,May=5,Jun=6,Jul=7,Aug=8,Sep=9,Oct=10,Nov=11,Dec=12";

// The folder's redirect target: the path and "/", its leading run of "/" and
// "\" made one "/" (a Location that begins with "//" or "/\" would send the
// browser to another host), then the query, in plain ASCII.
std::string FolderLocation(const std::string &path, const std::string &query)
{
    std::string target = path + "/";
    size_t lead = target.find_first_not_of("/\\");
    if (lead != 0)
        target = "/" + (lead == std::string::npos ? std::string() : target.substr(lead));
    if (!query.empty())
        target += "?" + query;
    return PercentEncodeNonAscii(target);
}

// A Host value that ends in a port ("name:80", "[::1]:80").
bool HostHasPort(const std::string &host)
{
    size_t colon = host.rfind(':');
    size_t bracket = host.rfind(']');
    if (colon == std::string::npos || (bracket != std::string::npos && bracket > colon))
        return false;
    for (size_t i = colon + 1; i < host.size(); ++i)
        if (host[i] < '0' || host[i] > '9')
            return false;
    return true;
}

// The long form of an existing path: short (8.3) names in it read as the
// names they stand for. Empty when the system gives none; exact is false
// when the code page cannot write every character of it.
std::string LongPathOf(const std::string &path, bool &exact)
{
    exact = false;
    std::wstring wide = ToWide(path);
    DWORD n = GetLongPathNameW(wide.c_str(), nullptr, 0);
    if (n == 0)
        return std::string();
    std::wstring full(n, L'\0');
    n = GetLongPathNameW(wide.c_str(), &full[0], n);
    if (n == 0 || n >= full.size())
        return std::string();
    full.resize(n);
    std::string ansi = FromWide(full.data(), full.size());
    exact = ToWide(ansi) == full;
    return ansi;
}

// The long form of the file's path, where it names the file otherwise than
// the path does (separators and letter case aside): the handler decides by
// its extension, so that a short name never hides what the file is, and
// uses it as the file's path when the code page can write it.
void TakeLongForm(std::string &path, std::string &ext)
{
    ext = ExtractFileExt(path);
    // The names the system makes short all hold a "~"; the look-up walks
    // every folder of the path, so other paths are taken as they are.
    if (path.find('~') == std::string::npos)
        return;
    bool exact;
    std::string full = LongPathOf(path, exact);
    if (full.empty() || SameText(ReplaceChar(full, '/', '\\'), ReplaceChar(path, '/', '\\')))
        return;
    ext = ExtractFileExt(full);
    if (exact)
        path = full;
}

}  // namespace

Tfrmmain::Tfrmmain() : ui::TForm(nullptr)
{
    std::string base;
    AppPath("", base);
    FDocRoot = base + "wwwroot";
    FMonths.SetCommaText(MonthsText);
    BindHandler();
}

void Tfrmmain::BindHandler()
{
    idhtpsrvr1.ServerSoftware = ServerName;  // on the component's own answers too
    idhtpsrvr1.OnCommandGet = [this](http::Server &sender, http::Context &context,
                                     http::Request &request, http::Response &response) {
        idhtpsrvr1CommandGet(sender, context, request, response);
    };
}

Tfrmmain::~Tfrmmain()
{
    StopServer();
    if (frmmain == this)
        frmmain = nullptr;
}

void Tfrmmain::idhtpsrvr1CommandGet(http::Server &Sender, http::Context &AContext,
                                    http::Request &ARequestInfo, http::Response &AResponseInfo)
{
    // The request keeps this snapshot, and only it, to its end.
    PSettingsSnapshot snapshot = TakeSettingsSnapshot();
    const TSettingsSnapshot &snap = *snapshot;
    struct Forget {
        Forget() { ForgetFileQueries(); }
        ~Forget() { ForgetFileQueries(); }
    } forget;

    SetFixedHeaders(AResponseInfo);

    // A path that leads to no file in the system code page is looked up once
    // more as the UTF-8 that browsers send; the request then goes on with the
    // converted path.
    TCgiVariables cgi;
    bool isFolder = false;
    std::string path;
    std::string url = ARequestInfo.Path;
    std::string converted;
    if (!LocateFile(url, snap, path, isFolder, cgi) && Utf8ToAnsi(url, converted)) {
        url = converted;
        LocateFile(url, snap, path, isFolder, cgi);
    }
    if (isFolder) {
        AResponseInfo.ResponseNo = 302;
        AResponseInfo.Location = FolderLocation(ARequestInfo.Path, ARequestInfo.Query);
        return;
    }

    BuildCgiVariables(Sender, ARequestInfo, cgi);
    if (!QueriedFileExists(path)) {
        AnswerNotFound(url, AResponseInfo);
        return;
    }
    std::string ext;
    TakeLongForm(path, ext);
    cgi.Set("PATH_TRANSLATED", path);
    cgi.Set("SCRIPT_FILENAME", path);
    AResponseInfo.ContentType = GetMimeType(ext, snap);

    std::string command;
    if (ext.empty() || SameText(ext, ".exe") || SameText(ext, ".cgi"))
        ServeCgi(AContext, ARequestInfo, AResponseInfo, cgi, snap, path);
    else if (FindCgiCommand(ext, snap, command))
        ServeCgi(AContext, ARequestInfo, AResponseInfo, cgi, snap, path, command);
    else
        ServeStaticFile(path, ARequestInfo, AResponseInfo);
}

void Tfrmmain::SetFixedHeaders(http::Response &AResponseInfo)
{
    AResponseInfo.Server = ServerName;
    AResponseInfo.CacheControl = "no-cache";
    AResponseInfo.Pragma = "no-cache";
}

void Tfrmmain::BuildCgiVariables(http::Server &Sender, const http::Request &ARequestInfo,
                                 TCgiVariables &CgiVariables)
{
    int port = Sender.Bindings.empty() ? 0 : Sender.Bindings[0].Port;
    CgiVariables.Set("HTTP_COOKIE", ARequestInfo.HeaderValue("Cookie"));
    CgiVariables.Set("QUERY_STRING", ARequestInfo.Query);
    CgiVariables.Set("HTTP_HOST", HostHasPort(ARequestInfo.Host)
                                      ? ARequestInfo.Host
                                      : ARequestInfo.Host + ":" + IntToStr(port));
    CgiVariables.Set("SERVER_NAME", ARequestInfo.Host);
    CgiVariables.Set("HTTP_REFERER", ARequestInfo.Referer);
    CgiVariables.Set("AUTH_TYPE", "BASIC");
    CgiVariables.SetLater("REMOTE_ADDR", [&ARequestInfo] { return ARequestInfo.RemoteIP(); });
    CgiVariables.Set("HTTP_USER_AGENT", ARequestInfo.UserAgent);
    CgiVariables.Set("HTTP_CONNECTION", ARequestInfo.Connection);
    CgiVariables.Set("HTTP_ACCEPT_ENCODING", ARequestInfo.AcceptEncoding);
    CgiVariables.Set("HTTP_ACCEPT_LANGUAGE", ARequestInfo.AcceptLanguage);
    CgiVariables.Set("HTTP_ACCEPT", ARequestInfo.Accept);
    CgiVariables.Set("REQUEST_METHOD", ARequestInfo.Method);
    CgiVariables.Set("CONTENT_TYPE", ARequestInfo.ContentType);
    CgiVariables.Set("CONTENT_LENGTH", IntToStr(ARequestInfo.ContentLength));
}

void Tfrmmain::SplitScriptPath(const TSettingsSnapshot &Snapshot, std::string &FilePath,
                               TCgiVariables &CgiVariables)
{
    std::string lower = LowerCase(FilePath);
    std::string ext = ".exe";
    size_t at = FindInText(lower, ext);
    if (at == std::string::npos) {
        for (const TScriptExtRow &row : Snapshot.ScriptExts) {
            ext = LowerCase(Trim(row.Ext));
            if (ext.empty())
                continue;
            at = FindInText(lower, ext);
            if (at != std::string::npos)
                break;
        }
    }
    if (at == std::string::npos)
        return;
    size_t cut = at + ext.size();
    std::string tail = ReplaceChar(FilePath.substr(cut), '\\', '/');
    if (tail == "/")
        tail.clear();
    FilePath.resize(cut);
    CgiVariables.Set("PATH_INFO", tail);
}

bool Tfrmmain::LocateFile(const std::string &UrlPath, const TSettingsSnapshot &Snapshot,
                          std::string &FilePath, bool &IsFolder, TCgiVariables &CgiVariables)
{
    CgiVariables.Set("SCRIPT_NAME", UrlPath);
    CgiVariables.Set("PATH_INFO", UrlPath);
    FilePath = ResolvePath(UrlPath, Snapshot, IsFolder);
    if (!IsFolder)
        SplitScriptPath(Snapshot, FilePath, CgiVariables);
    return QueriedFileExists(FilePath);
}

void Tfrmmain::AnswerNotFound(const std::string &UrlPath, http::Response &AResponseInfo)
{
    AResponseInfo.ResponseNo = 404;
    std::string page =
        "<html><head><title>404文件未找到</title><meta content=\"text/html; charset=UTF-8\" "
        "http-equiv=\"content-type\"></head><body>";
    page += "<a href=\"" + std::string(NotFoundHomePage) + "\" target=_blank>";
    page += "The requested URL ";
    page += HtmlEscape(UrlPath);
    page += " was not found on this server. ";
    page += "欢迎访问本站首页。";
    page += "</body></html>";
    AResponseInfo.ContentText = AnsiToUtf8(page);
}
