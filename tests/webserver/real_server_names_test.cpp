// Chinese file, folder and script names asked for by the web server program
// itself, run from a folder whose name holds Chinese characters and a blank:
// as browsers send them (UTF-8) and as older clients do (GBK), percent-encoded
// and raw.
#include "support/RealServer.h"

#include <algorithm>

namespace {

using real::RealServer;

// System code page text as UTF-8.
std::string Utf8(const std::string &ansi)
{
    std::wstring w(ansi.size() + 1, L'\0');
    int n = MultiByteToWideChar(CP_ACP, 0, ansi.data(), int(ansi.size()), &w[0], int(w.size()));
    std::string u(n * 4 + 1, '\0');
    int m = WideCharToMultiByte(CP_UTF8, 0, w.data(), n, &u[0], int(u.size()), nullptr, nullptr);
    u.resize(m);
    return u;
}

// Every byte outside ASCII percent-encoded.
std::string Pct(const std::string &s)
{
    std::string r;
    for (unsigned char c : s) {
        if (c < 0x80) {
            r += char(c);
        } else {
            char b[4];
            snprintf(b, sizeof b, "%%%02X", c);
            r += b;
        }
    }
    return r;
}

bool PlainAscii(const std::string &s)
{
    for (unsigned char c : s)
        if (c < 0x20 || c > 0x7E)
            return false;
    return true;
}

// A file by its system code page name (the tree's helper cuts names at every
// byte 5C).
void Put(const RealServer &srv, const std::string &rel, const std::string &text)
{
    HANDLE h = CreateFileA(srv.Path(rel).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << rel;
    DWORD done = 0;
    WriteFile(h, text.data(), DWORD(text.size()), &done, nullptr);
    CloseHandle(h);
}

class RealServerNames : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(srv.Copied);
        for (const char *d : {"wwwroot\\测试", "wwwroot\\a", "wwwroot\\a\\测试"})
            ASSERT_TRUE(CreateDirectoryA(srv.Path(d).c_str(), nullptr)) << d;
        Put(srv, "wwwroot\\测试页.html", "zh page");
        Put(srv, "wwwroot\\测试\\index.html", "zh folder");
        Put(srv, "wwwroot\\a\\测试\\index.html", "zh folder below a");
        ASSERT_TRUE(srv.CopyIn(FixtureExe("cgi_env"), "cgi\\脚本.exe"));
        ASSERT_TRUE(srv.CopyIn(FixtureExe("cgi_env"), "wwwroot\\a\\脚本.exe"));
        srv.WriteState(mw::FreePort(), true);
        ASSERT_TRUE(srv.Start());
        ASSERT_TRUE(RealServer::WaitForPort(srv.Port));
    }
    void TearDown() override { EXPECT_TRUE(srv.Close()); }

    // The four forms of a path with Chinese characters.
    static std::vector<std::string> Forms(const std::string &path)
    {
        return {Pct(Utf8(path)), Utf8(path), Pct(path), path};
    }

    RealServer srv{"网站 服务"};
};

TEST_F(RealServerNames, FilesAndFoldersInUtf8AndGbkPercentEncodedAndRaw)
{
    struct Case {
        std::string path, body;
    } cases[] = {
        {"/测试页.html", "zh page"},
        {"/测试/", "zh folder"},
        {"/a/测试/", "zh folder below a"},
    };
    for (const Case &c : cases)
        for (const std::string &target : Forms(c.path)) {
            testhttp::Reply r = srv.Get(target);
            EXPECT_EQ(r.Status, 200) << Hex(target) << "\n" << r.Raw;
            EXPECT_EQ(r.Body, c.body) << Hex(target);
        }
}

TEST_F(RealServerNames, FolderRedirectGivesAPlainAsciiLocationThatLeadsToTheFolder)
{
    struct Case {
        std::string path, body;
    } cases[] = {
        {"/a/测试", "zh folder below a"},
        {"/测试", "zh folder"},  // an existing folder under the root too
    };
    for (const Case &c : cases)
        for (const std::string &target : Forms(c.path)) {
            testhttp::Reply r = srv.Get(target);
            ASSERT_EQ(r.Status, 302) << Hex(target) << "\n" << r.Raw;
            std::string location = r.Header("Location");
            EXPECT_TRUE(PlainAscii(location)) << Hex(location);
            // The path as the client sent it, with "/".
            bool utf8 = target.find("%E6") != std::string::npos || target == Utf8(c.path);
            EXPECT_EQ(location, Pct(utf8 ? Utf8(c.path + "/") : c.path + "/")) << Hex(target);
            testhttp::Reply next = srv.Get(location);
            EXPECT_EQ(next.Status, 200) << location;
            EXPECT_EQ(next.Body, c.body) << location;
        }
}

