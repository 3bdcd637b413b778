// The CGI gateway over real sockets, with fixture programs as CGI programs
// and interpreters (cgi_env, cgi_head, cgi_silent) and cmd for batch files.
#include "webserver/http_server_fixture.h"
#include "support/TestPaths.h"
#include "support/TestText.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace {

using testhttp::Reply;

class Cgi : public ServerFixture {
protected:
    void SetUp() override
    {
        ServerFixture::SetUp();
        frm->WriteStartupCgiVariables();  // after binding port 0, before the first connection
        auto snap = std::make_shared<TSettingsSnapshot>(TSettingsSnapshot::Defaults());
        auto row = [&](const std::string &ext, const std::string &cmd) {
            snap->ScriptExts.push_back({ext, cmd});
        };
        row(" .TST ", FixtureExe("cgi_env") + " %s");
        row(".hd", FixtureExe("cgi_head"));
        row(".nil", FixtureExe("cgi_silent") + " %s");
        row(".q", FixtureExe("cgi_env") + " \"%s\" %s");
        row(".pp", FixtureExe("cgi_env") + " 100%% %1:s");
        row(".three", FixtureExe("cgi_env") + " mark " + tree.Path("marker") + " %s %s %s");
        row(".pct", FixtureExe("cgi_env") + " mark " + tree.Path("marker") + " %s 100%");
        row(".dec", FixtureExe("cgi_env") + " mark " + tree.Path("marker") + " %d");
        row(".bat", "C:\\windows\\system32\\cmd.exe /c %s");
        row(".dig", FixtureExe("cgi_digest"));
        row(".hang", FixtureExe("cgi_hang") + " %s");
        SwapSettingsSnapshot(snap);
    }
    void TearDown() override
    {
        SwapSettingsSnapshot(std::make_shared<TSettingsSnapshot>(TSettingsSnapshot::Defaults()));
        ServerFixture::TearDown();
    }

    void CopyFixture(const std::string &name, const std::string &rel)
    {
        tree.Dir(rel.substr(0, rel.rfind('\\')));
        ASSERT_TRUE(CopyFileA(FixtureExe(name).c_str(), tree.Path(rel).c_str(), FALSE)) << rel;
    }

    Reply Send(const std::string &method, const std::string &target, const std::string &body,
               bool withLength = true)
    {
        std::string raw = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        if (withLength)
            raw += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        return testhttp::ParseReply(testhttp::Exchange(port, raw + "\r\n" + body));
    }

    // For a failing check: the raw answer and how the last children ended.
    std::string Why(const Reply &r)
    {
        return "\n--- raw answer ---\n" + r.Raw + "\n--- last CGI runs ---\n" +
               frm->FCgiRunners.Report();
    }
};

