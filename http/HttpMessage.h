// Plain request and response data of the HTTP server component, HTTP dates
// and the layout of a response head. No sockets and no files here: the head
// is judged in RequestHead.h, files are in Files.h.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "rtl/SysUtils.h"

namespace http {

struct Header {
    std::string Name;
    std::string Value;  // trimmed
};

// A request body too large to be held in memory (http/Files.h).
class TempFile;

// A request date that lies before every file time.
constexpr TDateTime NoDate = -1.0e6;

struct Request {
    std::string Method;     // upper-cased: "GET", "POST", "HEAD", ...
    std::string Target;     // the raw request target
    std::string Version;    // "HTTP/1.1"
    std::string Path;       // decoded path, without the query string
    std::string Query;      // the text behind the first "?", undecoded
    std::vector<Header> Headers;
    // The body of a POST (the only method whose body the server feeds to
    // anything): held here up to MaxMemoryBody bytes, else in BodyFile.
    std::string Body;
    std::shared_ptr<TempFile> BodyFile;

    // Values of the headers of those names (empty when absent).
    std::string Host, Referer, UserAgent, Connection, AcceptEncoding, AcceptLanguage, Accept,
        ContentType;
    int64_t ContentLength = -1;       // -1 without a Content-Length header
    TDateTime LastModified = NoDate;  // a "Last-Modified" header, GMT read as local time
    std::string AuthType;             // scheme of an "Authorization" header
    std::string AuthUsername, AuthPassword;  // decoded Basic credentials (not used)

    // The trimmed value of the first header of that name (any case); "" when absent.
    std::string HeaderValue(const std::string &name) const;
    bool HasHeader(const std::string &name) const;

    // The client's address in dotted form. The connection is asked for it
    // only when it is first read: under Wine the question costs a round trip
    // to the server, and a static answer never needs it.
    const std::string &RemoteIP() const;
    void SetRemoteIP(const std::string &ip);
    std::function<std::string()> RemoteIPSource;  // what RemoteIP asks; empty: none

private:
    mutable std::string FRemoteIP;
    mutable bool FRemoteKnown = false;
};

// The bytes of a response body that is not held in memory.
class ContentStream {
public:
    virtual ~ContentStream() = default;
    virtual int64_t Size() const = 0;
    // Reads up to count bytes; 0 at the end.
    virtual size_t Read(char *buffer, size_t count) = 0;
    // All Size() bytes in memory, when the stream has them so; else null.
    virtual const char *Data() const { return nullptr; }
};

struct Response {
    int ResponseNo = 200;
    std::string ContentType = "text/html";
    std::string ContentText;
    std::unique_ptr<ContentStream> Stream;  // sent instead of ContentText when set
    std::string CacheControl, Pragma, Server, Location;
    std::vector<std::string> CustomHeaders;  // extra header lines as they stand
    TDateTime LastModified = 0, Expires = 0, Date = 0;  // 0: no such header

    // The component's reason phrase for ResponseNo.
    std::string ResponseText() const;
};

// Reason phrase of a status code; "Unknown Response Code" for codes not known.
std::string ReasonPhrase(int code);

// "Wed, 5 Mar 2014 10:20:30 +0800": a local date-time with the local offset from UTC.
std::string FormatHttpDate(TDateTime localTime);
// Local offset from UTC in minutes (east positive), daylight saving included.
int LocalUtcOffsetMinutes();
// Reads "Wed, 05 Mar 2014 02:20:30 GMT" (and the RFC 850 and asctime forms)
// as a UTC time and gives it in local time; false when it does not parse.
bool ParseGmtDate(const std::string &text, TDateTime &localTime);

// The status line and header lines of a response, closed by the blank line.
// contentLength < 0: no "Content-Length" line.
std::string BuildResponseHead(const Response &resp, int64_t contentLength);

}  // namespace http
