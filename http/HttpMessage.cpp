#include "http/HttpMessage.h"
#include "rtl/SysUtils.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace http {

namespace {

const char *const DayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char *const MonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool StartsWithNoCase(const std::string &s, const char *prefix)
{
    size_t n = strlen(prefix);
    return s.size() >= n && SameText(s.substr(0, n), prefix);
}

std::string HeaderName(const std::string &line)
{
    size_t colon = line.find(':');
    return Trim(colon == std::string::npos ? line : line.substr(0, colon));
}

std::string DecodeBase64(const std::string &text)
{
    std::string out;
    int bits = 0, acc = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else
            continue;  // "=" padding and anything else
        acc = (acc << 6) | v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    return out;
}

// Token characters of a method or header name.
bool IsTokenChar(char c)
{
    unsigned char u = static_cast<unsigned char>(c);
    return u > 32 && u < 127 && !strchr("()<>@,;:\\\"/[]?={}", c);
}

bool IsToken(const std::string &s)
{
    if (s.empty())
        return false;
    for (char c : s)
        if (!IsTokenChar(c))
            return false;
    return true;
}

}  // namespace

std::string Request::HeaderValue(const std::string &name) const
{
    for (const Header &h : Headers)
        if (SameText(h.Name, name))
            return h.Value;
    return std::string();
}

bool Request::HasHeader(const std::string &name) const
{
    for (const Header &h : Headers)
        if (SameText(h.Name, name))
            return true;
    return false;
}

void Request::SetRemoteIP(const std::string &ip)
{
    FRemoteIP = ip;
    FRemoteKnown = true;
}

FileStream::FileStream(const std::string &fileName)
{
    FHandle = CreateFileA(fileName.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (FHandle == INVALID_HANDLE_VALUE) {
        DWORD err = GetLastError();
        std::string reason = SystemErrorText(err);
        if (reason.empty())
            reason = "Error " + IntToStr(err);
        throw EFOpenError("Cannot open file \"" + fileName + "\". " + reason);
    }
}

FileStream::~FileStream()
{
    CloseHandle(FHandle);
}

int64_t FileStream::Size() const
{
    LARGE_INTEGER size;
    if (!GetFileSizeEx(FHandle, &size))
        return 0;
    return size.QuadPart;
}

size_t FileStream::Read(char *buffer, size_t count)
{
    DWORD got = 0;
    if (count > 0x40000000)
        count = 0x40000000;
    if (!ReadFile(FHandle, buffer, static_cast<DWORD>(count), &got, nullptr))
        return 0;
    return got;
}

std::shared_ptr<TempFile> TempFile::Create()
{
    char folder[MAX_PATH + 1], name[MAX_PATH + 1];
    DWORD n = GetTempPathA(sizeof folder, folder);
    if (n == 0 || n > MAX_PATH || !GetTempFileNameA(folder, "tvb", 0, name))
        return nullptr;
    std::shared_ptr<TempFile> file(new TempFile);
    file->FName = name;
    // Not inherited by children; gone when the last handle closes.
    file->FHandle = CreateFileA(name, GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file->FHandle == INVALID_HANDLE_VALUE) {
        DeleteFileA(name);
        return nullptr;
    }
    return file;
}

TempFile::~TempFile()
{
    if (FHandle != INVALID_HANDLE_VALUE)
        CloseHandle(FHandle);
}

bool TempFile::Write(const char *data, size_t size)
{
    while (size > 0) {
        DWORD done = 0;
        DWORD n = size > 0x100000 ? 0x100000 : static_cast<DWORD>(size);
        if (!WriteFile(FHandle, data, n, &done, nullptr) || done == 0)
            return false;
        data += done;
        size -= done;
        FSize += done;
    }
    return true;
}

std::string Response::ResponseText() const
{
    return ReasonPhrase(ResponseNo);
}

std::string ReasonPhrase(int code)
{
    switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Moved Temporarily";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method not allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request-URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway timeout";
    case 505: return "HTTP version not supported";
    default: return "Unknown Response Code";
    }
}

int LocalUtcOffsetMinutes()
{
    // Read at most once a second per thread: the query is dear under Wine,
    // and a change of the offset (daylight saving) shows within a second.
    thread_local uint64_t readAt = 0;
    thread_local int offset = 0;
    uint64_t now = GetTickCount64();
    if (readAt != 0 && now - readAt < 1000)
        return offset;
    TIME_ZONE_INFORMATION tz;
    DWORD id = GetTimeZoneInformation(&tz);
    long bias = tz.Bias;
    if (id == TIME_ZONE_ID_DAYLIGHT)
        bias += tz.DaylightBias;
    else if (id == TIME_ZONE_ID_STANDARD)
        bias += tz.StandardBias;
    offset = static_cast<int>(-bias);
    readAt = now;
    return offset;
}