TEST_F(Cgi, ScriptGetsItsRequestEnvironmentOnTopOfTheProcessEnvironment)
{
    tree.File("wwwroot\\a.tst", "script");
    // A process variable of a request variable's name (other case) is replaced.
    SetEnvironmentVariableA("query_string", "from the process");
    SetEnvironmentVariableA("TOV_CGI_OWN", "kept");
    Reply r = Get("/a.tst?x=1&y=%20");
    SetEnvironmentVariableA("query_string", nullptr);
    SetEnvironmentVariableA("TOV_CGI_OWN", nullptr);

    ASSERT_EQ(r.Status, 200) << Why(r);
    EXPECT_EQ(r.Header("Content-Type"), "text/plain") << Why(r);
    const std::string &b = r.Body;
    const std::string script = tree.Path("wwwroot") + "\\a.tst";
    EXPECT_EQ(ReportLine(b, "CMDLINE"), FixtureExe("cgi_env") + " " + script) << Why(r);
    EXPECT_EQ(ReportLine(b, "ARG1"), script);
    EXPECT_EQ(ReportLine(b, "CWD"), BinDir());  // the template's program folder
    EXPECT_EQ(ReportLine(b, "ENV:QUERY_STRING"), "x=1&y=%20");
    EXPECT_EQ(ReportLine(b, "ENV:query_string"), "<none>");
    EXPECT_EQ(ReportLine(b, "ENV:TOV_CGI_OWN"), "kept");
    EXPECT_EQ(ReportLine(b, "ENV:REQUEST_METHOD"), "GET");
    EXPECT_EQ(ReportLine(b, "ENV:PATH_INFO"), "");
    EXPECT_EQ(ReportLine(b, "ENV:SCRIPT_FILENAME"), script);
    EXPECT_EQ(ReportLine(b, "ENV:CONTENT_LENGTH"), "-1");
    EXPECT_EQ(ReportLine(b, "STDIN"), "EOF");
    // The start-up variables come from the process environment.
    EXPECT_EQ(ReportLine(b, "ENV:SERVER_PORT"), std::to_string(port));
    EXPECT_EQ(ReportLine(b, "ENV:SERVER_ADDR"), "127.0.0.1");
    EXPECT_EQ(ReportLine(b, "ENV:DOCUMENT_ROOT"), tree.Path("wwwroot"));
    EXPECT_EQ(ReportLine(b, "ENV:GATEWAY_INTERFACE"), "CGI/1.1");
    EXPECT_EQ(ReportLine(b, "ENV:SERVER_PROTOCOL"), "HTTP/1.1");
    EXPECT_EQ(ReportLine(b, "ENV:REDIRECT_STATUS"), "200");
    EXPECT_EQ(ReportLine(b, "ENV:SERVER_SOFTWARE"), "TovWebServer/1.3");
}

TEST_F(Cgi, PostBodyIsTheOnlyInput)
{
    tree.File("wwwroot\\a.tst", "script");
    Reply post = Send("POST", "/a.tst", "hello world");
    EXPECT_EQ(ReportLine(post.Body, "STDIN"), "68 65 6C 6C 6F 20 77 6F 72 6C 64 0A 0D EOF") << Why(post);
    EXPECT_EQ(ReportLine(post.Body, "ENV:CONTENT_LENGTH"), "11");
    EXPECT_EQ(ReportLine(post.Body, "ENV:REQUEST_METHOD"), "POST");

    // A GET with a body, and a POST with an empty body: nothing written.
    Reply get = Send("GET", "/a.tst", "abcde");
    EXPECT_EQ(ReportLine(get.Body, "STDIN"), "EOF") << Why(get);
    Reply empty = Send("POST", "/a.tst", "");
    EXPECT_EQ(ReportLine(empty.Body, "STDIN"), "EOF") << Why(empty);
}

