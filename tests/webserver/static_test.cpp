// Static file answers: content types, validators, 304, If-Modified-Since
// errors and the file's bytes, over real sockets.
#include "webserver/http_server_fixture.h"

#include <atomic>
#include <thread>

namespace {

using testhttp::Reply;

const char *const Days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char *const Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The local offset as the answers write it ("+0800").
std::string OffsetText()
{
    TIME_ZONE_INFORMATION tz;
    DWORD id = GetTimeZoneInformation(&tz);
    long bias = tz.Bias + (id == TIME_ZONE_ID_DAYLIGHT ? tz.DaylightBias
                                                        : id == TIME_ZONE_ID_STANDARD ? tz.StandardBias
                                                                                      : 0);
    long off = -bias;
    char buf[16];
    snprintf(buf, sizeof buf, "%c%02ld%02ld", off < 0 ? '-' : '+', labs(off) / 60, labs(off) % 60);
    return buf;
}

class Static : public ServerFixture {
protected:
    void SetUp() override
    {
        ServerFixture::SetUp();
        tree.File("wwwroot\\page.html", "page");
        tree.SetLocalWriteTime("wwwroot\\page.html", 2014, 3, 5, 10, 20, 30);
    }
    Reply Since(const std::string &value)
    {
        return Get("/page.html", "If-Modified-Since: " + value + "\r\n");
    }
    // The answer for a file of wwwroot while another program holds it open for writing.
    Reply GetWhileHeldForWriting(const std::string &name)
    {
        HANDLE h = CreateFileA(tree.Path("wwwroot\\" + name).c_str(), GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                               nullptr);
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
        Reply r = Get("/" + name);
        CloseHandle(h);
        return r;
    }
};

TEST_F(Static, FileAnswerWithValidators)
{
    Reply r = Get("/page.html");
    EXPECT_EQ(r.StatusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(r.Body, "page");
    EXPECT_EQ(r.Names(), (std::vector<std::string>{"Connection", "Content-Type", "Content-Length",
                                                   "Cache-control", "Date", "Expires", "Pragma",
                                                   "ETag", "Server", "Last-Modified"}));
    EXPECT_EQ(r.Header("Content-Type"), "text/html");
    // The tag: the size and the whole write time, quoted.
    EXPECT_EQ(r.Header("ETag").rfind("\"4-", 0), 0u) << r.Header("ETag");
    EXPECT_EQ(r.Header("ETag").back(), '"');
    EXPECT_EQ(r.Header("Content-Length"), "4");
    EXPECT_EQ(r.Header("Cache-control"), "max-age=360000, must-revalidate");
    EXPECT_EQ(r.Header("Pragma"), "no-cache");
    EXPECT_EQ(r.Header("Last-Modified"), "Wed, 5 Mar 2014 10:20:30 " + OffsetText());

    // Expires: today at midnight plus 31 days.
    SYSTEMTIME now;
    GetLocalTime(&now);
    now.wHour = now.wMinute = now.wSecond = now.wMilliseconds = 0;
    FILETIME ft;
    SystemTimeToFileTime(&now, &ft);
    ULARGE_INTEGER u{{ft.dwLowDateTime, ft.dwHighDateTime}};
    u.QuadPart += 31ULL * 86400ULL * 10000000ULL;
    ft.dwLowDateTime = u.LowPart;
    ft.dwHighDateTime = u.HighPart;
    SYSTEMTIME exp;
    FileTimeToSystemTime(&ft, &exp);
    char want[64];
    snprintf(want, sizeof want, "%s, %d %s %04d 00:00:00 %s", Days[exp.wDayOfWeek], exp.wDay,
             Months[exp.wMonth - 1], exp.wYear, OffsetText().c_str());
    EXPECT_EQ(r.Header("Expires"), want);
    EXPECT_NE(r.Header("Date").find(std::to_string(now.wYear)), std::string::npos);
}

TEST_F(Static, IfModifiedSince)
{
    const std::string off = " " + OffsetText();
    struct Case {
        std::string value;
        int status;
    } cases[] = {
        {"Wed, 5 Mar 2014 10:20:30" + off, 304},  // the Last-Modified text sent back
        {"Wed, 5 Mar 2014 10:20:29" + off, 200},  // one second earlier
        // A file older than the client's copy is another file: sent again.
        {"Wed, 5 Mar 2014 10:20:31" + off, 200},
        {"Wed, 05 Mar 2014 02:20:30 GMT", 200},   // read as local time: earlier than the file
        {"Wed, 05 Mar 2014 12:20:30 GMT", 200},
        {"Wed, 05 Mar 2014 10:20:30 GMT", 304},   // the same second, read as local time
        {"Thu, 1 Jan 2015 00:00:00 +0000", 200},
        {"Wed, 5 MAR 2014 10:20:30", 304},        // month names in any case
    };
    for (const Case &c : cases) {
        Reply r = Since(c.value);
        EXPECT_EQ(r.Status, c.status) << c.value;
        EXPECT_EQ(r.Headers.empty() ? "" : r.Headers[0].first, "Connection") << c.value;
        EXPECT_EQ(r.Header("Connection"), "close");
        EXPECT_EQ(r.Header("Pragma"), "no-cache");
        EXPECT_EQ(r.Header("Server"), "tovwebserver/6.0");
        if (c.status == 304) {
            EXPECT_EQ(r.StatusLine, "HTTP/1.1 304 Not Modified");
            EXPECT_EQ(r.Names(), (std::vector<std::string>{"Connection", "Content-Type",
                                                           "Cache-control", "Date", "Expires",
                                                           "Pragma", "ETag", "Server",
                                                           "Last-Modified"}));
            EXPECT_EQ(r.Body, "") << c.value;
            EXPECT_FALSE(r.Has("Content-Length")) << c.value;
            EXPECT_EQ(r.Header("Last-Modified"), "Wed, 5 Mar 2014 10:20:30" + off);
        } else {
            EXPECT_EQ(r.Body, "page") << c.value;
        }
    }
    // The Last-Modified text just received gives 304 for a fresh file too.
    tree.File("wwwroot\\fresh.txt", "fresh");
    Reply first = Get("/fresh.txt");
    Reply again = Get("/fresh.txt", "If-Modified-Since: " + first.Header("Last-Modified") + "\r\n");
    EXPECT_EQ(again.Status, 304);
}

TEST_F(Static, UnreadableIfModifiedSinceGives500WithTheMessage)
{
    struct Case {
        const char *value, *body;
    } cases[] = {
        {"Wednesday, 05-Mar-14 02:20:30 GMT",
         "'02:20:30--esday, GMT' is not a valid date and time"},
        {"Wed Mar 5 02:20:30 2014", "'02:20:30--Mar 2014' is not a valid date and time"},
        {"Wed, 5 Foo 2014 10:20:30 GMT", "'2014--5 10:20:30' is not a valid date and time"},
        {"Wed, 5", nullptr},
        {"x", nullptr},
    };
    for (const Case &c : cases) {
        Reply r = Since(c.value);
        EXPECT_EQ(r.StatusLine, "HTTP/1.1 500 Internal Server Error") << c.value;
        if (c.body)
            EXPECT_EQ(r.Body, c.body);
        else
            EXPECT_NE(r.Body, "");
        EXPECT_EQ(r.Header("Content-Length"), std::to_string(r.Body.size()));
        EXPECT_EQ(r.Names(), (std::vector<std::string>{"Connection", "Content-Type",
                                                       "Content-Length", "Cache-control",
                                                       "Pragma", "Server"}));
        EXPECT_EQ(r.Header("Server"), "tovwebserver/6.0");
        EXPECT_EQ(r.Header("Pragma"), "no-cache");
        EXPECT_EQ(r.Header("Cache-control"), "no-cache");  // failed before the validators
    }
}

TEST_F(Static, FileThatCannotBeOpenedGives500WithHeadersKept)
{
    tree.File("wwwroot\\busy.txt", "busy");
    Reply r = GetWhileHeldForWriting("busy.txt");
    EXPECT_EQ(r.Status, 500);
    std::string start = "Cannot open file \"" + frm->FDocRoot + "\\busy.txt\". ";
    EXPECT_EQ(r.Body.substr(0, start.size()), start) << r.Body;
    EXPECT_EQ(r.Header("Cache-control"), "max-age=360000, must-revalidate");
    EXPECT_TRUE(r.Has("Expires"));
    EXPECT_TRUE(r.Has("Last-Modified"));
    EXPECT_FALSE(r.Has("ETag"));  // no tag for what was not sent
    EXPECT_EQ(Get("/busy.txt").Body, "busy");
}

TEST_F(Static, ZeroByteAndLargeFiles)
{
    tree.File("wwwroot\\empty.txt", "");
    Reply z = Get("/empty.txt");
    EXPECT_EQ(z.Status, 200);
    EXPECT_EQ(z.Header("Content-Length"), "0");
    EXPECT_EQ(z.Body, "");

    std::string big(1024 * 1024 + 17, '\0');
    uint32_t x = 12345;
    for (char &c : big) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    tree.File("wwwroot\\big.bin", big);
    Reply b = Get("/big.bin");
    EXPECT_EQ(b.Status, 200);
    EXPECT_EQ(b.Header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(b.Header("Content-Length"), std::to_string(big.size()));
    EXPECT_TRUE(b.Body == big) << "body of " << b.Body.size() << " bytes differs";
}

// Requests sending the same file at once share it; a file being sent cannot
// be written, and a changed file is answered with its new bytes.
TEST_F(Static, FilesBeingSentAndFilesChanged)
{
    std::string big(1024 * 1024, 'a');
    for (size_t i = 0; i < big.size(); i += 4096)
        big[i] = static_cast<char>('0' + (i / 4096) % 10);
    tree.File("wwwroot\\same.bin", big);
    std::vector<std::thread> clients;
    std::atomic<int> exact{0};
    for (int c = 0; c < 8; ++c)
        clients.emplace_back([&] {
            for (int i = 0; i < 4; ++i)
                if (Get("/same.bin").Body == big)
                    ++exact;
        });
    for (auto &t : clients)
        t.join();
    EXPECT_EQ(exact.load(), 32);

    EXPECT_EQ(Get("/page.html").Body, "page");
    // Writers wait until no request has sent the file for a moment.
    bool written = false;
    for (int i = 0; i < 100 && !written; ++i) {
        HANDLE h = CreateFileA(tree.Path("wwwroot\\page.html").c_str(), GENERIC_WRITE, 0, nullptr,
                               TRUNCATE_EXISTING, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            DWORD done;
            WriteFile(h, "changed!", 8, &done, nullptr);
            CloseHandle(h);
            written = true;
        } else {
            Sleep(50);
        }
    }
    ASSERT_TRUE(written);
    Reply r = Get("/page.html");
    EXPECT_EQ(r.Body, "changed!");
    EXPECT_EQ(r.Header("Content-Length"), "8");
}

// A file unchanged for a while may be sent from the copy read before; a
// rewrite of the same size with another write time, or a writer holding it
// open, is seen as if no copy had been kept.
TEST_F(Static, SettledFileIsSentAsItIsNow)
{
    EXPECT_EQ(Get("/page.html").Body, "page");
    EXPECT_EQ(Get("/page.html").Body, "page");
    tree.File("wwwroot\\page.html", "PAGE");
    tree.SetLocalWriteTime("wwwroot\\page.html", 2015, 3, 5, 10, 20, 30);
    EXPECT_EQ(Get("/page.html").Body, "PAGE");
    EXPECT_EQ(Get("/page.html").Body, "PAGE");

    Reply held = GetWhileHeldForWriting("page.html");
    EXPECT_EQ(held.Status, 500);
    EXPECT_EQ(held.Body.substr(0, 16), "Cannot open file") << held.Body;
    EXPECT_EQ(Get("/page.html").Body, "PAGE");
}

// One table by the whole extension, any case; parts of listed extensions
// match nothing. Every row is asked for over HTTP, and directly.
TEST_F(Static, ContentTypesByTheWholeExtension)
{
    struct Case {
        const char *ext, *type;
    } cases[] = {
        {".html", "text/html"}, {".HTM", "text/html"}, {".css", "text/css"},
        {".CSS", "text/css"}, {".js", "text/javascript"}, {".mjs", "text/javascript"},
        {".json", "application/json"}, {".xml", "text/xml"}, {".txt", "text/plain"},
        {".png", "image/png"}, {".gif", "image/gif"}, {".bmp", "image/bmp"},
        {".webp", "image/webp"}, {".jpg", "image/jpeg"}, {".JPEG", "image/jpeg"},
        {".svg", "image/svg+xml"}, {".ico", "image/x-icon"}, {".woff", "font/woff"},
        {".woff2", "font/woff2"}, {".ttf", "font/ttf"}, {".otf", "font/otf"},
        {".pdf", "application/pdf"}, {".mp4", "video/mp4"}, {".webm", "video/webm"},
        {".mpeg", "video/mpeg"}, {".mpg", "video/mpeg"}, {".avi", "video/x-msvideo"},
        {".flv", "video/x-flv"}, {".mp3", "audio/mpeg"}, {".wav", "audio/wav"},
        {".ogg", "audio/ogg"}, {".zip", "application/zip"}, {".wasm", "application/wasm"},
        {".rm", "video/mpeg"}, {".vbs", "text/html"}, {".dll", "text/html"},
        {".aspx", "text/html"},
        // Programs and scripts (none of these can start here: the type stays).
        {"", "text/html"}, {".exe", "text/html"}, {".CGI", "text/html"},
        {".php", "text/html"}, {".asp", "text/html"}, {".asa", "text/html"},
        // Parts of listed extensions, and extensions not listed.
        {".h", "application/octet-stream"}, {".ht", "application/octet-stream"},
        {".htmlx", "application/octet-stream"}, {".as", "application/octet-stream"},
        {".p", "application/octet-stream"}, {".ph", "application/octet-stream"},
        {".g", "application/octet-stream"}, {".jp", "application/octet-stream"},
        {".mp", "application/octet-stream"}, {".m", "application/octet-stream"},
        {".j", "application/octet-stream"}, {".cs", "application/octet-stream"},
        {".r", "application/octet-stream"}, {".woff3", "application/octet-stream"},
        {".swf", "application/octet-stream"}, {".", "application/octet-stream"},
    };
    TSettingsSnapshot snap = TSettingsSnapshot::Defaults();
    for (const Case &c : cases) {
        EXPECT_EQ(frm->GetMimeType(c.ext, snap), c.type) << c.ext;
        if (std::string(c.ext) == ".aspx" || std::string(c.ext) == ".")
            continue;  // cut after ".asp"; a name cannot end with "."
        const std::string name = std::string("t") + c.ext;
        tree.File("wwwroot\\" + name, "bytes");
        Reply r = Get("/" + name);
        EXPECT_NE(r.Status, 404) << name;
        EXPECT_EQ(r.Header("Content-Type"), c.type) << name;
    }

    // Every script-extension row's extension is text/html, its cell trimmed
    // and lower-cased as the row is matched.
    TSettingsSnapshot py = snap;
    EXPECT_EQ(frm->GetMimeType(".py", py), "application/octet-stream");
    py.ScriptExts.push_back({" .PY", "python.exe"});
    EXPECT_EQ(frm->GetMimeType(".py", py), "text/html");
    py.ScriptExts.push_back({".rb", "ruby.exe"});
    EXPECT_EQ(frm->GetMimeType(".RB", py), "text/html");
    EXPECT_EQ(frm->GetMimeType(".r", py), "application/octet-stream");
    py.ScriptExts.push_back({".js", "node.exe"});  // a script before the table
    EXPECT_EQ(frm->GetMimeType(".js", py), "text/html");
    EXPECT_EQ(frm->GetMimeType(".mjs", py), "text/javascript");
}

// A client sends back the validators it got; a file rewritten within the
// same second, or replaced by a copy with an older time, is sent again, an
// unchanged one is not. With tags, the tags alone decide.
TEST_F(Static, ValidatorsNeverKeepAChangedPage)
{
    struct Case {
        const char *what;
        const char *content;            // the file after the first answer
        WORD second, ms;                // its write time then (2014-03-05 10:20)
        bool tags, dates;               // which validators go back
        int status;
    } cases[] = {
        {"unchanged", "page", 30, 100, true, true, 304},
        {"unchanged, tag alone", "page", 30, 100, true, false, 304},
        {"unchanged, date alone", "page", 30, 100, false, true, 304},
        {"same second, same size", "PAGE", 30, 600, true, true, 200},
        {"same second, other size", "page two", 30, 600, true, true, 200},
        {"older copy", "page", 10, 100, true, true, 200},
        {"older copy, date alone", "page", 10, 100, false, true, 200},
        {"newer", "page", 40, 0, true, true, 200},
    };
    for (const Case &c : cases) {
        tree.File("wwwroot\\v.html", "page");
        ASSERT_TRUE(tree.SetLocalWriteTime("wwwroot\\v.html", 2014, 3, 5, 10, 20, 30, 100));
        Reply first = Get("/v.html");
        ASSERT_EQ(first.Status, 200) << c.what;
        ASSERT_TRUE(first.Has("ETag")) << c.what;
        tree.File("wwwroot\\v.html", c.content);
        ASSERT_TRUE(tree.SetLocalWriteTime("wwwroot\\v.html", 2014, 3, 5, 10, 20, c.second, c.ms));

        std::string back;
        if (c.tags)
            back += "If-None-Match: " + first.Header("ETag") + "\r\n";
        if (c.dates)
            back += "If-Modified-Since: " + first.Header("Last-Modified") + "\r\n";
        Reply again = Get("/v.html", back);
        EXPECT_EQ(again.Status, c.status) << c.what;
        EXPECT_EQ(again.Body, c.status == 200 ? c.content : "") << c.what;
        EXPECT_TRUE(again.Has("ETag")) << c.what;
        if (c.status == 200) {
            EXPECT_NE(again.Header("ETag"), first.Header("ETag")) << c.what;
        }
    }

    // Lists of tags, weak tags and "*"; a tag list that holds no tag of the
    // file is answered whole whatever date comes with it.
    tree.File("wwwroot\\v.html", "page");
    std::string tag = Get("/v.html").Header("ETag");
    const std::string date = "If-Modified-Since: " + Get("/v.html").Header("Last-Modified") + "\r\n";
    struct Match {
        std::string value;
        int status;
    } matches[] = {
        {tag, 304}, {"\"other\", " + tag, 304}, {"W/" + tag, 304}, {"*", 304},
        {"\"other\"", 200}, {tag.substr(1, tag.size() - 2), 200},
    };
    for (const Match &m : matches) {
        EXPECT_EQ(Get("/v.html", "If-None-Match: " + m.value + "\r\n").Status, m.status) << m.value;
        EXPECT_EQ(Get("/v.html", "If-None-Match: " + m.value + "\r\n" + date).Status, m.status)
            << m.value;
    }
    // With tags the date is not read at all, not even an unreadable one.
    EXPECT_EQ(Get("/v.html", "If-None-Match: \"other\"\r\nIf-Modified-Since: x\r\n").Status, 200);
}

// Last-Modified goes out in whole seconds, cut, not rounded: a file whose
// write time has a fraction of a second, asked again with its own
// Last-Modified, is not modified; one second earlier it is.
TEST_F(Static, WriteTimeWithAFractionOfASecondAndItsOwnLastModified)
{
    const std::string off = " " + OffsetText();
    for (WORD ms : {1, 250, 500, 750, 999}) {
        const std::string name = "frac" + std::to_string(ms) + ".txt";
        tree.File("wwwroot\\" + name, "fraction");
        ASSERT_TRUE(tree.SetLocalWriteTime("wwwroot\\" + name, 2014, 3, 5, 10, 20, 30, ms))
            << name;

        Reply first = Get("/" + name);
        ASSERT_EQ(first.Status, 200) << name;
        EXPECT_EQ(first.Header("Last-Modified"), "Wed, 5 Mar 2014 10:20:30" + off) << name;
        Reply again = Get("/" + name, "If-Modified-Since: " + first.Header("Last-Modified") + "\r\n");
        EXPECT_EQ(again.Status, 304) << name;
        EXPECT_EQ(again.Body, "") << name;
        Reply earlier = Get("/" + name, "If-Modified-Since: Wed, 5 Mar 2014 10:20:29" + off + "\r\n");
        EXPECT_EQ(earlier.Status, 200) << name;
        EXPECT_EQ(earlier.Body, "fraction") << name;
    }
}

}  // namespace
