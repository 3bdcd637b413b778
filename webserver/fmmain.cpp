#include "webserver/fmmain.h"

#include <cmath>
#include <cstring>

#include <windows.h>

#include "core/TvMath.h"

const char *const NotFoundHomePage = "/";

namespace {

const char *const ServerName = "tovwebserver/6.0";
const char *const MonthsText =
    "Jan=1,Feb=2,Mar=3,Apr=4,May=5,Jun=6,Jul=7,Aug=8,Sep=9,Oct=10,Nov=11,Dec=12";

// The platform's extension rule: from the last "." to the end, unless a "\"
// or ":" stands behind it.
std::string ExtractFileExt(const std::string &fileName)
{
    size_t at = FindLastOf(fileName, ".\\:");
    if (at == std::string::npos || fileName[at] != '.')
        return std::string();
    return fileName.substr(at);
}

// The last file-system query of this thread. One request asks about the same
// name several times (resolver, handler, static answer); each query walks the
// path, so a request forgets it only when it starts and ends. Plain data only:
// a thread-local object with a destructor is not safe at thread exit here.
struct TLastQuery {
    bool Valid;
    bool Found;
    size_t Length;
    char Name[2 * MAX_PATH];
    WIN32_FILE_ATTRIBUTE_DATA Data;
};
thread_local TLastQuery LastQuery;

void ForgetQueries()
{
    LastQuery.Valid = false;
}

bool Query(const std::string &name, WIN32_FILE_ATTRIBUTE_DATA &data)
{
    if (name.empty())
        return false;
    if (name.size() >= sizeof LastQuery.Name)
        return GetFileAttributesExA(name.c_str(), GetFileExInfoStandard, &data) != 0;
    if (!LastQuery.Valid || LastQuery.Length != name.size() ||
        memcmp(LastQuery.Name, name.data(), name.size()) != 0) {
        memcpy(LastQuery.Name, name.data(), name.size());
        LastQuery.Length = name.size();
        LastQuery.Found = GetFileAttributesExA(name.c_str(), GetFileExInfoStandard,
                                               &LastQuery.Data) != 0;
        LastQuery.Valid = true;
    }
    data = LastQuery.Data;
    return LastQuery.Found;
}

DWORD Attributes(const std::string &name)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    return Query(name, data) ? data.dwFileAttributes : INVALID_FILE_ATTRIBUTES;
}

bool FileExists(const std::string &name)
{
    DWORD a = Attributes(name);
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(const std::string &name)
{
    DWORD a = Attributes(name);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

std::string HtmlEscape(const std::string &s)
{
    std::string r;
    for (char c : s) {
        switch (c) {
        case '&': r += "&amp;"; break;
        case '<': r += "&lt;"; break;
        case '>': r += "&gt;"; break;
        case '"': r += "&quot;"; break;
        default: r += c;
        }
    }
    return r;
}

// System code page text to UTF-8.
std::string AnsiToUtf8(const std::string &s)
{
    std::wstring w = ToWide(s);
    return FromWide(w.data(), w.size(), CP_UTF8);
}

// Refused URL paths: a ".." segment, "*" or "?", a segment ending with "." or
// a blank, or a control character anywhere.
bool IsRefusedUrlPath(const std::string &url)
{
    if (FindFirstOf(url, "*?") != std::string::npos)
        return true;
    for (char c : url)
        if (static_cast<unsigned char>(c) < 32 || c == 127)
            return true;
    size_t start = 0;
    for (;;) {
        size_t end = FindFirstOf(url, "/\\", start);
        std::string seg = url.substr(start, end == std::string::npos ? std::string::npos
                                                                      : end - start);
        if (seg == ".." || EndsWithChar(seg, '.') ||
            (!seg.empty() && static_cast<unsigned char>(seg.back()) <= 32))
            return true;
        if (end == std::string::npos)
            return false;
        start = end + 1;
    }
}

// The path lies inside root ("/" read as "\", any case).
bool IsInside(const std::string &path, const std::string &root)
{
    std::string r = ReplaceChar(root, '/', '\\');
    while (EndsWithChar(r, '\\'))
        r.pop_back();
    r += '\\';
    std::string p = ReplaceChar(path, '/', '\\');
    return p.size() >= r.size() && SameText(p.substr(0, r.size()), r);
}

// Every byte outside printable ASCII as "%" and two hex digits.
std::string PercentEncodeNonAscii(const std::string &s)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string r;
    for (char ch : s) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c < 0x7F) {
            r += ch;
        } else {
            r += '%';
            r += digits[c >> 4];
            r += digits[c & 15];
        }
    }
    return r;
}

// The folder's redirect target: the path and "/", its leading run of "/" and
// "\" made one "/" (a Location that begins with "//" or "/\" would send the
// browser to another host), in plain ASCII.
std::string FolderLocation(const std::string &path)
{
    std::string target = path + "/";
    size_t lead = target.find_first_not_of("/\\");
    if (lead != 0)
        target = "/" + (lead == std::string::npos ? std::string() : target.substr(lead));
    return PercentEncodeNonAscii(target);
}

