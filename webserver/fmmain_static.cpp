// The static file answers: content type, validators, 304 and the file itself.
#include "webserver/fmmain.h"

#include <cmath>

#include "core/TvMath.h"
#include "webserver/FileQueryCache.h"

namespace {

// Whole seconds of a date-time value.
long long Seconds(TDateTime t)
{
    return std::llround(t * 86400.0);
}

}  // namespace

// The month table's list.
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

std::string Tfrmmain::GetMimeType(const std::string &Ext, const TSettingsSnapshot &Snapshot)
{
    static const struct {
        const char *Ext, *Type;
    } types[] = {
        {".html", "text/html"},        {".htm", "text/html"},
        {".css", "text/css"},          {".js", "text/javascript"},
        {".mjs", "text/javascript"},   {".json", "application/json"},
        {".xml", "text/xml"},          {".txt", "text/plain"},
        {".png", "image/png"},         {".gif", "image/gif"},
        {".bmp", "image/bmp"},         {".webp", "image/webp"},
        {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},
        {".svg", "image/svg+xml"},     {".ico", "image/x-icon"},
        {".woff", "font/woff"},        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},          {".otf", "font/otf"},
        {".pdf", "application/pdf"},   {".mp4", "video/mp4"},
        {".webm", "video/webm"},       {".mpeg", "video/mpeg"},
        {".mpg", "video/mpeg"},        {".avi", "video/x-msvideo"},
        {".flv", "video/x-flv"},       {".mp3", "audio/mpeg"},
        {".wav", "audio/wav"},         {".ogg", "audio/ogg"},
        {".zip", "application/zip"},   {".wasm", "application/wasm"},
        {".rm", "video/mpeg"},         {".vbs", "text/html"},
        {".exe", "text/html"},         {".dll", "text/html"},
        {".cgi", "text/html"},         {".aspx", "text/html"},
    };
    std::string e = LowerCase(Ext);
    if (e.empty())
        return "text/html";
    // What a script's answer carries when it names no type of its own.
    for (const TScriptExtRow &row : Snapshot.ScriptExts)
        if (LowerCase(Trim(row.Ext)) == e)
            return "text/html";
    for (const auto &t : types)
        if (e == t.Ext)
            return t.Type;
    return "application/octet-stream";
}

namespace {

// The entity tag of a file: its size and its whole write time, in hex.
std::string EntityTag(const WIN32_FILE_ATTRIBUTE_DATA &data)
{
    char tag[64];
    snprintf(tag, sizeof tag, "\"%llx-%llx\"",
             (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow,
             (static_cast<unsigned long long>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                 data.ftLastWriteTime.dwLowDateTime);
    return tag;
}

// One of the tags of an If-None-Match value is the file's ("*" is every
// tag; a weak tag compares by its text).
bool TagMatches(const std::string &value, const std::string &tag)
{
    for (std::string item : SplitString(value, ",")) {
        item = Trim(item);
        if (item.size() > 2 && (item[0] == 'W' || item[0] == 'w') && item[1] == '/')
            item = item.substr(2);
        if (item == "*" || item == tag)
            return true;
    }
    return false;
}

}  // namespace

void Tfrmmain::ServeStaticFile(const std::string &FilePath, http::Request &ARequestInfo,
                               http::Response &AResponseInfo)
{
    // With If-None-Match the tags alone decide; If-Modified-Since is not read.
    std::string match = Trim(ARequestInfo.HeaderValue("If-None-Match"));
    std::string since = match.empty() ? Trim(ARequestInfo.HeaderValue("If-Modified-Since"))
                                      : std::string();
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
    if (!QueryFile(FilePath, data))
        throw http::EFOpenError("Cannot open file \"" + FilePath + "\". " +
                                "The file cannot be read.");
    int y, m, d, h, n, s, ms;
    DecodeDateTime(FileTimeToLocalDateTime(data.ftLastWriteTime), y, m, d, h, n, s, ms);
    AResponseInfo.LastModified = EncodeDateTime(y, m, d, h, n, s, 0);
    AResponseInfo.Date = Now();
    std::string tag = EntityTag(data);

    // Not modified only when the client's copy is exactly this file: its
    // tag, or (without tags) its very second, not merely an earlier one.
    bool current = match.empty()
                       ? Seconds(AResponseInfo.LastModified) == Seconds(ARequestInfo.LastModified)
                       : TagMatches(match, tag);
    if (current)
        AResponseInfo.ResponseNo = 304;
    else
        AResponseInfo.Stream = http::OpenFileStream(FilePath, &data);
    AResponseInfo.CustomHeaders.push_back("ETag: " + tag);  // not on a file that cannot be opened
}
