// The HTTP server component on its own: parsing, body reading, the response
// layout, bad input, threads and deactivation, over real sockets.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "http/HttpServer.h"
#include "http/http_client_helpers.h"

namespace {

using testhttp::Reply;

// Echoes what the handler received: method, path, query, body, peer.
class Component : public ::testing::Test {
protected:
    void Start(http::CommandGetEvent handler = nullptr)
    {
        server.Bindings[0] = {"127.0.0.1", 0};
        server.OnCommandGet = handler ? handler : [](http::Server &, http::Context &ctx,
                                                     http::Request &req, http::Response &resp) {
            resp.ContentText = req.Method + "|" + req.Path + "|" + req.Query + "|" + req.Body +
                               "|" + req.RemoteIP() + "|" + ctx.PeerIP() + "|" +
                               std::to_string(req.ContentLength) + "|" + req.AuthUsername + ":" +
                               req.AuthPassword;
        };
        server.SetActive(true);
        port = server.Bindings[0].Port;
    }
    std::string Echo(const std::string &raw, bool closeSend = false)
    {
        return testhttp::ParseReply(testhttp::Exchange(port, raw, closeSend)).Body;
    }

    http::Server server;
    int port = 0;
};

TEST_F(Component, TargetPathAndQuery)
{
    Start();
    EXPECT_EQ(Echo("GET /a%20b+c/d=%41+?x=%41+&y HTTP/1.1\r\n\r\n"),
              "GET|/a b c/d=%41+|x=%41+&y||127.0.0.1|127.0.0.1|-1|:");
    EXPECT_EQ(Echo("GET /a\\b%5Cc%zz%4 HTTP/1.1\r\n\r\n"), "GET|/a/b\\c%zz%4|||127.0.0.1|127.0.0.1|-1|:");
    EXPECT_EQ(Echo("GET http://example.org/p?q HTTP/1.1\r\n\r\n"),
              "GET|/p|q||127.0.0.1|127.0.0.1|-1|:");
    EXPECT_EQ(Echo("head /x HTTP/1.0\nHost: h\n\n"), "HEAD|/x|||127.0.0.1|127.0.0.1|-1|:");
    EXPECT_EQ(Echo("GET / HTTP/1.1\r\nAuthorization: Basic dXNlcjpwYTpzcw==\r\n\r\n"),
              "GET|/|||127.0.0.1|127.0.0.1|-1|user:pa:ss");
}

TEST_F(Component, Bodies)
{
    Start();
    EXPECT_EQ(Echo("POST /p HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello, and more"),
              "POST|/p||hello|127.0.0.1|127.0.0.1|5|:");
    EXPECT_EQ(Echo("POST /p HTTP/1.1\r\nContent-Length: 0\r\n\r\n"),
              "POST|/p|||127.0.0.1|127.0.0.1|0|:");
    // Without Content-Length a POST body runs until the client closes its side.
    EXPECT_EQ(Echo("POST /p HTTP/1.1\r\n\r\nall of this\r\nand this", true),
              "POST|/p||all of this\r\nand this|127.0.0.1|127.0.0.1|-1|:");
    EXPECT_EQ(Echo("GET /g HTTP/1.1\r\n\r\nignored", true), "GET|/g|||127.0.0.1|127.0.0.1|-1|:");
    // A Content-Length that is no number counts as none.
    EXPECT_EQ(Echo("GET /n HTTP/1.1\r\nContent-Length: abc\r\n\r\n"),
              "GET|/n|||127.0.0.1|127.0.0.1|-1|:");
    EXPECT_EQ(Echo("POST /n HTTP/1.1\r\nContent-Length: -3\r\n\r\nuntil close", true),
              "POST|/n||until close|127.0.0.1|127.0.0.1|-1|:");

    // A body sent in pieces, larger than one receive.
    std::string body(300000, 'b');
    SOCKET s = testhttp::Connect(port);
    testhttp::SendAll(s, "POST /big HTTP/1.1\r\nContent-Length: 300000\r\n\r\n");
    Sleep(50);
    testhttp::SendAll(s, body);
    Reply r = testhttp::ParseReply(testhttp::ReadAll(s));
    closesocket(s);
    EXPECT_EQ(r.Body, "POST|/big||" + body + "|127.0.0.1|127.0.0.1|300000|:");
}

TEST_F(Component, ResponseLayoutWithExtraLines)
{
    Start([](http::Server &, http::Context &, http::Request &, http::Response &resp) {
        resp.CacheControl = "no-cache";
        resp.Pragma = "no-cache";
        resp.Server = "tovwebserver/6.0";
        resp.CustomHeaders = {"Content-type: text/html", "X-Powered-By: demo"};
        resp.ContentText = "hello";
    });
    EXPECT_EQ(testhttp::Exchange(port, "GET / HTTP/1.1\r\n\r\n"),
              "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/html\r\n"
              "Content-Length: 5\r\nCache-control: no-cache\r\nPragma: no-cache\r\n"
              "Content-type: text/html\r\nX-Powered-By: demo\r\nServer: tovwebserver/6.0\r\n"
              "\r\nhello");
}

TEST_F(Component, ExtraLinesOfTheComponentsOwnNamesTakeItsValue)
{
    http::Response resp;
    resp.ResponseNo = 302;
    resp.ContentType.clear();
    resp.Server = "tovwebserver/6.0";
    resp.Location = "/login";
    resp.CustomHeaders = {"Status: 302 Found", "location: /old", "X: 1", "SERVER: other",
                          "Server: second", "", "Set-Cookie: a=b"};
    EXPECT_EQ(http::BuildResponseHead(resp, -1),
              "HTTP/1.1 302 Moved Temporarily\r\nConnection: close\r\nStatus: 302 Found\r\n"
              "Location: /login\r\nX: 1\r\nServer: tovwebserver/6.0\r\nServer: second\r\n"
              "Set-Cookie: a=b\r\n\r\n");
}

TEST_F(Component, ReasonPhrases)
{
    struct Case {
        int code;
        const char *phrase;
    } cases[] = {{200, "OK"},         {302, "Moved Temporarily"},    {304, "Not Modified"},
                 {404, "Not Found"},  {500, "Internal Server Error"}, {40, "Unknown Response Code"},
                 {-5, "Unknown Response Code"}};
    for (const Case &c : cases)
        EXPECT_EQ(http::ReasonPhrase(c.code), c.phrase) << c.code;
}

TEST_F(Component, ExceptionBecomes500WithItsMessage)
{
    Start([](http::Server &, http::Context &, http::Request &, http::Response &resp) {
        resp.CacheControl = "kept";
        resp.ContentText = "partial";
        throw std::runtime_error("'x' is not a valid integer value");
    });
    Reply r = testhttp::ParseReply(testhttp::Exchange(port, "GET / HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(r.StatusLine, "HTTP/1.1 500 Internal Server Error");
    EXPECT_EQ(r.Body, "'x' is not a valid integer value");
    EXPECT_EQ(r.Header("Cache-control"), "kept");
    EXPECT_EQ(r.Header("Content-Type"), "text/html");
}

TEST_F(Component, DefaultsBeforeTheHandler)
{
    Start([](http::Server &, http::Context &, http::Request &, http::Response &) {});
    EXPECT_EQ(testhttp::Exchange(port, "GET / HTTP/1.1\r\n\r\n"),
              "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/html\r\n\r\n");
}

TEST_F(Component, BadRequestsGet400AndAreClosed)
{
    std::atomic<int> calls{0};
    Start([&calls](http::Server &, http::Context &, http::Request &, http::Response &) { ++calls; });
    const std::string longLine(16 * 1024 + 1, 'a');
    std::string bigHead = "GET / HTTP/1.1\r\n";
    while (bigHead.size() <= 64 * 1024)
        bigHead += "X-Fill: " + std::string(1000, 'f') + "\r\n";
    const std::string cases[] = {
        "GARBAGE\r\n\r\n",
        "GET /\r\n\r\n",
        "GET / FTP/1.0\r\n\r\n",
        "GET /a b HTTP/1.1\r\n\r\n",
        "G(T / HTTP/1.1\r\n\r\n",
        "GET / HTTP/1.1\r\nNo colon here\r\n\r\n",
        "GET / HTTP/1.1\r\n: empty name\r\n\r\n",
        std::string("GET / HTTP/1.1\r\nX-Nul: a") + '\0' + "b\r\n\r\n",
        std::string("GET /a") + '\0' + " HTTP/1.1\r\n\r\n",
        "GET /\x01 HTTP/1.1\r\n\r\n",
        "GET / HTTP/1.1\r\nX-Long: " + longLine + "\r\n\r\n",
        "GET / HTTP/1.1\r\nX-Long: " + longLine,  // too long before its end arrives
        bigHead + "\r\n",
        bigHead,
        "\r\n\r\n",
    };
    for (const std::string &c : cases) {
        Reply r = testhttp::ParseReply(testhttp::Exchange(port, c));
        EXPECT_EQ(r.StatusLine, "HTTP/1.1 400 Bad Request") << c.substr(0, 40);
        EXPECT_EQ(r.Header("Connection"), "close");
    }
    EXPECT_EQ(calls.load(), 0);
    // A header line just inside the limit is fine.
    std::string okLine = "GET / HTTP/1.1\r\nX-Ok: " + std::string(16 * 1024 - 6, 'o') + "\r\n\r\n";
    EXPECT_EQ(testhttp::ParseReply(testhttp::Exchange(port, okLine)).Status, 200);
    EXPECT_EQ(calls.load(), 1);
}

TEST_F(Component, SlowClientsAreDroppedAndHoldNothing)
{
    server.HeadTimeout = 700;
    server.MinThreads = 1;
    Start();
    std::vector<SOCKET> idle;
    for (int i = 0; i < 4; ++i) {
        idle.push_back(testhttp::Connect(port));
        testhttp::SendAll(idle.back(), "GET / HTTP/1.1\r\nHost: slow\r\n");
    }
    // Others are served meanwhile.
    EXPECT_EQ(Echo("GET /other HTTP/1.1\r\n\r\n").substr(0, 10), "GET|/other");
    // The idle ones are closed without an answer.
    for (SOCKET s : idle) {
        EXPECT_EQ(testhttp::ReadAll(s), "");
        closesocket(s);
    }
    // A client dribbling its head byte by byte past the limit is dropped too.
    SOCKET s = testhttp::Connect(port);
    bool dropped = false;
    for (int i = 0; i < 40 && !dropped; ++i) {
        dropped = send(s, "X", 1, 0) <= 0;
        Sleep(50);
    }
    shutdown(s, SD_SEND);
    EXPECT_EQ(testhttp::ReadAll(s).find("200 OK"), std::string::npos);
    closesocket(s);
}

TEST_F(Component, ConnectionsRunOnThreadsOfTheirOwn)
{
    server.MinThreads = 1;
    std::mutex m;
    std::condition_variable cv;
    int inside = 0;
    const int n = 12;
    Start([&](http::Server &, http::Context &, http::Request &, http::Response &resp) {
        std::unique_lock<std::mutex> lk(m);
        ++inside;
        cv.notify_all();
        bool all = cv.wait_for(lk, std::chrono::seconds(20), [&] { return inside >= n; });
        resp.ContentText = all ? "together" : "alone";
    });
    std::vector<std::thread> clients;
    std::vector<std::string> bodies(n);
    for (int i = 0; i < n; ++i)
        clients.emplace_back([&, i] { bodies[i] = Echo("GET / HTTP/1.1\r\n\r\n"); });
    for (auto &t : clients)
        t.join();
    for (const std::string &b : bodies)
        EXPECT_EQ(b, "together");
}

TEST_F(Component, ManyShortConnections)
{
    Start([](http::Server &, http::Context &, http::Request &, http::Response &resp) {
        resp.ContentText = std::string(4096, 'x');
    });
    std::atomic<int> good{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 16; ++c)
        clients.emplace_back([&] {
            for (int i = 0; i < 75; ++i) {
                Reply r = testhttp::ParseReply(testhttp::Exchange(port, "GET / HTTP/1.1\r\n\r\n"));
                if (r.Status == 200 && r.Body.size() == 4096)
                    ++good;
            }
        });
    for (auto &t : clients)
        t.join();
    EXPECT_EQ(good.load(), 16 * 75);
}

TEST_F(Component, DeactivationCutsIdleClientsAndWaitsForRequests)
{
    std::atomic<bool> inHandler{false};
    Start([&](http::Server &, http::Context &, http::Request &, http::Response &resp) {
        inHandler = true;
        Sleep(500);
        resp.ContentText = "finished";
    });
    SOCKET idle = testhttp::Connect(port);
    testhttp::SendAll(idle, "GET / HTTP/1.1\r\n");
    std::string answer;
    std::thread busy([&] { answer = Echo("GET /busy HTTP/1.1\r\n\r\n"); });
    while (!inHandler)
        Sleep(5);
    auto t0 = std::chrono::steady_clock::now();
    server.SetActive(false);
    auto took = std::chrono::steady_clock::now() - t0;
    busy.join();
    EXPECT_FALSE(server.Active());
    EXPECT_EQ(answer, "finished");  // the running request ended first
    EXPECT_EQ(testhttp::ReadAll(idle), "");
    closesocket(idle);
    // Not held for the 30 s head time of the idle client.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(took).count(), 20);
    EXPECT_EQ(testhttp::Connect(port), INVALID_SOCKET);

    // It can be activated again on the same port.
    server.SetActive(true);
    EXPECT_EQ(Echo("GET /again HTTP/1.1\r\n\r\n"), "finished");
}

TEST_F(Component, DeactivationEndsAnAnswerTheClientNeverReads)
{
    Start([](http::Server &, http::Context &, http::Request &, http::Response &resp) {
        resp.ContentText.assign(64 * 1024 * 1024, 'z');
    });
    SOCKET s = testhttp::Connect(port);
    int small = 4096;
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char *>(&small), sizeof small);
    testhttp::SendAll(s, "GET / HTTP/1.1\r\n\r\n");
    Sleep(500);  // the answer is stuck in send()
    auto t0 = std::chrono::steady_clock::now();
    server.SetActive(false);
    auto took = std::chrono::steady_clock::now() - t0;
    closesocket(s);
    EXPECT_FALSE(server.Active());
    EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(took).count(), 30);
}

TEST_F(Component, PortInUseFailsActivation)
{
    Start();
    http::Server other;
    other.Bindings[0] = {"127.0.0.1", port};
    EXPECT_THROW(other.SetActive(true), std::runtime_error);
    EXPECT_FALSE(other.Active());
}

TEST(HttpMessage, DatesOfTheAnswers)
{
    // 5 March 2014 10:20:30 local time.
    TDateTime t = EncodeDateTime(2014, 3, 5, 10, 20, 30, 0);
    std::string text = http::FormatHttpDate(t);
    EXPECT_EQ(text.substr(0, 25), "Wed, 5 Mar 2014 10:20:30 ");
    int off = http::LocalUtcOffsetMinutes();
    char zone[8];
    snprintf(zone, sizeof zone, "%c%02d%02d", off < 0 ? '-' : '+', abs(off) / 60, abs(off) % 60);
    EXPECT_EQ(text.substr(25), zone);
    EXPECT_EQ(http::FormatHttpDate(EncodeDateTime(2026, 12, 13, 0, 0, 0, 0)).substr(0, 24),
              "Sun, 13 Dec 2026 00:00:0");

    TDateTime parsed;
    for (const char *form : {"Wed, 05 Mar 2014 02:20:30 GMT", "Wednesday, 05-Mar-14 02:20:30 GMT",
                             "Wed Mar  5 02:20:30 2014"}) {
        ASSERT_TRUE(http::ParseGmtDate(form, parsed)) << form;
        EXPECT_NEAR(parsed, EncodeDateTime(2014, 3, 5, 2, 20, 30, 0) + off / 1440.0, 1e-6) << form;
    }
    EXPECT_FALSE(http::ParseGmtDate("not a date", parsed));
}

}  // namespace