std::string FormatHttpDate(TDateTime localTime)
{
    int year, month, day, hour, min, sec, msec;
    DecodeDateTime(localTime, year, month, day, hour, min, sec, msec);
    int64_t days = static_cast<int64_t>(std::floor(localTime));
    int dow = static_cast<int>(((days % 7) + 7 + 6) % 7);  // 1899-12-30 was a Saturday
    int offset = LocalUtcOffsetMinutes();
    char sign = offset < 0 ? '-' : '+';
    if (offset < 0)
        offset = -offset;
    char buf[64];
    snprintf(buf, sizeof buf, "%s, %d %s %04d %02d:%02d:%02d %c%02d%02d", DayNames[dow], day,
             MonthNames[(month - 1) % 12], year, hour, min, sec, sign, offset / 60, offset % 60);
    return buf;
}

bool ParseGmtDate(const std::string &text, TDateTime &localTime)
{
    // Tokens split at blanks, commas and dashes; the day name is skipped.
    std::vector<std::string> tokens;
    std::string cur;
    for (char c : text + " ") {
        if (c == ' ' || c == ',' || c == '-' || c == '\t') {
            if (!cur.empty())
                tokens.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    int day = -1, month = -1, year = -1, hour = -1, min = -1, sec = -1;
    for (const std::string &t : tokens) {
        if (t.find(':') != std::string::npos) {
            if (sscanf(t.c_str(), "%d:%d:%d", &hour, &min, &sec) != 3)
                return false;
        } else if (IsDigit(t[0])) {
            for (char c : t)
                if (!IsDigit(c))
                    return false;
            int v = atoi(t.c_str());
            if (day < 0 && t.size() <= 2 && year < 0)
                day = v;
            else if (year < 0)
                year = t.size() <= 2 ? (v >= 70 ? 1900 + v : 2000 + v) : v;
            else
                return false;
        } else if (t.size() >= 3 && month < 0) {
            for (int m = 0; m < 12; ++m)
                if (SameText(t.substr(0, 3), MonthNames[m]))
                    month = m + 1;
        }
    }
    if (day < 0 || month < 0 || year < 0 || hour < 0)
        return false;
    TDateTime d, tm;
    if (!TryEncodeDate(year, month, day, d) || !TryEncodeTime(hour, min, sec, 0, tm))
        return false;
    localTime = d + tm + LocalUtcOffsetMinutes() / 1440.0;
    return true;
}

std::string DecodeTargetPath(const std::string &rawPath)
{
    // A "\\" that is the second byte of a double-byte character stays.
    std::string s = ReplaceChar(rawPath, '\\', '/');
    size_t eq = s.find('=');
    std::string head = eq == std::string::npos ? s : s.substr(0, eq);
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < head.size(); ++i) {
        char c = head[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < head.size() && HexValue(head[i + 1]) >= 0 &&
                   HexValue(head[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(head[i + 1]) * 16 + HexValue(head[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    if (eq != std::string::npos)
        out += s.substr(eq);
    return out;
}

size_t FindHeadEnd(const std::string &buf, size_t from)
{
    for (size_t i = from; i < buf.size(); ++i) {
        if (buf[i] != '\n')
            continue;
        if (i + 1 < buf.size() && buf[i + 1] == '\n')
            return i + 2;
        if (i + 2 < buf.size() && buf[i + 1] == '\r' && buf[i + 2] == '\n')
            return i + 3;
    }
    return std::string::npos;
}

bool ParseRequestHead(const std::string &head, Request &req)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < head.size()) {
        size_t nl = head.find('\n', start);
        std::string line = head.substr(start, nl == std::string::npos ? std::string::npos
                                                                       : nl - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.size() > MaxHeaderLine)
            return false;
        lines.push_back(line);
        if (nl == std::string::npos)
            break;
        start = nl + 1;
    }
    size_t i = 0;
    while (i < lines.size() && lines[i].empty())
        ++i;  // blank lines before the request line are ignored
    if (i == lines.size())
        return false;

    // Request line: method, target, version.
    const std::string &rl = lines[i++];
    for (char c : rl)
        if ((static_cast<unsigned char>(c) < 32 && c != '\t') || c == 127)
            return false;
    std::vector<std::string> parts;
    std::string cur;
    for (char c : rl + " ") {
        if (c == ' ' || c == '\t') {
            if (!cur.empty())
                parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (parts.size() != 3 || !IsToken(parts[0]) || !StartsWithNoCase(parts[2], "HTTP/"))
        return false;
    req.Method = UpperCase(parts[0]);
    req.Target = parts[1];
    req.Version = parts[2];

    // Header lines; a line that begins with a blank continues the one before.
    for (; i < lines.size(); ++i) {
        const std::string &line = lines[i];
        if (line.empty())
            break;
        if (line.find('\0') != std::string::npos)
            return false;
        if (line[0] == ' ' || line[0] == '\t') {
            if (req.Headers.empty())
                return false;
            Header &last = req.Headers.back();
            last.Value = Trim(last.Value + " " + Trim(line));
            continue;
        }
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            return false;
        std::string name = line.substr(0, colon);
        if (!IsToken(name))
            return false;
        req.Headers.push_back({name, Trim(line.substr(colon + 1))});
    }
    for (; i < lines.size(); ++i)
        if (!lines[i].empty())
            return false;  // text behind the closing blank line

    // Target: an absolute form loses its scheme and host; the query stays undecoded.
    std::string target = req.Target;
    if (StartsWithNoCase(target, "http://") || StartsWithNoCase(target, "https://")) {
        size_t from = target.find("//") + 2;
        size_t slash = target.find('/', from);
        target = slash == std::string::npos ? "/" : target.substr(slash);
    }
    size_t q = target.find('?');
    req.Query = q == std::string::npos ? std::string() : target.substr(q + 1);
    req.Path = DecodeTargetPath(target.substr(0, q));

    req.Host = req.HeaderValue("Host");
    req.Referer = req.HeaderValue("Referer");
    req.UserAgent = req.HeaderValue("User-Agent");
    req.Connection = req.HeaderValue("Connection");
    req.AcceptEncoding = req.HeaderValue("Accept-Encoding");
    req.AcceptLanguage = req.HeaderValue("Accept-Language");
    req.Accept = req.HeaderValue("Accept");
    req.ContentType = req.HeaderValue("Content-Type");

    // A Content-Length that is not a number reads as none.
    req.ContentLength = -1;
    std::string cl = req.HeaderValue("Content-Length");
    if (!cl.empty() && cl.size() <= 18) {
        bool digits = true;
        for (char c : cl)
            digits = digits && IsDigit(c);
        if (digits)
            req.ContentLength = std::stoll(cl);
    }

    req.LastModified = NoDate;
    std::string lm = req.HeaderValue("Last-Modified");
    if (!lm.empty())
        ParseGmtDate(lm, req.LastModified);

    std::string auth = req.HeaderValue("Authorization");
    if (!auth.empty()) {
        size_t sp = auth.find_first_of(" \t");
        req.AuthType = auth.substr(0, sp);
        if (SameText(req.AuthType, "Basic") && sp != std::string::npos) {
            std::string cred = DecodeBase64(Trim(auth.substr(sp)));
            size_t colon = cred.find(':');
            req.AuthUsername = cred.substr(0, colon);
            req.AuthPassword = colon == std::string::npos ? "" : cred.substr(colon + 1);
        }
    }
    return true;
}

HeadVerdict JudgeRequestHead(const std::string &in, size_t headEnd, int64_t maxBody, Request &req,
                             int64_t &bodyLength)
{
    if (headEnd > MaxHead || !ParseRequestHead(in.substr(0, headEnd), req))
        return HeadVerdict::Bad;
    if ((req.Method != "GET" && req.Method != "POST" && req.Method != "HEAD") ||
        (req.HasHeader("Authorization") && !SameText(req.AuthType, "Basic")))
        return HeadVerdict::Unanswered;
    if (req.HasHeader("Transfer-Encoding"))
        return HeadVerdict::LengthRequired;
    if (req.ContentLength > maxBody)
        return HeadVerdict::TooLarge;
    // Content-Length bytes, or for a POST without it all until the client closes.
    bodyLength = req.ContentLength >= 0 ? req.ContentLength : (req.Method == "POST" ? -1 : 0);
    return HeadVerdict::Served;
}

std::string BuildResponseHead(const Response &resp, int64_t contentLength)
{
    std::string out = "HTTP/1.1 " + IntToStr(resp.ResponseNo) + " " + resp.ResponseText() + "\r\n";
    auto line = [&out](const char *name, const std::string &value) {
        if (!value.empty())
            out += std::string(name) + ": " + value + "\r\n";
    };
    line("Connection", "close");
    line("Content-Type", resp.ContentType);
    if (contentLength >= 0)
        line("Content-Length", IntToStr(contentLength));
    line("Cache-control", resp.CacheControl);
    if (resp.Date > 0)
        line("Date", FormatHttpDate(resp.Date));
    if (resp.Expires > 0)
        line("Expires", FormatHttpDate(resp.Expires));
    line("Pragma", resp.Pragma);

    // Extra lines as they stand; the first of the names below takes the response's value.
    std::vector<std::string> extra;
    for (const std::string &h : resp.CustomHeaders)
        if (!h.empty())
            extra.push_back(h);  // an empty line would end the head early
    std::vector<std::string> tail;
    auto set = [&](const char *name, const std::string &value) {
        if (value.empty())
            return;
        for (std::string &h : extra)
            if (SameText(HeaderName(h), name)) {
                h = std::string(name) + ": " + value;
                return;
            }
        tail.push_back(std::string(name) + ": " + value);
    };
    set("Server", resp.Server);
    set("Location", resp.Location);
    if (resp.LastModified > 0)
        set("Last-Modified", FormatHttpDate(resp.LastModified));
    for (const std::string &h : extra)
        out += h + "\r\n";
    for (const std::string &h : tail)
        out += h + "\r\n";
    out += "\r\n";
    return out;
}

}  // namespace http
