// Plain request and response data of the HTTP server component, the parsing
// of a request head and the layout of a response head. No sockets here.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <winsock2.h>  // before windows.h, for the socket code
#include <windows.h>

#include "rtl/SysUtils.h"

namespace http {

struct Header {
    std::string Name;
    std::string Value;  // trimmed
};

// A request body too large to be held in memory: a temporary file beside
// the system's temp files, deleted when its last holder lets it go.
class TempFile {
public:
    // Null when the file cannot be made.
    static std::shared_ptr<TempFile> Create();
    ~TempFile();
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    bool Write(const char *data, size_t size);
    // Open for reading and writing; whoever reads it sets the position first.
    HANDLE Handle() const { return FHandle; }
    const std::string &FileName() const { return FName; }
    int64_t Size() const { return FSize; }

private:
    TempFile() = default;
    HANDLE FHandle = INVALID_HANDLE_VALUE;
    std::string FName;
    int64_t FSize = 0;
};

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
    uintptr_t PeerSocket = 0;  // the connection RemoteIP asks; 0: none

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

// The open error of a file stream: "Cannot open file "%s". %s".
class EFOpenError : public std::runtime_error {
public:
    explicit EFOpenError(const std::string &message) : std::runtime_error(message) {}
};

// A file opened for reading with others allowed to read but not to write.
class FileStream : public ContentStream {
public:
    // Throws EFOpenError with the path and the system's reason.
    explicit FileStream(const std::string &fileName);
    // Takes over a handle opened so.
    explicit FileStream(HANDLE file) : FHandle(file) {}
    ~FileStream() override;
    FileStream(const FileStream &) = delete;
    FileStream &operator=(const FileStream &) = delete;
    int64_t Size() const override;
    size_t Read(char *buffer, size_t count) override;

private:
    HANDLE FHandle;
};

// A stream of a file opened for reading with others allowed to read but not
// to write; throws EFOpenError like FileStream. Requests that send the same
// file of up to 1 MiB at the same time share one open and mapped file, which
// is closed when the last of them lets it go; a larger file is read in
// pieces by each request on its own.
std::unique_ptr<ContentStream> OpenFileStream(const std::string &fileName);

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

// The path of a request target: "\" read as "/", then "+" as a blank and
// percent escapes decoded, except from the first "=" on.
std::string DecodeTargetPath(const std::string &rawPath);

// Limits of a request head.
constexpr size_t MaxHeaderLine = 16 * 1024;
constexpr size_t MaxHead = 64 * 1024;
// A longer request body goes to a temporary file.
constexpr int64_t MaxMemoryBody = 1024 * 1024;

// End of a request head in buf: the position behind its closing blank line
// (searched from "from" on), or npos.
size_t FindHeadEnd(const std::string &buf, size_t from);

// Parses a request head (request line and header lines, with or without the
// closing blank line) into req. False when it cannot be parsed.
bool ParseRequestHead(const std::string &head, Request &req);

// What the component does with a request, by its head.
enum class HeadVerdict {
    Bad,         // cannot be parsed or is too long: 400
    Unanswered,  // a method or an authorization it does not serve: no answer
    LengthRequired,  // a Transfer-Encoding: bodies are read by length or to the close only: 411
    TooLarge,    // a body over the limit: 413
    Served       // its body is read, then it goes to the handler
};
// Parses the head, the bytes of in before headEnd, into req and judges it.
// Served sets bodyLength: -1 for a body that runs until the client closes.
HeadVerdict JudgeRequestHead(const std::string &in, size_t headEnd, int64_t maxBody, Request &req,
                             int64_t &bodyLength);

// The status line and header lines of a response, closed by the blank line.
// contentLength < 0: no "Content-Length" line.
std::string BuildResponseHead(const Response &resp, int64_t contentLength);

}  // namespace http
