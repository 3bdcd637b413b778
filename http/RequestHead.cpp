/*
 * Finds where a request head ends in the bytes received so far, then splits and checks it and
 * fills a Request from it. ScanHead is called again each time more bytes arrive, with the same
 * scanned and headEnd variables. It keeps scanned so that each call searches only the new bytes,
 * and it reports heads that grow too long. Once the head is Complete, JudgeRequestHead hands the
 * text up to headEnd to ParseRequestHead. It then sorts the head by method, authorization scheme,
 * transfer coding and body size into a verdict, and gives the number of body bytes to expect.
 */
#include "http/RequestHead.h"

#include <cstring>

namespace http {

namespace {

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

// Any character outside the Base64 alphabet is skipped, so padding, blanks and line breaks never
// stop decoding, and fewer than 8 leftover bits are dropped. Example "QQ==": 16 then 16 gives acc
// 1040 with 12 bits, which yields (1040 >> 4) & 0xFF = 65, "A".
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

// A Content-Length value: digits only, at most 18 of them beyond leading
// zeros, so that it never overflows.
bool ParseLength(const std::string &text, int64_t &length)
{
    if (text.empty())
        return false;
    length = 0;
    int significant = 0;
    for (char c : text) {
        if (!IsDigit(c))
            return false;
        // Leading zeros are not counted, so "007" gives 7 with one significant digit. Eighteen
        // digits stay below 10^18, well inside int64_t.
        if ((length > 0 || c != '0') && ++significant > 18)
            return false;
        length = length * 10 + (c - '0');
    }
    return true;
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

// Only the part before the first "=" is decoded. There "+" becomes a blank and "%" with two hex
// digits becomes that byte. A "%" without them stays as it is, and the text from "=" on is kept
// raw. Example "a%20b+c=d%20" gives "a b c=d%20".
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

// A head ends at "\n\n" or "\n\r\n", so CRLF, bare LF and mixed endings all close it. The result
// is the index just past the terminator, for example 4 past the start of "\r\n\r\n" once the "\r"
// before it is counted.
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

HeadProgress ScanHead(const std::string &in, size_t &scanned, size_t &headEnd)
{
    headEnd = FindHeadEnd(in, scanned);
    if (headEnd != std::string::npos)
        return HeadProgress::Complete;
    // The next scan starts two bytes back, because a terminator's first "\n" may be among the last
    // two bytes received. Those bytes are "\n" and "\r" when the buffer ends mid-terminator.
    scanned = in.size() >= 2 ? in.size() - 2 : 0;
    size_t lineStart = in.rfind('\n');
    lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
    // Too long means the whole buffer is beyond MaxHead, or the unfinished last line is beyond
    // MaxHeaderLine. The + 1 leaves room for that line's "\r".
    if (in.size() > MaxHead || in.size() - lineStart > MaxHeaderLine + 1)
        return HeadProgress::TooLong;
    return HeadProgress::More;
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
        // The limit counts the line without its "\r", the same as the check in ScanHead.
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
    // Control characters other than a tab make the request line bad.
    for (char c : rl)
        if ((static_cast<unsigned char>(c) < 32 && c != '\t') || c == 127)
            return false;
    std::vector<std::string> parts;
    std::string cur;
    // The appended blank flushes the last word, and runs of blanks or tabs count as one separator.
    // So "GET  /x\tHTTP/1.1" gives three parts.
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
        // A folded line joins the header before it with one blank. A fold with no header before it
        // makes the head bad.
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
        size_t slash = target.find_first_of("/?", from);
        if (slash == std::string::npos)
            target = "/";
        else
            target = (target[slash] == '?' ? "/" : "") + target.substr(slash);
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

    // Content-Length: a plain decimal number, the same in every line of that
    // name; anything else leaves the body's end unknown, and the head is bad.
    req.ContentLength = -1;
    for (const Header &h : req.Headers) {
        if (!SameText(h.Name, "Content-Length"))
            continue;
        int64_t length = 0;
        // Repeated Content-Length lines must agree, so "5" and "05" pass but "5" and "6" make the
        // head bad.
        if (!ParseLength(h.Value, length) || (req.ContentLength >= 0 && length != req.ContentLength))
            return false;
        req.ContentLength = length;
    }

    req.LastModified = NoDate;
    std::string lm = req.HeaderValue("Last-Modified");
    if (!lm.empty())
        ParseGmtDate(lm, req.LastModified);

    std::string auth = req.HeaderValue("Authorization");
    if (!auth.empty()) {
        size_t sp = auth.find_first_of(" \t");
        req.AuthType = auth.substr(0, sp);
        // Credentials are decoded only for Basic with text after the scheme. The name runs up to
        // the first colon, and the password is the rest, or empty when there is no colon.
        if (SameText(req.AuthType, "Basic") && sp != std::string::npos) {
            std::string cred = DecodeBase64(Trim(auth.substr(sp)));
            size_t colon = cred.find(':');
            req.AuthUsername = cred.substr(0, colon);
            req.AuthPassword = colon == std::string::npos ? "" : cred.substr(colon + 1);
        }
    }
    return true;
}

// The checks run in a fixed order. A head beyond MaxHead or one that does not parse is Bad first.
// After that comes an unserved method or non-Basic authorization, then Transfer-Encoding, and only
// then the size of the body.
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

}  // namespace http