TEST_F(RealServerNames, NotFoundPageShowsTheNameLookedUpEscaped)
{
    testhttp::Reply r = srv.Get(Pct(Utf8("/不存在.html")));
    EXPECT_EQ(r.Status, 404);
    EXPECT_NE(r.Body.find("The requested URL " + Utf8("/不存在.html") + " was not found"),
              std::string::npos)
        << r.Body;
    r = srv.Get("/%3C" + Pct(Utf8("不存在")) + "%22%3E.html");
    EXPECT_EQ(r.Status, 404);
    EXPECT_NE(r.Body.find("The requested URL /&lt;" + Utf8("不存在") + "&quot;&gt;.html was"),
              std::string::npos)
        << r.Body;
    // In GBK it was never garbled.
    r = srv.Get(Pct("/不存在.html"));
    EXPECT_NE(r.Body.find("URL " + Utf8("/不存在.html") + " was"), std::string::npos) << r.Body;
}

TEST_F(RealServerNames, ScriptReachedInUtf8SeesTheConvertedPaths)
{
    struct Case {
        std::string path, scriptName, pathInfo, file;
    } cases[] = {
        // Under a virtual path (the folder part is what selects the row).
        {"/cgi/脚本.exe", "/cgi/脚本.exe", "", srv.Path("cgi\\脚本.exe")},
        // Under the document root, with path info behind the program.
        {"/a/脚本.exe/信息.txt", "/a/脚本.exe/信息.txt", "/信息.txt", srv.Path("wwwroot/a/脚本.exe")},
    };
    for (const Case &c : cases)
        for (const std::string &target : {Pct(Utf8(c.path)), Utf8(c.path)}) {
            testhttp::Reply r = srv.Get(target + "?q=" + Pct(Utf8("值")));
            ASSERT_EQ(r.Status, 200) << Hex(target) << "\n" << r.Raw;
            EXPECT_EQ(ReportLine(r.Body, "ENV:SCRIPT_NAME"), c.scriptName) << r.Body;
            EXPECT_EQ(ReportLine(r.Body, "ENV:PATH_INFO"), c.pathInfo);
            EXPECT_EQ(ReportLine(r.Body, "ENV:SCRIPT_FILENAME"), c.file);
            EXPECT_EQ(ReportLine(r.Body, "ENV:PATH_TRANSLATED"), c.file);
            std::string program = c.file;
            std::replace(program.begin(), program.end(), '/', '\\');
            EXPECT_TRUE(real::SameFolder(ReportLine(r.Body, "MODULE"), program)) << ReportLine(r.Body, "MODULE");
            // The query text stays as it came.
            EXPECT_EQ(ReportLine(r.Body, "ENV:QUERY_STRING"), "q=" + Pct(Utf8("值")));
        }
}

// The bytes E4BD A0E5 A5BD are 浣犲ソ in GBK and 你好 in UTF-8: the GBK name
// wins; the UTF-8 reading serves only where no file has the GBK name.
TEST_F(RealServerNames, NameValidInBothReadingsIsTakenInTheSystemCodePageFirst)
{
    ASSERT_EQ(Utf8("你好"), "浣犲ソ");
    Put(srv, "wwwroot\\浣犲ソ.txt", "gbk reading");
    Put(srv, "wwwroot\\你好.txt", "utf-8 reading");
    for (const std::string &target : {Pct("/浣犲ソ.txt"), std::string("/浣犲ソ.txt")})
        EXPECT_EQ(srv.Get(target).Body, "gbk reading") << Hex(target);
    EXPECT_EQ(srv.Get(Pct("/你好.txt")).Body, "utf-8 reading");
    // The server lets go of a file it sent a moment after the last request.
    ASSERT_TRUE(WaitFor([&] { return DeleteFileA(srv.Path("wwwroot\\浣犲ソ.txt").c_str()) != 0; }, 30000));
    EXPECT_EQ(srv.Get(Pct("/浣犲ソ.txt")).Body, "utf-8 reading");
}

}  // namespace