TEST_F(Cgi, HeadLinesStatusContentTypeAndLocation)
{
    tree.File("wwwroot\\h.hd", "script");
    struct Case {
        std::string output;
        std::string statusLine;
        std::vector<std::string> names;  // header names in order
        std::string contentType, location, body;
    } cases[] = {
        {"Content-type: text/html\r\nX-Powered-By: demo\r\n\r\nhello",
         "HTTP/1.1 200 OK",
         {"Connection", "Content-Type", "Content-Length", "Cache-control", "Pragma",
          "Content-type", "X-Powered-By", "Server"},
         "text/html", "", "hello"},
        {"Status: 302 Found\r\nLocation: /login\r\n\r\n",
         "HTTP/1.1 302 Moved Temporarily",
         {"Connection", "Cache-control", "Pragma", "Status", "Location", "Server"},
         "", "/login", ""},
        {"Status:  404\r\n\r\nx", "HTTP/1.1 40 Unknown Response Code",
         {"Connection", "Content-Length", "Cache-control", "Pragma", "Status", "Server"},
         "", "", "x"},
        {"Status: +201\r\n\r\n", "HTTP/1.1 20 Unknown Response Code",
         {"Connection", "Cache-control", "Pragma", "Status", "Server"}, "", "", ""},
        {"X-Status: 404 Not Found\r\nContent-Type: text/plain\r\n\r\nnf",
         "HTTP/1.1 404 Not Found",
         {"Connection", "Content-Type", "Content-Length", "Cache-control", "Pragma", "X-Status",
          "Content-Type", "Server"},
         "text/plain", "", "nf"},
        // Location without Status: a redirect the browser follows.
        {"location: /x\r\nServer: other\r\n\r\n", "HTTP/1.1 302 Moved Temporarily",
         {"Connection", "Cache-control", "Pragma", "Location", "Server"}, "", "/x", ""},
        {"Location: /login\r\n\r\n", "HTTP/1.1 302 Moved Temporarily",
         {"Connection", "Cache-control", "Pragma", "Location", "Server"}, "", "/login", ""},
        {"Status: 200 OK\r\nLocation: /x\r\n\r\n", "HTTP/1.1 200 OK",
         {"Connection", "Cache-control", "Pragma", "Status", "Location", "Server"}, "", "/x", ""},
        // Lines ended with LF alone: the first blank line ends the head.
        {"Content-type: text/html\nX-Powered-By: demo\n\nhello\n", "HTTP/1.1 200 OK",
         {"Connection", "Content-Type", "Content-Length", "Cache-control", "Pragma",
          "Content-type", "X-Powered-By", "Server"},
         "text/html", "", "hello\n"},
        // Whichever blank line comes first; a visitor's CR LF CR LF behind it stays body.
        {"Content-Type: text/plain\n\nhi\r\n\r\nSet-Cookie: a=1\r\nLocation: /evil\r\n\r\n",
         "HTTP/1.1 200 OK",
         {"Connection", "Content-Type", "Content-Length", "Cache-control", "Pragma",
          "Content-Type", "Server"},
         "text/plain", "", "hi\r\n\r\nSet-Cookie: a=1\r\nLocation: /evil\r\n\r\n"},
        {"X-A: 1\r\n\r\nb\n\nX-B: 2\n\n", "HTTP/1.1 200 OK",
         {"Connection", "Content-Length", "Cache-control", "Pragma", "X-A", "Server"}, "", "",
         "b\n\nX-B: 2\n\n"},
        // A text-mode standard output: CR CR LF, and a blank line of CRs alone.
        {"Content-Type: text/plain\r\r\nX-A: 1\r\r\n\r\r\nbody\r\r\n", "HTTP/1.1 200 OK",
         {"Connection", "Content-Type", "Content-Length", "Cache-control", "Pragma",
          "Content-Type", "X-A", "Server"},
         "text/plain", "", "body\r\r\n"},
        // The server alone frames the answer.
        {"Content-Length: 3\r\nTransfer-Encoding: chunked\r\nconnection: keep-alive\r\n"
         "X-A: 1\r\n\r\n0123456789",
         "HTTP/1.1 200 OK",
         {"Connection", "Content-Length", "Cache-control", "Pragma", "X-A", "Server"}, "", "",
         "0123456789"},
        // No CR LF CR LF: all of it is the body, and no Content-Type at all.
        {"Content-Type: text/plain\nplain\n", "HTTP/1.1 200 OK",
         {"Connection", "Content-Length", "Cache-control", "Pragma", "Server"}, "", "",
         "Content-Type: text/plain\nplain\n"},
        // A lone CR or LF also ends a head line.
        {"A: 1\rB: 2\nStatus: 201\r\n\r\n", "HTTP/1.1 201 Created",
         {"Connection", "Cache-control", "Pragma", "A", "B", "Status", "Server"}, "", "", ""},
    };
    for (const Case &c : cases) {
        Reply r = Get("/h.hd?" + Hex(c.output));
        EXPECT_EQ(r.StatusLine, c.statusLine) << c.output << Why(r);
        EXPECT_EQ(r.Names(), c.names) << c.output << Why(r);
        EXPECT_EQ(r.Header("Connection"), "close") << c.output;
        if (r.Has("Content-Length")) {
            EXPECT_EQ(r.Header("Content-Length"), std::to_string(r.Body.size())) << c.output;
        }
        EXPECT_EQ(r.Header("Content-Type"), c.contentType) << c.output;
        EXPECT_EQ(r.Header("Location"), c.location) << c.output;
        EXPECT_EQ(r.Header("Server"), "tovwebserver/6.0") << c.output;
        EXPECT_EQ(r.Body, c.body) << c.output;
    }
}