// UTF-16 of well-formed UTF-8 text that holds a byte outside ASCII; false for
// anything else (overlong forms, surrogates and values above U+10FFFF too).
bool Utf8ToWide(const std::string &s, std::wstring &wide)
{
    wide.clear();
    bool nonAscii = false;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        unsigned long cp;
        size_t n;
        if (c < 0x80) {
            cp = c;
            n = 1;
        } else if (c >= 0xC2 && c <= 0xDF) {
            cp = c & 0x1F;
            n = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            cp = c & 0x0F;
            n = 3;
        } else if (c >= 0xF0 && c <= 0xF4) {
            cp = c & 0x07;
            n = 4;
        } else {
            return false;
        }
        if (i + n > s.size())
            return false;
        for (size_t k = 1; k < n; ++k) {
            unsigned char t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (t & 0x3F);
        }
        if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        if (n > 1)
            nonAscii = true;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            wide += static_cast<wchar_t>(0xD800 + (cp >> 10));
            wide += static_cast<wchar_t>(0xDC00 + (cp & 0x3FF));
        } else {
            wide += static_cast<wchar_t>(cp);
        }
        i += n;
    }
    return nonAscii;
}

// A request path sent in UTF-8, in the system code page. False when the path
// is not UTF-8 with characters outside ASCII, or when the code page has no
// character for one of them (no stand-in or look-alike is taken).
bool Utf8PathToAnsi(const std::string &path, std::string &ansi)
{
    std::wstring wide;
    if (!Utf8ToWide(path, wide))
        return false;
    BOOL usedDefault = FALSE;
    int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(),
                                static_cast<int>(wide.size()), nullptr, 0, nullptr, &usedDefault);
    if (n <= 0 || usedDefault)
        return false;
    std::string out(n, '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                        &out[0], n, nullptr, &usedDefault);
    if (usedDefault || ToWide(out) != wide)
        return false;
    ansi = out;
    return true;
}

// Whole seconds of a date-time value.
long long Seconds(TDateTime t)
{
    return std::llround(t * 86400.0);
}

}  // namespace

// --- TCgiVariables, TNameValueList ---

size_t TCgiVariables::IndexOf(const std::string &name)
{
    for (size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i].first == name)
            return i;
    FItems.emplace_back(name, std::string());
    return FItems.size() - 1;
}

void TCgiVariables::Set(const std::string &name, const std::string &value)
{
    size_t i = IndexOf(name);
    FItems[i].second = value;
    for (auto it = FLater.begin(); it != FLater.end(); ++it)
        if (it->first == i) {
            FLater.erase(it);
            break;
        }
}

void TCgiVariables::SetLater(const std::string &name, std::function<std::string()> value)
{
    Set(name, std::string());
    FLater.emplace_back(IndexOf(name), std::move(value));
}

void TCgiVariables::WorkOut() const
{
    for (auto &later : FLater)
        FItems[later.first].second = later.second();
    FLater.clear();
}

const std::vector<std::pair<std::string, std::string>> &TCgiVariables::Items() const
{
    WorkOut();
    return FItems;
}

std::string TCgiVariables::Value(const std::string &name) const
{
    for (const auto &item : Items())
        if (item.first == name)
            return item.second;
    return std::string();
}

bool TCgiVariables::Has(const std::string &name) const
{
    for (const auto &item : FItems)
        if (item.first == name)
            return true;
    return false;
}

void TNameValueList::SetCommaText(const std::string &text)
{
    FLines = SplitString(text, ",");
}

std::string TNameValueList::Values(const std::string &name) const
{
    for (const std::string &line : FLines) {
        size_t eq = line.find('=');
        if (eq != std::string::npos && SameText(line.substr(0, eq), name))
            return line.substr(eq + 1);
    }
    return std::string();
}

