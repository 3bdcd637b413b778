/*
 * Serves requests and responses: case-insensitive header lookups, reason phrases, and the building
 * of a response head. Dates are written and read in local time: FormatHttpDate stamps local time
 * with the current numeric UTC offset, and ParseGmtDate turns a date read as UTC into local time.
 * Both take the offset from LocalUtcOffsetMinutes, which caches it per thread for a second.
 */
#include "http/HttpMessage.h"

#include <windows.h>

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

std::string HeaderName(const std::string &line)
{
    // With no colon, the whole trimmed line counts as the name.
    size_t colon = line.find(':');
    return Trim(colon == std::string::npos ? line : line.substr(0, colon));
}

}  // namespace

std::string Request::HeaderValue(const std::string &name) const
{
    // The first match wins, and a missing header gives an empty string; HasHeader tells it apart
    // from a header that is present but empty.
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

const std::string &Request::RemoteIP() const
{
    // The source is asked once at most, and the result is kept even when there is no source;
    // SetRemoteIP overrides it and keeps the source from being asked at all.
    if (!FRemoteKnown) {
        if (RemoteIPSource)
            FRemoteIP = RemoteIPSource();
        FRemoteKnown = true;
    }
    return FRemoteIP;
}

void Request::SetRemoteIP(const std::string &ip)
{
    FRemoteIP = ip;
    FRemoteKnown = true;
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
    // A readAt of 0 marks a thread that has not read the offset yet.
    if (readAt != 0 && now - readAt < 1000)
        return offset;
    TIME_ZONE_INFORMATION tz;
    DWORD id = GetTimeZoneInformation(&tz);
    // Bias is UTC minus local time in minutes, so its negation is the offset: Bias -60 with
    // DaylightBias -60 in daylight time gives -120, which is +120 minutes.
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
    // TDateTime counts days from 1899-12-30, so day 0 maps to index 6, "Sat", and day 1 maps to 0,
    // "Sun"; adding 7 keeps negative days in range, with -1 giving 5, "Fri".
    int dow = static_cast<int>(((days % 7) + 7 + 6) % 7);  // 1899-12-30 was a Saturday
    int offset = LocalUtcOffsetMinutes();
    char sign = offset < 0 ? '-' : '+';
    if (offset < 0)
        offset = -offset;
    char buf[64];
    // An offset of -330 prints as "-0530", since 330 / 60 is 5 and 330 % 60 is 30.
    snprintf(buf, sizeof buf, "%s, %d %s %04d %02d:%02d:%02d %c%02d%02d", DayNames[dow], day,
             MonthNames[(month - 1) % 12], year, hour, min, sec, sign, offset / 60, offset % 60);
    return buf;
}

bool ParseGmtDate(const std::string &text, TDateTime &localTime)
{
    // Tokens split at blanks, commas and dashes; the day name is skipped.
    std::vector<std::string> tokens;
    std::string cur;
    // The appended blank flushes the last token.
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
            // A time token needs all three fields; minutes and seconds are set only here.
            if (sscanf(t.c_str(), "%d:%d:%d", &hour, &min, &sec) != 3)
                return false;
        } else if (IsDigit(t[0])) {
            for (char c : t)
                if (!IsDigit(c))
                    return false;
            int v = atoi(t.c_str());
            // A number of one or two digits seen before any year is the day; the next number is
            // the year, and two-digit years 70-99 become 19xx while 00-69 become 20xx, so "94"
            // gives 1994 and "05" gives 2005. A third number fails the parse.
            if (day < 0 && t.size() <= 2 && year < 0)
                day = v;
            else if (year < 0)
                year = t.size() <= 2 ? (v >= 70 ? 1900 + v : 2000 + v) : v;
            else
                return false;
        } else if (t.size() >= 3 && month < 0) {
            // Only the first three letters are compared, without regard to case; words such as the
            // day name that match no month are ignored.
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
    // The parsed time is taken as UTC and moved to local time by the offset now in force, given in
    // days: an offset of 120 adds 120/1440 of a day.
    localTime = d + tm + LocalUtcOffsetMinutes() / 1440.0;
    return true;
}

std::string BuildResponseHead(const Response &resp, int64_t contentLength)
{
    std::string out = "HTTP/1.1 " + IntToStr(resp.ResponseNo) + " " + resp.ResponseText() + "\r\n";
    auto line = [&out](const char *name, const std::string &value) {
        if (!value.empty())
            out += std::string(name) + ": " + value + "\r\n";
    };
    // Every head says Connection: close; the line helper leaves out any header whose value is
    // empty.
    line("Connection", "close");
    line("Content-Type", resp.ContentType);
    // A negative length leaves out Content-Length.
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
    // When a custom line already has this name, ignoring case, it is rewritten in place with the
    // response's value and this spelling of the name; otherwise the header goes after all custom
    // lines. A custom "server: x" with Server "Y" becomes "Server: Y" where the custom line stood.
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
    // The blank line ends the head.
    out += "\r\n";
    return out;
}

}  // namespace http