// HEAD runs the script as GET does and sends the same head, its
// Content-Length included, without the body.
TEST_F(Cgi, HeadOfAScriptIsTheHeadOfGet)
{
    tree.File("wwwroot\\h.hd", "script");
    const std::string out = "Content-Type: text/plain\r\nX-A: 1\r\n\r\n" + std::string(3000, 'z');
    for (const std::string &target :
         {"/h.hd?" + Hex("Content-Type: text/plain\r\n\r\nhello"), "/h.hd?" + Hex(out)}) {
        Reply g = Get(target);
        Reply h = testhttp::Request(port, "HEAD", target);
        EXPECT_EQ(h.StatusLine, g.StatusLine) << Why(h);
        EXPECT_EQ(h.Names(), g.Names()) << Why(h);
        EXPECT_NE(g.Header("Content-Length"), "");
        EXPECT_EQ(h.Header("Content-Length"), g.Header("Content-Length")) << Why(h);
        EXPECT_EQ(h.Body, "") << h.Body.size() << " bytes";
    }
    // The length is that of the script's own body: it ran for HEAD too.
    EXPECT_EQ(testhttp::Request(port, "HEAD", "/h.hd?" + Hex(out)).Header("Content-Length"),
              "3000");
}

// HTTP_HOST is Host as sent when it carries a port, else Host and the port.
TEST_F(Cgi, HttpHostWithAndWithoutAPortInHost)
{
    tree.File("wwwroot\\a.tst", "script");
    const std::string p = std::to_string(port);
    struct Case {
        std::string host, httpHost;
    } cases[] = {
        {"127.0.0.1:" + p, "127.0.0.1:" + p},
        {"127.0.0.1:9601", "127.0.0.1:9601"},
        {"localhost", "localhost:" + p},
        {"[::1]", "[::1]:" + p},
    };
    for (const Case &c : cases) {
        Reply r = testhttp::ParseReply(testhttp::Exchange(
            port, "GET /a.tst HTTP/1.1\r\nHost: " + c.host + "\r\n\r\n"));
        EXPECT_EQ(ReportLine(r.Body, "ENV:HTTP_HOST"), c.httpHost) << c.host << Why(r);
        EXPECT_EQ(ReportLine(r.Body, "ENV:SERVER_NAME"), c.host) << c.host;
    }
}

// The 8.3 short name of a file in wwwroot\sub, with the checks that the
// system made one whose extension is cut.
std::string ShortNameOf(const std::string &full, const std::string &longName)
{
    std::wstring wide(full.begin(), full.end());
    wchar_t shortPath[MAX_PATH];
    EXPECT_NE(GetShortPathNameW(wide.c_str(), shortPath, MAX_PATH), 0u) << full;
    std::wstring sp = shortPath;
    std::string shortName(sp.begin() + sp.rfind(L'\\') + 1, sp.end());
    EXPECT_FALSE(SameText(shortName, longName)) << "no short name for " << full;
    return shortName;
}

// A file reached through its 8.3 short name is judged by its long name: a
// script whose short extension is no row's runs, its text is never sent,
// and a file whose short extension is a script's is no script.
TEST_F(Cgi, FileReachedByItsShortNameIsJudgedByItsLongName)
{
    auto snap = std::make_shared<TSettingsSnapshot>(*TakeSettingsSnapshot());
    snap->ScriptExts.push_back({".phtml", FixtureExe("cgi_env") + " %s"});
    SwapSettingsSnapshot(snap);
    tree.File("wwwroot\\sub\\t.phtml", "<?php the source ?>");
    tree.File("wwwroot\\sub\\notes.tstfile", "plain notes");
    const std::string full = tree.Path("wwwroot\\sub\\t.phtml");
    const std::string shortName = ShortNameOf(full, "t.phtml");
    ASSERT_EQ(shortName.find(".phtml"), std::string::npos) << shortName;
    const std::string notes = ShortNameOf(tree.Path("wwwroot\\sub\\notes.tstfile"), "notes.tstfile");
    ASSERT_TRUE(SameText(notes.substr(notes.size() - 4), ".TST")) << notes;

    // The path as the handler gives it ("/" or "\\" between folders).
    auto same = [&full](std::string path) {
        for (char &ch : path)
            if (ch == '/')
                ch = '\\';
        return SameText(path, full);
    };
    for (const std::string &target : {"/sub/" + shortName, std::string("/sub/t.phtml")}) {
        Reply r = Get(target);
        EXPECT_EQ(r.Status, 200) << target << Why(r);
        EXPECT_EQ(r.Body.find("the source"), std::string::npos) << target << Why(r);
        EXPECT_EQ(r.Header("Content-Type"), "text/plain") << target;
        EXPECT_TRUE(same(ReportLine(r.Body, "ARG1"))) << target << Why(r);
        EXPECT_TRUE(same(ReportLine(r.Body, "ENV:SCRIPT_FILENAME"))) << target;
    }
    // (By its long name the path is cut after ".tst", as page.aspx is: 404.)
    Reply r = Get("/sub/" + notes);
    EXPECT_EQ(r.Status, 200) << Why(r);
    EXPECT_EQ(r.Body, "plain notes") << Why(r);
    EXPECT_EQ(r.Header("Content-Type"), "application/octet-stream");
}