// --- Tfrmmain ---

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
    (void)AContext;
    // The request keeps this snapshot, and only it, to its end.
    PSettingsSnapshot snapshot = TakeSettingsSnapshot();
    const TSettingsSnapshot &snap = *snapshot;
    struct Forget {
        Forget() { ForgetQueries(); }
        ~Forget() { ForgetQueries(); }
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
    if (!LocateFile(url, snap, path, isFolder, cgi) && Utf8PathToAnsi(url, converted)) {
        url = converted;
        LocateFile(url, snap, path, isFolder, cgi);
    }
    if (isFolder) {
        AResponseInfo.ResponseNo = 302;
        AResponseInfo.Location = FolderLocation(ARequestInfo.Path);
        return;
    }

    BuildCgiVariables(Sender, ARequestInfo, cgi);
    cgi.Set("PATH_TRANSLATED", path);
    cgi.Set("SCRIPT_FILENAME", path);

    if (!FileExists(path)) {
        AnswerNotFound(url, AResponseInfo);
        return;
    }

    std::string ext = ExtractFileExt(path);
    AResponseInfo.ContentType = GetMimeType(ext, snap);

    std::string command;
    if (ext.empty() || SameText(ext, ".exe") || SameText(ext, ".cgi"))
        ServeCgi(ARequestInfo, AResponseInfo, cgi, snap, path);
    else if (FindCgiCommand(ext, snap, command))
        ServeCgi(ARequestInfo, AResponseInfo, cgi, snap, path, command);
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
    CgiVariables.Set("HTTP_HOST", ARequestInfo.Host + ":" + IntToStr(port));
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
    return FileExists(FilePath);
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

// --- Path resolver ---

std::string Tfrmmain::FindDefaultFile(const std::string &Folder,
                                      const std::vector<std::string> &DefaultFiles)
{
    std::string candidate;
    for (const std::string &name : DefaultFiles) {
        candidate = StringReplaceAll(Folder + "\\" + Trim(name), "\\\\", "\\");
        if (FileExists(candidate))
            return candidate;
    }
    return candidate;
}

std::string Tfrmmain::ResolvePath(const std::string &UrlPath, const TSettingsSnapshot &Snapshot,
                                  bool &IsFolder)
{
    IsFolder = false;
    ForgetQueries();
    if (IsRefusedUrlPath(UrlPath))
        return std::string();

    std::string url = UrlPath;
    bool folder = false;
    for (int pass = 0; pass < 2; ++pass) {
        std::string dir, first, rest, script, path, root;
        UrlDirPart(url, dir);
        dir = LowerCase(dir);
        size_t slash = FindInText(dir, "/");
        first = slash == std::string::npos ? dir : dir.substr(0, slash);
        rest = slash == std::string::npos ? std::string() : dir.substr(slash + 1);
        if (first.empty())
            first = "/";
        UrlScriptPart(url, script);

        const TVirtualPathRow *row = nullptr;
        for (const TVirtualPathRow &r : Snapshot.VirtualPaths)
            if (r.VPath == first) {
                row = &r;
                break;
            }
        if (row) {
            AppPath(row->Folder, root);
            std::string base = root + "\\" + rest;
            std::string c = script.empty() ? FindDefaultFile(base, Snapshot.DefaultFiles)
                                           : base + "\\" + script;
            c = StringReplaceAll(ReplaceChar(c, '/', '\\'), "\\\\", "\\");
            path = DirectoryExists(c) ? FindDefaultFile(c, Snapshot.DefaultFiles) : c;
        } else {
            root = FDocRoot;
            if (script.empty()) {
                std::string d;
                UrlDirPart(url, d);
                path = FindDefaultFile(FDocRoot + "\\" + d, Snapshot.DefaultFiles);
            } else {
                path = FDocRoot + url;
            }
        }

        if (FileExists(path) || !ExtractFileExt(path).empty()) {
            if (!IsInside(path, root))
                return std::string();
            IsFolder = folder;
            return path;
        }
        url += "/";
        folder = true;
    }
    return std::string();
}

// --- Static file answers ---

std::string Tfrmmain::GetMimeType(const std::string &Ext, const TSettingsSnapshot &Snapshot)
{
    std::string e = LowerCase(Ext);
    std::string html = ".htm.html.txt.vbs.js.css.xml.exe.dll.cgi.aspx";
    for (const TScriptExtRow &row : Snapshot.ScriptExts)
        html += row.Ext;
    if (e.empty() || html.find(e) != std::string::npos)
        return "text/html";
    if (std::string(".jpg.jpeg.png.gif.bmp").find(e) != std::string::npos)
        return "image/jpeg";
    if (std::string(".mpeg.mpg.avi.rm.flv").find(e) != std::string::npos)
        return "video/mpeg";
    return "application/octet-stream";
}

void Tfrmmain::ServeStaticFile(const std::string &FilePath, http::Request &ARequestInfo,
                               http::Response &AResponseInfo)
{
    std::string since = Trim(ARequestInfo.HeaderValue("If-Modified-Since"));
    if (!since.empty()) {
        arString pieces = SplitString(since.size() > 4 ? since.substr(4) : std::string(), " ");
        if (pieces.size() < 4)
            throw EConvertError(FormatMessage1("'%s' is not a valid date and time", since));
        std::string text = pieces[2] + "-" + FMonths.Values(pieces[1]) + "-" + pieces[0] + " " +
                           pieces[3];
        ARequestInfo.LastModified = StrToDateTimeFmt(text, "yyyy-mm-dd", '-', "hh:mm:ss", ':');
    }

    AResponseInfo.CacheControl = "max-age=360000, must-revalidate";
    AResponseInfo.Expires = std::floor(Now()) + 31;

    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!Query(FilePath, data))
        throw http::EFOpenError("Cannot open file \"" + FilePath + "\". " +
                                "The file cannot be read.");
    int y, m, d, h, n, s, ms;
    DecodeDateTime(FileTimeToLocalDateTime(data.ftLastWriteTime), y, m, d, h, n, s, ms);
    AResponseInfo.LastModified = EncodeDateTime(y, m, d, h, n, s, 0);
    AResponseInfo.Date = Now();

    if (Seconds(AResponseInfo.LastModified) > Seconds(ARequestInfo.LastModified))
        AResponseInfo.Stream = http::OpenFileStream(FilePath);
    else
        AResponseInfo.ResponseNo = 304;
}
