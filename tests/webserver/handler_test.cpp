// The request handler over real sockets, and its steps one by one.
#include "webserver/http_server_fixture.h"

#include "webserver/SettingsSnapshot.h"
#include "webserver/fmDefaultFile.h"
#include "webserver/fmExtend.h"
#include "webserver/fmVirtualPath.h"

namespace {

using testhttp::Reply;

// The order in which the component writes its own header lines.
const std::vector<std::string> HeaderOrder = {
    "Connection", "Content-Type", "Content-Length", "Cache-control", "Date",
    "Expires",    "Pragma",       "Server",         "Location",      "Last-Modified"};

// Header names of an answer without extra lines: in the component's order, no others.
void ExpectServerLayout(const Reply &r, const std::string &what)
{
    size_t at = 0;
    for (const std::string &name : r.Names()) {
        while (at < HeaderOrder.size() && HeaderOrder[at] != name)
            ++at;
        EXPECT_LT(at, HeaderOrder.size()) << what << ": " << name << " out of order";
    }
    ASSERT_FALSE(r.Headers.empty()) << what;
    EXPECT_EQ(r.Headers[0].first, "Connection") << what;
    EXPECT_EQ(r.Header("Connection"), "close") << what;
    EXPECT_EQ(r.Header("Server"), "tovwebserver/6.0") << what;
    EXPECT_EQ(r.Header("Pragma"), "no-cache") << what;
}

class Handler : public ServerFixture {};

// Every folder asked for without its closing "/" is redirected, its query
// kept, so that its pages' relative links resolve inside it.
TEST_F(Handler, FolderWithoutSlashRedirectsWithItsQuery)
{
    tree.File("wwwroot\\docs\\index.html", "docs home");
    tree.File("wwwroot\\docs\\sub\\index.html", "sub home");
    tree.Dir("wwwroot\\empty");
    tree.Dir("wwwroot\\x.y");
    tree.File("cgi\\sub\\index.html", "cgi sub home");
    auto snap = std::make_shared<TSettingsSnapshot>(TSettingsSnapshot::Defaults());
    snap->VirtualPaths.push_back({"site", "site", ""});
    tree.File("site\\index.html", "site home");
    SwapSettingsSnapshot(snap);
    struct Case {
        const char *target, *location, *after;  // after: the body behind the redirect
    } cases[] = {
        {"/docs", "/docs/", "docs home"},              // a first-level folder
        {"/docs?x=1", "/docs/?x=1", "docs home"},
        {"/docs/sub?a=b&c=%20d", "/docs/sub/?a=b&c=%20d", "sub home"},
        {"/cgi?x=1", "/cgi/?x=1", nullptr},            // a virtual path's root
        {"/cgi/sub", "/cgi/sub/", "cgi sub home"},     // a folder under it
        {"/site", "/site/", "site home"},
        {"/empty", "/empty/", nullptr},                // no default document: 404 behind
        {"/x.y", "/x.y/", nullptr},                    // a dotted folder
        {"/docs?q=\xE4", "/docs/?q=%E4", nullptr},
    };
    for (const Case &c : cases) {
        Reply r = Get(c.target);
        EXPECT_EQ(r.StatusLine, "HTTP/1.1 302 Moved Temporarily") << c.target;
        EXPECT_EQ(r.Header("Location"), c.location) << c.target;
        EXPECT_FALSE(r.Has("Content-Length")) << c.target;
        EXPECT_EQ(r.Body, "") << c.target;
        ExpectServerLayout(r, c.target);
        if (c.after) {
            Reply then = Get(c.location);
            EXPECT_EQ(then.Status, 200) << c.location;
            EXPECT_EQ(then.Body, c.after) << c.location;
        }
    }
    SwapSettingsSnapshot(std::make_shared<TSettingsSnapshot>(TSettingsSnapshot::Defaults()));
    EXPECT_EQ(Get("/cgi/").Status, 404);  // cgi has no default document
    EXPECT_EQ(Get("/empty/").Status, 404);
}

TEST_F(Handler, FolderRedirectNeverLeadsToAnotherHost)
{
    // Names of no file: the resolver takes them for folders.
    struct Case {
        const char *target, *location;
    } cases[] = {
        {"//2130706433", "/2130706433/"},    {"/%2f2130706433", "/2130706433/"},
        {"/\\2130706433", "/2130706433/"},   {"//intranet", "/intranet/"},
        {"/%5C%2F\\/intranet?x", "/intranet/?x"}, {"/intranet", "/intranet/"},
    };
    for (const Case &c : cases) {
        Reply r = Get(c.target);
        EXPECT_EQ(r.Status, 302) << c.target;
        EXPECT_EQ(r.Header("Location"), c.location) << c.target;
    }
}

TEST_F(Handler, TheComponentsOwnAnswersCarryTheFixedHeaders)
{
    Reply bad = testhttp::ParseReply(testhttp::Exchange(port, "GARBAGE\r\n\r\n"));
    EXPECT_EQ(bad.StatusLine, "HTTP/1.1 400 Bad Request");
    ExpectServerLayout(bad, "400");
    Reply big = Get("/index.html", "Content-Length: 300000000\r\n");
    EXPECT_EQ(big.StatusLine, "HTTP/1.1 413 Request Entity Too Large");
    ExpectServerLayout(big, "413");
}

TEST_F(Handler, NotFoundPageIsUtf8WithTheEscapedPath)
{
    Reply r = Get("/no<b>such</b>.html");
    EXPECT_EQ(r.StatusLine, "HTTP/1.1 404 Not Found");
    EXPECT_EQ(r.Header("Content-Type"), "text/html");
    EXPECT_EQ(r.Header("Content-Length"), std::to_string(r.Body.size()));
    const std::string head =
        "<html><head><title>404\xE6\x96\x87\xE4\xBB\xB6\xE6\x9C\xAA\xE6\x89\xBE\xE5\x88\xB0"
        "</title><meta content=\"text/html; charset=UTF-8\" http-equiv=\"content-type\">"
        "</head><body><a href=\"";
    EXPECT_EQ(r.Body.substr(0, head.size()), head);
    EXPECT_NE(r.Body.find("\" target=_blank>The requested URL /no&lt;b&gt;such&lt;/b&gt;.html"
                          " was not found on this server. "),
              std::string::npos)
        << r.Body;
    EXPECT_EQ(r.Body.substr(r.Body.size() - 14), "</body></html>");
    ExpectServerLayout(r, "404");

    Reply q = Get("/a%22b%26c.html");
    EXPECT_NE(q.Body.find("URL /a&quot;b&amp;c.html was"), std::string::npos) << q.Body;
}

// HEAD: the head that GET would get, its Content-Length included, no body.
TEST_F(Handler, HeadGetsTheHeadOfGetWithoutTheBody)
{
    std::string big(3 * 1024 * 1024 + 5, 'b');
    tree.File("wwwroot\\big.bin", big);
    tree.File("wwwroot\\empty.txt", "");
    for (const char *target : {"/index.html", "/big.bin", "/empty.txt", "/missing.html", "/cgi"}) {
        Reply g = Get(target);
        Reply h = testhttp::Request(port, "HEAD", target);
        EXPECT_EQ(h.StatusLine, g.StatusLine) << target;
        EXPECT_EQ(h.Names(), g.Names()) << target;
        EXPECT_EQ(h.Header("Content-Length"), g.Header("Content-Length")) << target;
        EXPECT_EQ(h.Header("Content-Type"), g.Header("Content-Type")) << target;
        EXPECT_EQ(h.Body, "") << target << ": " << h.Body.size() << " bytes";
    }
    EXPECT_EQ(testhttp::Request(port, "HEAD", "/big.bin").Header("Content-Length"),
              std::to_string(big.size()));
    // The component's own answers too.
    const std::string tooLarge = "Content-Length: 300000000\r\n";
    Reply g = Get("/index.html", tooLarge);
    Reply h = testhttp::Request(port, "HEAD", "/index.html", tooLarge);
    EXPECT_EQ(h.StatusLine, "HTTP/1.1 413 Request Entity Too Large");
    EXPECT_EQ(h.Names(), g.Names());
    EXPECT_EQ(h.Header("Content-Length"), g.Header("Content-Length"));
    EXPECT_NE(g.Body, "");
    EXPECT_EQ(h.Body, "");
    EXPECT_EQ(testhttp::Request(port, "HEAD", "/index.html").Header("Content-Length"), "17");
    EXPECT_EQ(Get("/big.bin").Body.size(), big.size());
}

TEST_F(Handler, MethodCaseAndMethodsThatGetNoAnswer)
{
    Reply lower = testhttp::Request(port, "get", "/index.html");
    EXPECT_EQ(lower.Status, 200);
    EXPECT_EQ(lower.Body, "<html>home</html>");
    Reply head = testhttp::Request(port, "hEaD", "/index.html");
    EXPECT_EQ(head.Status, 200);
    EXPECT_EQ(head.Header("Content-Length"), "17");
    EXPECT_EQ(head.Body, "");
    // Closed in order, nothing sent: neither held open nor reset.
    for (const char *m : {"PUT", "OPTIONS", "DELETE", "put"})
        EXPECT_TRUE(testhttp::NoAnswer(
            port, std::string(m) + " /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"))
            << m;
    // Also with a body still unread.
    EXPECT_TRUE(testhttp::NoAnswer(
        port, "PUT /index.html HTTP/1.1\r\nContent-Length: 5000\r\n\r\n" + std::string(5000, 'p')));
}

TEST_F(Handler, AuthorizationOtherThanBasicGetsNoAnswer)
{
    for (const char *auth : {"Bearer abc", "Digest x=1", "Basicx abc"})
        EXPECT_TRUE(testhttp::NoAnswer(port, std::string("GET /index.html HTTP/1.1\r\n") +
                                                 "Authorization: " + auth + "\r\n\r\n"))
            << auth;
    EXPECT_EQ(Get("/index.html", "Authorization: basic dXNlcjpwdw==\r\n").Status, 200);
}

TEST_F(Handler, DispatchToProgramsScriptsAndFiles)
{
    tree.File("wwwroot\\X.PHP", "<?php source ?>");
    tree.File("wwwroot\\t.exe", "MZ not a program");
    tree.File("wwwroot\\page.aspx", "aspx");
    tree.File("wwwroot\\a\\x.php", "<?php a ?>");
    tree.File("wwwroot\\docs\\x.y\\readme", "readme text");
    tree.File("cgi\\x.y\\readme", "cgi readme");
    tree.File("wwwroot\\pic.PNG", "png");

    // Scripts and programs are run (here: nothing can start, so 200 and no body).
    for (const char *path : {"/X.PHP", "/x.php", "/t.exe", "/a/x.php/b/c.txt", "/cgi/x.y/readme"}) {
        Reply r = Get(path);
        EXPECT_EQ(r.Status, 200) << path;
        EXPECT_EQ(r.Body, "") << path;
        EXPECT_FALSE(r.Has("Content-Length")) << path;
        ExpectServerLayout(r, path);
    }
    EXPECT_EQ(Get("/X.PHP").Header("Content-Type"), "text/html");
    // page.aspx is cut after ".asp": no page.asp, so 404.
    EXPECT_EQ(Get("/page.aspx").Status, 404);
    // Under the document root the dotted folder gives the extension ".y/readme": a file.
    Reply f = Get("/docs/x.y/readme");
    EXPECT_EQ(f.Status, 200);
    EXPECT_EQ(f.Body, "readme text");
    EXPECT_EQ(f.Header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(Get("/pic.PNG").Header("Content-Type"), "image/png");
}

TEST_F(Handler, EncodedTraversalNeverLeavesTheRoots)
{
    tree.File("secret.txt", "SECRET");
    tree.File("cgi\\inside.txt", "inside");
    const char *targets[] = {
        "/..%2fsecret.txt",     "/%2e%2e/secret.txt",   "/%2E%2E%5Csecret.txt",
        "/..\\secret.txt",      "/cgi/..%2F..%2Fsecret.txt", "/cgi/%2e%2e\\secret.txt",
        "/index.html%00.txt",   "/index.html%00",       "/secret.txt%00.html",
        "/index.html.",         "/index.html%20",       "/index.html+",
        "/index.html%2e",       "/%2a.html",            "/index.htm%3f",
        "/cgi/inside.txt%09",   "/docs%01/index.html",  "/cgi/inside.txt.",
    };
    for (const char *t : targets) {
        Reply r = Get(t);
        EXPECT_EQ(r.Status, 404) << t;
        EXPECT_EQ(r.Body.find("SECRET"), std::string::npos) << t;
        EXPECT_EQ(r.Body.find("<html>home"), std::string::npos) << t;
    }
    EXPECT_EQ(Get("/cgi/inside.txt").Body, "inside");
    EXPECT_EQ(Get("/ind%65x.html").Body, "<html>home</html>");
}

TEST_F(Handler, CgiVariablesOfTheRequest)
{
    http::Request req;
    req.Path = "/a b/x.php";
    req.Query = "q=%20a";
    req.Method = "GET";
    req.Host = "myhost:8080";
    req.SetRemoteIP("127.0.0.1");
    req.Headers = {{"Cookie", "c=1"}, {"Cookie", "c=2"}};
    frm->idhtpsrvr1.Bindings[0].Port = 8080;

    TCgiVariables cgi;
    cgi.Set("SCRIPT_NAME", req.Path);
    cgi.Set("PATH_INFO", req.Path);
    frm->BuildCgiVariables(frm->idhtpsrvr1, req, cgi);
    std::vector<std::string> names;
    for (const auto &v : cgi.Items())
        names.push_back(v.first);
    EXPECT_EQ(names, (std::vector<std::string>{
                         "SCRIPT_NAME", "PATH_INFO", "HTTP_COOKIE", "QUERY_STRING", "HTTP_HOST",
                         "SERVER_NAME", "HTTP_REFERER", "AUTH_TYPE", "REMOTE_ADDR",
                         "HTTP_USER_AGENT", "HTTP_CONNECTION", "HTTP_ACCEPT_ENCODING",
                         "HTTP_ACCEPT_LANGUAGE", "HTTP_ACCEPT", "REQUEST_METHOD", "CONTENT_TYPE",
                         "CONTENT_LENGTH"}));
    EXPECT_EQ(cgi.Value("HTTP_HOST"), "myhost:8080");  // Host carries its port
    EXPECT_EQ(cgi.Value("SERVER_NAME"), "myhost:8080");
    EXPECT_EQ(cgi.Value("HTTP_COOKIE"), "c=1");
    EXPECT_EQ(cgi.Value("QUERY_STRING"), "q=%20a");
    EXPECT_EQ(cgi.Value("AUTH_TYPE"), "BASIC");
    EXPECT_EQ(cgi.Value("CONTENT_LENGTH"), "-1");
    EXPECT_TRUE(cgi.Has("HTTP_REFERER"));  // empty, but set

    req.Host.clear();
    TCgiVariables noHost;
    frm->BuildCgiVariables(frm->idhtpsrvr1, req, noHost);
    EXPECT_EQ(noHost.Value("HTTP_HOST"), ":8080");
    EXPECT_EQ(noHost.Value("SERVER_NAME"), "");

    // A Host without a port gets the listening port; one with a port is kept.
    struct Case {
        const char *host, *httpHost;
    } cases[] = {
        {"myhost", "myhost:8080"},   {"myhost:80", "myhost:80"},   {"127.0.0.1:9601", "127.0.0.1:9601"},
        {"[::1]", "[::1]:8080"},     {"[::1]:81", "[::1]:81"},     {"a:b", "a:b:8080"},
    };
    for (const Case &c : cases) {
        req.Host = c.host;
        TCgiVariables v;
        frm->BuildCgiVariables(frm->idhtpsrvr1, req, v);
        EXPECT_EQ(v.Value("HTTP_HOST"), c.httpHost) << c.host;
        EXPECT_EQ(v.Value("SERVER_NAME"), c.host) << c.host;
    }
}

TEST_F(Handler, ScriptSplitOfTheFilePath)
{
    TSettingsSnapshot snap = TSettingsSnapshot::Defaults();
    struct Case {
        const char *path, *cut, *info;
    } cases[] = {
        {"C:\\srv\\wwwroot/a/x.php/b/c.txt", "C:\\srv\\wwwroot/a/x.php", "/b/c.txt"},
        {"C:\\srv\\cgi\\test.php", "C:\\srv\\cgi\\test.php", ""},
        {"C:\\srv\\wwwroot\\t.exe", "C:\\srv\\wwwroot\\t.exe", ""},
        {"C:\\srv\\wwwroot\\page.aspx", "C:\\srv\\wwwroot\\page.asp", "x"},
        {"C:\\srv\\wwwroot\\index.html", "C:\\srv\\wwwroot\\index.html", "/index.html"},
        {"C:\\srv\\x.php\\", "C:\\srv\\x.php", ""},
        {"C:\\srv\\X.PHP\\a\\b", "C:\\srv\\X.PHP", "/a/b"},
        {"C:\\s.php\\t.EXE\\u", "C:\\s.php\\t.EXE", "/u"},  // ".exe" is looked for first
        {"C:\\php5.3\\x.asa", "C:\\php5.3\\x.asa", ""},
    };
    for (const Case &c : cases) {
        TCgiVariables cgi;
        cgi.Set("PATH_INFO", "/index.html");
        std::string p = c.path;
        frm->SplitScriptPath(snap, p, cgi);
        EXPECT_EQ(p, c.cut) << c.path;
        EXPECT_EQ(cgi.Value("PATH_INFO"), c.info) << c.path;
    }
    // Row extensions are trimmed and lower-cased; a blank one never occurs.
    TSettingsSnapshot odd;
    odd.ScriptExts = {{"  ", "x"}, {" .PY ", "py"}};
    TCgiVariables cgi;
    std::string p = "C:\\w\\run.py\\tail";
    frm->SplitScriptPath(odd, p, cgi);
    EXPECT_EQ(p, "C:\\w\\run.py");
    EXPECT_EQ(cgi.Value("PATH_INFO"), "/tail");
}

TEST_F(Handler, RequestsTakeTheCurrentSnapshot)
{
    tree.File("site\\only.html", "only here");
    EXPECT_EQ(Get("/extra/only.html").Status, 404);
    auto snap = std::make_shared<TSettingsSnapshot>(TSettingsSnapshot::Defaults());
    snap->VirtualPaths.push_back({"extra", "site", ""});
    SwapSettingsSnapshot(snap);
    Reply r = Get("/extra/only.html");
    SwapSettingsSnapshot(std::make_shared<TSettingsSnapshot>(TSettingsSnapshot::Defaults()));
    EXPECT_EQ(r.Body, "only here");
}

// Files, folders and virtual paths with Chinese names over HTTP. 丄 (81 41) and
// 誠 (D5 5C) have second bytes with the codes of "A" and "\\"; 中文 is D6D0 CEC4,
// 网站 CDF8 D5BE. Wine makes such files only under the zh_CN.UTF-8 locale.
TEST_F(Handler, ChineseNamesAreServedAndVirtualPathsFromHostCommandsMatch)
{
    const std::string shang = "丄", cheng = "誠", site = "网站";
    auto dir = [&](const std::string &rel) {
        EXPECT_TRUE(CreateDirectoryA(tree.Path(rel).c_str(), nullptr)) << rel;
    };
    auto put = [&](const std::string &rel, const std::string &text) {
        HANDLE h = CreateFileA(tree.Path(rel).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << rel;
        DWORD done = 0;
        WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
        CloseHandle(h);
    };
    dir("wwwroot\\" + cheng);
    dir(site);
    dir(cheng);
    put("wwwroot\\中文.html", "zh page");
    put("wwwroot\\" + cheng + "\\" + cheng + ".txt", "cheng under the root");
    put(site + "\\index.html", "site home");
    put(cheng + "\\" + cheng + ".txt", "cheng under a virtual path");

    Reply r = Get("/%D6%D0%CE%C4.html");
    EXPECT_EQ(r.Status, 200);
    EXPECT_EQ(r.Body, "zh page");
    r = Get("/%D5%5C/%D5%5C.txt");
    EXPECT_EQ(r.Status, 200);
    EXPECT_EQ(r.Body, "cheng under the root");
    // The extension ".誠" is an extension: the file is sent, not run as a program.
    put("wwwroot\\x." + cheng, "dotted");
    r = Get("/x.%D5%5C");
    EXPECT_EQ(r.Status, 200);
    EXPECT_EQ(r.Body, "dotted");
    EXPECT_EQ(r.Header("Content-Type"), "application/octet-stream");

    // A plug-in's host commands enter the rows; the request paths find them.
    struct Windows {
        Windows()
        {
            frmVPath = new TfrmVPath(ui::Application);
            frmDftFile = new TfrmDftFile(ui::Application);
            frmExtend = new TfrmExtend(ui::Application);
        }
        ~Windows()
        {
            delete frmExtend;
            delete frmDftFile;
            delete frmVPath;
            SwapSettingsSnapshot(std::make_shared<TSettingsSnapshot>(TSettingsSnapshot::Defaults()));
        }
    } windows;
    Tfrmmain::ExePluginStrRead(nullptr, "addVPath," + shang + "," + tree.Path(site) + "\r\n" +
                                            "addVPath," + site + "," + tree.Path(cheng) + "\r\n");
    r = Get("/%81%41/");
    EXPECT_EQ(r.Status, 200);
    EXPECT_EQ(r.Body, "site home");
    r = Get("/%81%41");
    EXPECT_EQ(r.Status, 302);
    EXPECT_EQ(r.Header("Location"), "/%81A/");  // 丄 is 81 41
    r = Get("/%CD%F8%D5%BE/%D5%5C.txt");
    EXPECT_EQ(r.Status, 200);
    EXPECT_EQ(r.Body, "cheng under a virtual path");
}

// Paths that are not UTF-8, or whose characters GBK lacks, are looked up once
// only: no stand-in or look-alike character is taken for a missing one.
TEST_F(Handler, Utf8PathsThatCannotBeConvertedFindNothingMore)
{
    tree.File("wwwroot\\A.txt", "look-alike");
    tree.File("wwwroot\\a.txt", "look-alike");
    const char *targets[] = {
        "/%C3%80.txt",           // A with grave accent: no GBK character
        "/%C2%AA.txt",           // feminine ordinal: the code page's best fit is "a"
        "/%F0%9F%98%80.html",    // outside the basic plane
        "/%C0%AF.txt",           // an overlong "/"
        "/%ED%A0%80.txt",        // a surrogate
        "/%E6%B5.txt",           // cut short
        "/%EF%BD%81.txt",        // fullwidth a: GBK has it (A3E1), no such file
    };
    for (const char *t : targets) {
        Reply r = Get(t);
        EXPECT_EQ(r.Status, 404) << t;
        EXPECT_EQ(r.Body.find("look-alike"), std::string::npos) << t;
    }
    // An overlong "A" in three and in four bytes names no file either. Read
    // as GBK, the three bytes end in a lead byte that takes the "." along.
    for (const char *t : {"/%E0%81%81.txt", "/%F0%80%81%81.txt"}) {
        Reply r = Get(t);
        EXPECT_NE(r.Status, 200) << t;
        EXPECT_EQ(r.Body.find("look-alike"), std::string::npos) << t;
    }
    // A converted path passes the same refusals as any other.
    tree.File("secret.txt", "SECRET");
    for (const char *t : {"/%E6%B5%8B/../../secret.txt", "/%E6%B5%8B%2F..%2F..%2Fsecret.txt",
                          "/%E6%B5%8B.", "/%E6%B5%8B/%2A"}) {
        Reply r = Get(t);
        EXPECT_EQ(r.Status, 404) << t;
        EXPECT_EQ(r.Body.find("SECRET"), std::string::npos) << t;
    }
}

// A Location the server makes holds printable ASCII only.
TEST_F(Handler, FolderLocationIsPercentEncoded)
{
    struct Case {
        const char *target, *location;
    } cases[] = {
        {"/%B2%E2%CA%D4", "/%B2%E2%CA%D4/"},          // 测试 in GBK: no such name
        {"/%E6%B5%8B%E8%AF%95", "/%E6%B5%8B%E8%AF%95/"},  // the same in UTF-8
        {"/a+b%7E", "/a b~/"},                          // printable ASCII stays
        {"/%FF%80x", "/%FF%80x/"},
    };
    for (const Case &c : cases) {
        Reply r = Get(c.target);
        EXPECT_EQ(r.Status, 302) << c.target;
        EXPECT_EQ(r.Header("Location"), c.location) << c.target;
    }
}

}  // namespace

namespace {

TEST(CgiVariables, OrderLastValueAndValuesWorkedOutWhenRead)
{
    int asked = 0;
    TCgiVariables cgi;
    cgi.Set("A", "1");
    cgi.SetLater("B", [&asked] {
        ++asked;
        return std::string("late");
    });
    cgi.Set("C", "");
    cgi.Set("A", "2");
    EXPECT_EQ(asked, 0);
    ASSERT_EQ(cgi.Items().size(), 3u);
    EXPECT_EQ(cgi.Items()[0], (std::pair<std::string, std::string>("A", "2")));
    EXPECT_EQ(cgi.Items()[1], (std::pair<std::string, std::string>("B", "late")));
    EXPECT_EQ(cgi.Value("B"), "late");
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(cgi.Has("C"));
    EXPECT_FALSE(cgi.Has("D"));

    TCgiVariables replaced;
    replaced.SetLater("X", [&asked] {
        ++asked;
        return std::string("never");
    });
    replaced.Set("X", "now");
    EXPECT_EQ(replaced.Value("X"), "now");
    EXPECT_EQ(asked, 1);
}

}  // namespace