TEST_F(Cgi, StatusWithoutADecimalNumberIs500WithTheHeadStillSent)
{
    tree.File("wwwroot\\h.hd", "script");
    // The three characters behind "Status:" and one more; hex is no number.
    struct Case {
        const char *head, *code;
    } cases[] = {
        {"Status:404", "04\r"}, {"Status: $19", "$19"}, {"Status: 0x1", "0x1"},
        {"Status: 1e2", "1e2"},  {"Status: - 4", "- 4"}, {"Status:  1a", " 1a"},
        {"Status: 4 0", "4 0"},
    };
    for (const Case &c : cases) {
        Reply r = Get("/h.hd?" + Hex(std::string(c.head) + "\r\nX-A: 1\r\n\r\nbody"));
        EXPECT_EQ(r.StatusLine, "HTTP/1.1 500 Internal Server Error") << c.head << Why(r);
        EXPECT_EQ(r.Body, std::string("'") + c.code + "' is not a valid integer value") << c.head;
        EXPECT_EQ(r.Header("X-A"), "1") << c.head;
    }
}

TEST_F(Cgi, NoOutputLeavesTheAnswerAsTheHandlerMadeIt)
{
    tree.File("wwwroot\\n.nil", "script");
    Reply r = Get("/n.nil");
    EXPECT_EQ(r.StatusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(r.Header("Content-Type"), "text/html");
    EXPECT_FALSE(r.Has("Content-Length"));
    EXPECT_EQ(r.Body, "");
}

TEST_F(Cgi, ProgramsRunThemselvesInTheirOwnFolder)
{
    CopyFixture("cgi_env", "wwwroot\\bin\\e.exe");
    CopyFixture("cgi_env", "wwwroot\\bin\\e.cgi");
    Reply r = Get("/bin/e.exe?q=1");
    EXPECT_EQ(ReportLine(r.Body, "MODULE"), tree.Path("wwwroot\\bin\\e.exe"));
    EXPECT_EQ(ReportLine(r.Body, "CWD"), tree.Path("wwwroot\\bin"));
    EXPECT_EQ(ReportLine(r.Body, "ENV:QUERY_STRING"), "q=1");
    EXPECT_EQ(ReportLine(Get("/bin/e.cgi").Body, "MODULE"), tree.Path("wwwroot\\bin\\e.cgi"));

    // Without an extension, and with a tool.exe beside it that must not run instead.
    CopyFixture("cgi_head", "wwwroot\\tool");
    CopyFixture("cgi_env", "wwwroot\\tool.exe");
    Reply t = Get("/tool?" + Hex("just text"));
    EXPECT_EQ(t.StatusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(t.Body, "just text");
    EXPECT_FALSE(t.Has("Content-Type"));
}

TEST_F(Cgi, PathWithABlankRunsExactlyTheResolvedFile)
{
    // Unquoted, "...\my prog.exe" would start "...\my.exe".
    CopyFixture("cgi_env", "wwwroot\\my prog.exe");
    CopyFixture("cgi_head", "wwwroot\\my.exe");
    Reply r = Get("/my%20prog.exe");
    EXPECT_EQ(ReportLine(r.Body, "MODULE"), tree.Path("wwwroot\\my prog.exe")) << r.Raw;
    EXPECT_EQ(r.Body.find("hello"), std::string::npos);

    // A script path with a blank reaches the interpreter as one argument.
    tree.File("wwwroot\\a b.tst", "script");
    tree.File("wwwroot\\a", "not the script");
    Reply s = Get("/a%20b.tst");
    EXPECT_EQ(ReportLine(s.Body, "ARG1"), tree.Path("wwwroot\\a b.tst")) << s.Raw;
    EXPECT_EQ(ReportLine(s.Body, "ARG2"), "<none>");
}

TEST_F(Cgi, TemplateWithQuotedAndPlainArguments)
{
    tree.File("wwwroot\\x.q", "script");
    tree.File("wwwroot\\x y.q", "script");
    const std::string p = tree.Path("wwwroot\\x.q"), pb = tree.Path("wwwroot\\x y.q");
    Reply r = Get("/x.q");
    EXPECT_EQ(ReportLine(r.Body, "CMDLINE"), FixtureExe("cgi_env") + " \"" + p + "\" " + p);
    Reply b = Get("/x%20y.q");
    EXPECT_EQ(ReportLine(b.Body, "CMDLINE"), FixtureExe("cgi_env") + " \"" + pb + "\" \"" + pb + "\"");
    EXPECT_EQ(ReportLine(b.Body, "ARG1"), pb);
    EXPECT_EQ(ReportLine(b.Body, "ARG2"), pb);

    // "%%" is one "%"; an argument index picks the path as well.
    tree.File("wwwroot\\x.pp", "script");
    Reply pp = Get("/x.pp");
    EXPECT_EQ(ReportLine(pp.Body, "CMDLINE"), FixtureExe("cgi_env") + " 100% " + tree.Path("wwwroot\\x.pp"));
}

TEST_F(Cgi, BadTemplateIs500BeforeAnyChildStarts)
{
    struct Case {
        const char *file, *message;
    } cases[] = {
        {"x.three", "No argument for format '"},
        {"x.pct", "Format '"},
        {"x.dec", "Format '"},
    };
    for (const Case &c : cases) {
        tree.File(std::string("wwwroot\\") + c.file, "script");
        Reply r = Get(std::string("/") + c.file);
        EXPECT_EQ(r.Status, 500) << c.file;
        EXPECT_EQ(r.Body.rfind(c.message, 0), 0u) << c.file << ": " << r.Body;
        EXPECT_EQ(GetFileAttributesA(tree.Path("marker").c_str()), INVALID_FILE_ATTRIBUTES)
            << c.file << " started a child";
    }
}

TEST_F(Cgi, BatchFileThroughCmd)
{
    const std::string bat = "@echo Content-Type: text/plain\r\n@echo.\r\n@echo bat %QUERY_STRING%\r\n";
    tree.File("wwwroot\\hello.bat", bat);
    tree.File("wwwroot\\two words.bat", bat);
    for (const char *url : {"/hello.bat?k=v", "/two%20words.bat?k=v"}) {
        Reply r = Get(url);
        EXPECT_EQ(r.Status, 200) << url << r.Raw;
        EXPECT_EQ(r.Header("Content-Type"), "text/plain") << url;
        EXPECT_EQ(r.Body, "bat k=v\r\n") << url;
    }
}

// FNV-1a of bytes, as cgi_digest reports it.
std::string Fnv(const std::string &bytes)
{
    uint64_t hash = 1469598103934665603ULL;
    for (unsigned char c : bytes)
        hash = (hash ^ c) * 1099511628211ULL;
    char text[17];
    snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

TEST_F(Cgi, BodyOverTheMemoryBoundReachesTheChildWholeThroughATemporaryFile)
{
    tree.File("wwwroot\\a.dig", "script");
    // Notes where each request kept its body while the handler runs.
    std::mutex m;
    std::vector<std::string> files;
    std::vector<bool> inMemory;
    frm->idhtpsrvr1.OnCommandGet = [&](http::Server &sender, http::Context &context,
                                       http::Request &request, http::Response &response) {
        {
            std::lock_guard<std::mutex> lk(m);
            files.push_back(request.BodyFile ? request.BodyFile->FileName() : "");
            inMemory.push_back(!request.Body.empty());
            if (request.BodyFile) {
                EXPECT_NE(GetFileAttributesA(request.BodyFile->FileName().c_str()),
                          INVALID_FILE_ATTRIBUTES);
            }
        }
        frm->idhtpsrvr1CommandGet(sender, context, request, response);
    };
    std::string body;
    for (int i = 0; body.size() < 3 * 1024 * 1024 + 7; ++i)
        body += static_cast<char>((i * 7919) >> 3);
    for (const std::string &b : {body, body.substr(0, 1024 * 1024)}) {
        Reply r = Send("POST", "/a.dig", b);
        ASSERT_EQ(r.Status, 200) << r.Raw.substr(0, 200);
        // The body, then 0A 0D, byte for byte.
        EXPECT_EQ(ReportLine(r.Body, "SIZE"), std::to_string(b.size() + 2));
        EXPECT_EQ(ReportLine(r.Body, "FNV"), Fnv(b + "\x0A\x0D"));
    }
    ASSERT_EQ(files.size(), 2u);
    EXPECT_NE(files[0], "");  // over 1 MiB: in a file, not in memory
    EXPECT_FALSE(inMemory[0]);
    EXPECT_EQ(files[1], "");  // exactly 1 MiB: in memory
    EXPECT_TRUE(inMemory[1]);
    // The file is gone once the request has ended.
    EXPECT_EQ(GetFileAttributesA(files[0].c_str()), INVALID_FILE_ATTRIBUTES) << files[0];
}

TEST_F(Cgi, ConcurrentRequestsEachSeeOnlyTheirOwnVariables)
{
    tree.File("wwwroot\\a.tst", "script");
    const int n = 8;
    std::vector<std::string> seen(n);
    std::vector<std::thread> clients;
    for (int i = 0; i < n; i++)
        clients.emplace_back([&, i] {
            seen[i] = ReportLine(Get("/a.tst?client=" + std::to_string(i)).Body, "ENV:QUERY_STRING");
        });
    for (auto &t : clients)
        t.join();
    for (int i = 0; i < n; i++)
        EXPECT_EQ(seen[i], "client=" + std::to_string(i));
    // No request variable ever reaches the server's own environment.
    for (const char *name : {"QUERY_STRING", "REQUEST_METHOD", "SCRIPT_FILENAME", "REMOTE_ADDR"})
        EXPECT_EQ(GetEnvironmentVariableA(name, nullptr, 0), 0u) << name;
}

// A stop that had to end a script which never ends leaves nothing behind
// that ends the scripts of the next start: they run and answer as before.
TEST_F(Cgi, StartAfterAStopThatEndedAHangingScriptRunsScriptsAgain)
{
    tree.File("wwwroot\\x.hang", "script");
    tree.File("wwwroot\\a.tst", "script");
    const std::string pidFile = tree.Path("wwwroot\\x.hang.pid");
    std::string hung;
    std::thread client([&] { hung = testhttp::Exchange(port, "GET /x.hang HTTP/1.1\r\n\r\n"); });
    struct Join {
        std::thread &t;
        ~Join()
        {
            if (t.joinable())
                t.join();
        }
    } join{client};
    ASSERT_TRUE(WaitFor([&] { return HostFileExists(pidFile); }, 60000)) << "the script did not start";
    frm->StopServer();  // the grace, then the script's tree is ended
    client.join();
    Reply cut = testhttp::ParseReply(hung);
    EXPECT_TRUE(hung.empty() || cut.Status == 503) << hung;

    frm->idhtpsrvr1.SetActive(true);  // the same port again
    for (int i = 0; i < 2; i++) {
        Reply r = Get("/a.tst?again=" + std::to_string(i));
        EXPECT_EQ(r.Status, 200) << Why(r);
        EXPECT_EQ(ReportLine(r.Body, "ENV:QUERY_STRING"), "again=" + std::to_string(i)) << Why(r);
    }
}

}  // namespace
