// The values of a request's CGI variables as the child finds them in its
// environment, and which files run as programs, over real sockets.
#include "webserver/http_server_fixture.h"
#include "support/TestPaths.h"
#include "support/TestText.h"

#include <map>

namespace {

using testhttp::Reply;

class CgiValues : public ServerFixture {
protected:
    void SetUp() override
    {
        ServerFixture::SetUp();
        frm->WriteStartupCgiVariables();
        auto snap = std::make_shared<TSettingsSnapshot>(TSettingsSnapshot::Defaults());
        snap->ScriptExts.push_back({".tst", FixtureExe("cgi_env") + " %s"});
        SwapSettingsSnapshot(snap);
        tree.File("wwwroot\\v\\a.tst", "script");
    }
    void TearDown() override
    {
        SwapSettingsSnapshot(std::make_shared<TSettingsSnapshot>(TSettingsSnapshot::Defaults()));
        ServerFixture::TearDown();
    }

    // One exchange from the given local address of the loopback network.
    std::string ExchangeFrom(const char *localIP, const std::string &raw)
    {
        testhttp::InitWinsock();
        SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, localIP, &local.sin_addr);
        if (bind(s, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
            closesocket(s);
            return "<cannot bind " + std::string(localIP) + ">";
        }
        if (!testhttp::ConnectTo(s, port)) {
            closesocket(s);
            return "<no connection from " + std::string(localIP) + ">";
        }
        testhttp::SendAll(s, raw);
        std::string out = testhttp::ReadToEnd(s, 60000).Data;
        closesocket(s);
        return out;
    }
};

// Every request variable holds the value of its own header (distinct values,
// so a swap or a value taken from another header shows), with header names in
// any case, the first of two lines of one name, values trimmed, and an absent
// header as an empty value.
TEST_F(CgiValues, EveryVariableHoldsWhatItsRequestSent)
{
    // The document root, then the request path with its "/" as it came.
    const std::string script = tree.Path("wwwroot") + "/v/a.tst";
    const std::string p = std::to_string(port);
    struct Case {
        const char *from;  // the client's address
        std::string raw;
        std::map<std::string, std::string> want;
    } cases[] = {
        {"127.0.0.1",
         "POST /v/a.tst/more/info?q=1&r=%41 HTTP/1.1\r\n"
         "Host: values.example:81\r\n"
         "Cookie: c=cookie-value\r\n"
         "Referer: http://referer.example/page\r\n"
         "User-Agent: agent-value/1.0\r\n"
         "Connection: connection-value\r\n"
         "Accept-Encoding: encoding-value\r\n"
         "Accept-Language: language-value\r\n"
         "Accept: accept-value/any\r\n"
         "Content-Type: type-value/form\r\n"
         "Content-Length: 5\r\n"
         "\r\nhello",
         {{"SCRIPT_NAME", "/v/a.tst/more/info"},
          {"PATH_INFO", "/more/info"},
          {"QUERY_STRING", "q=1&r=%41"},
          {"HTTP_HOST", "values.example:81"},  // Host carries its port
          {"SERVER_NAME", "values.example:81"},
          {"HTTP_COOKIE", "c=cookie-value"},
          {"HTTP_REFERER", "http://referer.example/page"},
          {"AUTH_TYPE", "BASIC"},
          {"REMOTE_ADDR", "127.0.0.1"},
          {"HTTP_USER_AGENT", "agent-value/1.0"},
          {"HTTP_CONNECTION", "connection-value"},
          {"HTTP_ACCEPT_ENCODING", "encoding-value"},
          {"HTTP_ACCEPT_LANGUAGE", "language-value"},
          {"HTTP_ACCEPT", "accept-value/any"},
          {"REQUEST_METHOD", "POST"},
          {"CONTENT_TYPE", "type-value/form"},
          {"CONTENT_LENGTH", "5"},
          {"PATH_TRANSLATED", script},
          {"SCRIPT_FILENAME", script}}},
        {"127.0.0.2",
         "get /v/a.tst HTTP/1.1\r\n"
         "host:   other.example   \r\n"
         "ACCEPT-LANGUAGE: first-language\r\n"
         "accept-encoding: second-encoding\r\n"
         "Accept-Language: not-this-one\r\n"
         "user-agent: \t agent two \r\n"
         "accept: */*\r\n"
         "cookie: k=v; other=w\r\n"
         "\r\n",
         {{"SCRIPT_NAME", "/v/a.tst"},
          {"PATH_INFO", ""},
          {"QUERY_STRING", ""},
          {"HTTP_HOST", "other.example:" + p},
          {"SERVER_NAME", "other.example"},
          {"HTTP_COOKIE", "k=v; other=w"},
          {"HTTP_REFERER", ""},
          {"AUTH_TYPE", "BASIC"},
          {"REMOTE_ADDR", "127.0.0.2"},
          {"HTTP_USER_AGENT", "agent two"},
          {"HTTP_CONNECTION", ""},
          {"HTTP_ACCEPT_ENCODING", "second-encoding"},
          {"HTTP_ACCEPT_LANGUAGE", "first-language"},
          {"HTTP_ACCEPT", "*/*"},
          {"REQUEST_METHOD", "GET"},
          {"CONTENT_TYPE", ""},
          {"CONTENT_LENGTH", "-1"},
          {"PATH_TRANSLATED", script},
          {"SCRIPT_FILENAME", script}}},
    };
    for (const Case &c : cases) {
        Reply r = testhttp::ParseReply(ExchangeFrom(c.from, c.raw));
        ASSERT_EQ(r.Status, 200) << c.from << "\n" << r.Raw;
        for (const auto &v : c.want)
            EXPECT_EQ(ReportLine(r.Body, "ENV:" + v.first), v.second) << c.from << " " << v.first;
    }
}

class CgiPrograms : public ServerFixture {
protected:
    void CopyFixture(const std::string &name, const std::string &rel)
    {
        tree.Dir(rel.substr(0, rel.rfind('\\')));
        ASSERT_TRUE(CopyFileA(FixtureExe(name).c_str(), tree.Path(rel).c_str(), FALSE)) << rel;
    }
};

// ".exe" and ".cgi" in any case run as programs; a file that was sent instead
// would arrive as its own bytes ("MZ...") with the type of its extension.
TEST_F(CgiPrograms, ExeAndCgiInAnyCaseRunThemselves)
{
    for (const char *name : {"X.CGI", "b.Cgi", "y.cGI", "Z.EXE", "w.ExE"}) {
        const std::string rel = std::string("wwwroot\\run\\") + name;
        CopyFixture("cgi_env", rel);
        Reply r = Get(std::string("/run/") + name + "?who=" + name);
        EXPECT_EQ(r.Status, 200) << name;
        EXPECT_EQ(r.Body.substr(0, 2) == "MZ", false) << name << " was sent as a file";
        EXPECT_EQ(r.Header("Content-Type"), "text/plain") << name;
        EXPECT_EQ(ReportLine(r.Body, "MODULE"), tree.Path(rel)) << name;
        EXPECT_EQ(ReportLine(r.Body, "ENV:QUERY_STRING"), std::string("who=") + name) << name;
    }
}

}  // namespace
