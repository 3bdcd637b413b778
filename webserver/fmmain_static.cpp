// The static file answers: content type, If-Modified-Since and the file itself.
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
    if (!QueryFile(FilePath, data))
        throw http::EFOpenError("Cannot open file \"" + FilePath + "\". " +
                                "The file cannot be read.");
    int y, m, d, h, n, s, ms;
    DecodeDateTime(FileTimeToLocalDateTime(data.ftLastWriteTime), y, m, d, h, n, s, ms);
    AResponseInfo.LastModified = EncodeDateTime(y, m, d, h, n, s, 0);
    AResponseInfo.Date = Now();

    if (Seconds(AResponseInfo.LastModified) > Seconds(ARequestInfo.LastModified))
        AResponseInfo.Stream = http::OpenFileStream(FilePath, &data);
    else
        AResponseInfo.ResponseNo = 304;
}
