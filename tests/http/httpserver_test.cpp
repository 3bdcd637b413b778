// The HTTP server component on its own: parsing, body reading, the response
// layout, bad input, threads and deactivation, over real sockets.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <algorithm>
#include <cstring>
#include <thread>

#include "http/HttpServer.h"
#include "http/http_client_helpers.h"

using testhttp::ProcessThreads;


namespace {

using testhttp::Reply;

// Echoes what the handler received: method, path, query, body, peer.
class Component : public ::testing::Test {
protected:
    // Port 0 lets the system choose a free port; the test reads the chosen port back from the
    // binding after SetActive, so the binding must be set before activation and read only after
    // it.
    void Start(http::CommandGetEvent handler = nullptr)
    {
        server.Bindings[0] = {"127.0.0.1", 0};
        // The default handler echoes eight fields split by '|': method, path, query, body, both
        // peer addresses, the content length, then user name and password joined by ':'. A request
        // with no Content-Length line shows -1 as its length and a lone ':' when it has no
        // credentials.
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
    // Only the reply body comes back. closeSend shuts the client's sending side after the request,
    // which is the only way a body without Content-Length can end.
    std::string Echo(const std::string &raw, bool closeSend = false)
    {
        return testhttp::ParseReply(testhttp::Exchange(port, raw, closeSend)).Body;
    }

    // Google Test builds a fresh fixture for each test, so every test starts with an inactive
    // server and default settings.
    http::Server server;
    // Stays 0 until Start has activated the server.
    int port = 0;
};

TEST_F(Component, TargetPathAndQuery)
{
    Start();
    // The expected path has %20 and the first '+' decoded, while "=%41+" after the '=' stays as
    // sent; the query is never decoded.
    EXPECT_EQ(Echo("GET /a%20b+c/d=%41+?x=%41+&y HTTP/1.1\r\n\r\n"),
              "GET|/a b c/d=%41+|x=%41+&y||127.0.0.1|127.0.0.1|-1|:");
    // A backslash in the target becomes '/', while %5C decodes to a literal backslash. Escapes
    // that are not two hex digits (%zz, a trailing %4) stay as sent.
    EXPECT_EQ(Echo("GET /a\\b%5Cc%zz%4 HTTP/1.1\r\n\r\n"), "GET|/a/b\\c%zz%4|||127.0.0.1|127.0.0.1|-1|:");
    // 誠 (D5 5C) sent unencoded: its second byte is no "\\"; a lone one still is.
    EXPECT_EQ(Echo("GET /\xD5\x5C\\x HTTP/1.1\r\n\r\n"), "GET|/\xD5\x5C/x|||127.0.0.1|127.0.0.1|-1|:");
    // For an absolute target, the scheme and host are dropped and only the path and query reach
    // the handler.
    EXPECT_EQ(Echo("GET http://example.org/p?q HTTP/1.1\r\n\r\n"),
              "GET|/p|q||127.0.0.1|127.0.0.1|-1|:");
    // An absolute target without a path has the path "/", its query kept.
    EXPECT_EQ(Echo("GET http://example.org HTTP/1.1\r\n\r\n"), "GET|/|||127.0.0.1|127.0.0.1|-1|:");
    // The upper-case scheme is still recognised, and a query that directly follows the host gets
    // the path "/".
    EXPECT_EQ(Echo("GET HTTP://example.org?q=1 HTTP/1.1\r\n\r\n"), "GET|/|q=1||127.0.0.1|127.0.0.1|-1|:");
    // A line end left before the request line (behind an earlier body) is skipped.
    EXPECT_EQ(Echo("\r\nGET /after HTTP/1.1\r\n\r\n"), "GET|/after|||127.0.0.1|127.0.0.1|-1|:");
    // A HEAD gets the echo's length without the echo: only "HEAD" goes without a body.
    Reply head = testhttp::ParseReply(testhttp::Exchange(port, "head /x HTTP/1.0\nHost: h\n\n"));
    // "head" arrives upper-cased, and HTTP/1.0 with bare LF line ends is accepted. The handler
    // still builds its echo, so the reply announces that echo's length but sends no body.
    EXPECT_EQ(head.Body, "");
    EXPECT_EQ(head.Header("Content-Length"),
              std::to_string(std::string("HEAD|/x|||127.0.0.1|127.0.0.1|-1|:").size()));
    // The password part keeps its own colon, so the echo shows three colon-separated pieces.
    EXPECT_EQ(Echo("GET / HTTP/1.1\r\nAuthorization: Basic dXNlcjpwYTpzcw==\r\n\r\n"),
              "GET|/|||127.0.0.1|127.0.0.1|-1|user:pa:ss");
}

TEST_F(Component, Bodies)
{
    Start();
    // Only the announced 5 bytes form the body; the bytes after them are not passed to the
    // handler.
    EXPECT_EQ(Echo("POST /p HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello, and more"),
              "POST|/p||hello|127.0.0.1|127.0.0.1|5|:");
    // A Content-Length of 0 shows as 0, which keeps it apart from the -1 of a request that has no
    // such line.
    EXPECT_EQ(Echo("POST /p HTTP/1.1\r\nContent-Length: 0\r\n\r\n"),
              "POST|/p|||127.0.0.1|127.0.0.1|0|:");
    // Without Content-Length a POST body runs until the client closes its side.
    EXPECT_EQ(Echo("POST /p HTTP/1.1\r\n\r\nall of this\r\nand this", true),
              "POST|/p||all of this\r\nand this|127.0.0.1|127.0.0.1|-1|:");
    // A GET without Content-Length has no body, even when more bytes follow before the client
    // closes.
    EXPECT_EQ(Echo("GET /g HTTP/1.1\r\n\r\nignored", true), "GET|/g|||127.0.0.1|127.0.0.1|-1|:");

    // A body sent in pieces, larger than one receive.
    std::string body(300000, 'b');
    SOCKET s = testhttp::Connect(port);
    testhttp::SendAll(s, "POST /big HTTP/1.1\r\nContent-Length: 300000\r\n\r\n");
    // The pause lets the head arrive on its own, so the server must wait for a body that comes
    // later and in several receives.
    Sleep(50);
    testhttp::SendAll(s, body);
    // ReadAll returns everything up to the server's close, which is the end of every reply here.
    Reply r = testhttp::ParseReply(testhttp::ReadAll(s));
    closesocket(s);
    EXPECT_EQ(r.Body, "POST|/big||" + body + "|127.0.0.1|127.0.0.1|300000|:");
}

// A header line that begins with a blank or a tab continues the one before.
TEST_F(Component, FoldedHeaderLinesAreJoined)
{
    // This handler reads the folded header by name, plus the Host and User-Agent fields, which are
    // filled from their own lines.
    Start([](http::Server &, http::Context &, http::Request &req, http::Response &resp) {
        resp.ContentText = req.HeaderValue("X-Fold") + "|" + req.Host + "|" + req.UserAgent;
    });
    // Continuation lines are joined by one space, and the blank after "three" is dropped. The
    // empty first line of User-Agent takes its continuation without a leading space.
    EXPECT_EQ(Echo("GET / HTTP/1.1\r\nX-Fold: one\r\n  two\r\n\tthree \r\nHost: h\r\nUser-Agent:\r\n agent\r\n\r\n"),
              "one two three|h|agent");
    // Nothing to continue: a bad request.
    EXPECT_EQ(testhttp::ParseReply(testhttp::Exchange(port, "GET / HTTP/1.1\r\n folded\r\n\r\n")).Status, 400);
}

// The body's end must be certain: a Content-Length that is not one plain
// decimal number, or lines of that name that disagree, get 400 with the
// fixed headers and a closed connection, and never reach the handler.
TEST_F(Component, ContentLengthThatIsNotOnePlainNumberGets400)
{
    // Set before Start, so the 400 replies can be checked for this Server value.
    server.ServerSoftware = "test/1.0";
    // Atomic because the handler runs on server threads while the test thread reads the count.
    std::atomic<int> calls{0};
    Start([&calls](http::Server &, http::Context &, http::Request &req, http::Response &resp) {
        ++calls;
        resp.ContentText = req.Body + "|" + std::to_string(req.ContentLength);
    });
    // An empty answer means the case must be refused; otherwise it gives the body and length the
    // handler must echo.
    struct Case {
        std::string method, lines, body;  // lines: the Content-Length lines
        std::string answer;               // empty: 400
    } cases[] = {
        {"POST", "Content-Length: +5\r\n", "hello", ""},
        {"POST", "Content-Length: -5\r\n", "hello", ""},
        {"POST", "Content-Length: -3\r\n", "until close", ""},
        {"POST", "Content-Length: 0x5\r\n", "hello", ""},
        {"POST", "Content-Length: 5a\r\n", "hello", ""},
        {"POST", "Content-Length: 5, 5\r\n", "hello", ""},
        {"POST", "Content-Length: 5 5\r\n", "hello", ""},
        {"POST", "Content-Length: 5.0\r\n", "hello", ""},
        {"POST", "Content-Length:\r\n", "hello", ""},
        {"GET", "Content-Length: abc\r\n", "", ""},
        {"POST", "Content-Length: 1234567890123456789\r\n", "hello", ""},   // 19 digits
        {"POST", "Content-Length: 99999999999999999999\r\n", "hello", ""},  // beyond 64 bits
        {"POST", "Content-Length: 5\r\nContent-Length: 6\r\n", "hello!", ""},
        {"POST", "Content-Length: 5\r\ncontent-length: 0\r\n", "hello", ""},
        // The same length twice, and leading zeros, are one plain number.
        {"POST", "Content-Length: 5\r\nContent-Length: 5\r\n", "hello", "hello|5"},
        {"POST", "Content-Length: 0000000000000000000005\r\n", "hello", "hello|5"},
        {"POST", "Content-Length:  5 \r\n", "hello", "hello|5"},
    };
    // Counts the accepted cases, so the handler call count can be compared with them at the end.
    int served = 0;
    for (const Case &c : cases) {
        SOCKET s = testhttp::Connect(port);
        ASSERT_NE(s, INVALID_SOCKET);
        // No case shuts the sending side. The "-3" case, whose body could only end at a close,
        // therefore shows that the server refuses it without waiting for more input.
        testhttp::SendAll(s, c.method + " /n HTTP/1.1\r\n" + c.lines + "\r\n" + c.body);
        testhttp::ReadResult got = testhttp::ReadToEnd(s, 10000);  // far below the head time
        closesocket(s);
        Reply r = testhttp::ParseReply(got.Data);
        // Closed, rather than a timeout, shows that the server ended the connection itself after
        // its answer.
        EXPECT_EQ(got.End, testhttp::ReadEnd::Closed) << c.lines << testhttp::ReadEndName(got.End);
        if (!c.answer.empty()) {
            ++served;
            EXPECT_EQ(r.Status, 200) << c.lines;
            EXPECT_EQ(r.Body, c.answer) << c.lines;
            continue;
        }
        // A refused case must carry the fixed refusal headers, including the Server value set
        // above.
        EXPECT_EQ(r.StatusLine, "HTTP/1.1 400 Bad Request") << c.lines;
        EXPECT_EQ(r.Header("Connection"), "close") << c.lines;
        EXPECT_EQ(r.Header("Server"), "test/1.0") << c.lines;
        EXPECT_EQ(r.Header("Cache-control"), "no-cache") << c.lines;
        EXPECT_EQ(r.Header("Pragma"), "no-cache") << c.lines;
    }
    // The handler ran exactly once for each accepted case (three of them) and never for a refused
    // one.
    EXPECT_EQ(calls.load(), served);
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
    // BuildResponseHead is called directly, so no socket or running server is needed.
    http::Response resp;
    resp.ResponseNo = 302;
    // With ContentType cleared, the head has no Content-Type line at all.
    resp.ContentType.clear();
    resp.Server = "tovwebserver/6.0";
    resp.Location = "/login";
    resp.CustomHeaders = {"Status: 302 Found", "location: /old", "X: 1", "SERVER: other",
                          "Server: second", "", "Set-Cookie: a=b"};
    // A length of -1 gives no Content-Length line. A custom line whose name matches Location or
    // Server, in any case, takes the component's name and value in its place; only the first
    // Server line does. Lines of other names stay as given, including a second Server line, and an
    // empty entry is dropped.
    EXPECT_EQ(http::BuildResponseHead(resp, -1),
              "HTTP/1.1 302 Moved Temporarily\r\nConnection: close\r\nStatus: 302 Found\r\n"
              "Location: /login\r\nX: 1\r\nServer: tovwebserver/6.0\r\nServer: second\r\n"
              "Set-Cookie: a=b\r\n\r\n");
}

TEST_F(Component, ReasonPhrases)
{
    // Each code is paired with the phrase ReasonPhrase must return for it.
    struct Case {
        int code;
        const char *phrase;
    } cases[] = {{200, "OK"},         {302, "Moved Temporarily"},    {304, "Not Modified"},
                 {404, "Not Found"},  {500, "Internal Server Error"}, {413, "Request Entity Too Large"}, {40, "Unknown Response Code"},
                 {-5, "Unknown Response Code"}};
    // Codes without a known phrase, including 40 and the negative -5, all give "Unknown Response
    // Code".
    for (const Case &c : cases)
        EXPECT_EQ(http::ReasonPhrase(c.code), c.phrase) << c.code;
}

TEST_F(Component, ExceptionBecomes500WithItsMessage)
{
    // The handler sets fields and a body, then throws.
    Start([](http::Server &, http::Context &, http::Request &, http::Response &resp) {
        resp.CacheControl = "kept";
        resp.ContentText = "partial";
        throw std::runtime_error("'x' is not a valid integer value");
    });
    Reply r = testhttp::ParseReply(testhttp::Exchange(port, "GET / HTTP/1.1\r\n\r\n"));
    // The exception's message replaces the partial body, while CacheControl, set before the throw,
    // is still sent.
    EXPECT_EQ(r.StatusLine, "HTTP/1.1 500 Internal Server Error");
    EXPECT_EQ(r.Body, "'x' is not a valid integer value");
    EXPECT_EQ(r.Header("Cache-control"), "kept");
    EXPECT_EQ(r.Header("Content-Type"), "text/html");
}

TEST_F(Component, DefaultsBeforeTheHandler)
{
    Start([](http::Server &, http::Context &, http::Request &, http::Response &) {});
    // With nothing set, the reply is 200 with Content-Type text/html, no Content-Length, no body,
    // and no Server line under the fixture's settings.
    EXPECT_EQ(testhttp::Exchange(port, "GET / HTTP/1.1\r\n\r\n"),
              "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/html\r\n\r\n");
}

TEST_F(Component, BadRequestsGet400AndAreClosed)
{
    std::atomic<int> calls{0};
    server.ServerSoftware = "test/1.0";
    Start([&calls](http::Server &, http::Context &, http::Request &, http::Response &) { ++calls; });
    // One byte over 16 KiB, so the X-Long line built from it is longer than a header line may be.
    const std::string longLine(16 * 1024 + 1, 'a');
    // Each filler line is short, but the loop runs until the whole head is over 64 KiB. The test
    // sends it both with and without the blank line that would end it.
    std::string bigHead = "GET / HTTP/1.1\r\n";
    while (bigHead.size() <= 64 * 1024)
        bigHead += "X-Fill: " + std::string(1000, 'f') + "\r\n";
    // These cover bad request lines, header lines with no colon or no name, NUL and control bytes,
    // an over-long line sent whole or cut short, an over-large head, and an empty head. Every one
    // must get a 400.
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
    // Each case uses a connection of its own, and none may reach the handler.
    for (const std::string &c : cases) {
        Reply r = testhttp::ParseReply(testhttp::Exchange(port, c));
        EXPECT_EQ(r.StatusLine, "HTTP/1.1 400 Bad Request") << c.substr(0, 40);
        EXPECT_EQ(r.Header("Connection"), "close");
        EXPECT_EQ(r.Header("Server"), "test/1.0");
        EXPECT_EQ(r.Header("Pragma"), "no-cache");
    }
    EXPECT_EQ(calls.load(), 0);
    // A header line just inside the limit is fine.
    std::string okLine = "GET / HTTP/1.1\r\nX-Ok: " + std::string(16 * 1024 - 6, 'o') + "\r\n\r\n";
    // The X-Ok line, "X-Ok: " plus 16*1024-6 bytes, is exactly 16384 bytes before its line end, so
    // a line of exactly that size is accepted.
    EXPECT_EQ(testhttp::ParseReply(testhttp::Exchange(port, okLine)).Status, 200);
    EXPECT_EQ(calls.load(), 1);
}

// A 700 ms head time and one resting thread, so the unfinished heads expire quickly while the pool
// is small.
TEST_F(Component, SlowClientsAreDroppedAndHoldNothing)
{
    server.HeadTimeout = 700;
    server.MinThreads = 1;
    Start();
    // Four connections, each with a head that never gets its ending blank line.
    std::vector<SOCKET> idle;
    for (int i = 0; i < 4; ++i) {
        idle.push_back(testhttp::Connect(port));
        testhttp::SendAll(idle.back(), "GET / HTTP/1.1\r\nHost: slow\r\n");
    }
    // Others are served meanwhile.
    EXPECT_EQ(Echo("GET /other HTTP/1.1\r\n\r\n").substr(0, 10), "GET|/other");
    // The idle ones are closed in order, without an answer.
    for (SOCKET s : idle) {
        // The 10 s wait is far longer than the 700 ms head time, so a close found within it comes
        // from the server.
        EXPECT_TRUE(testhttp::ClosedWithoutAnswer(s, 10000));
        closesocket(s);
    }
    // A client dribbling its head byte by byte past the limit is dropped too.
    SOCKET s = testhttp::Connect(port);
    // Up to 40 single bytes, 50 ms apart, for about 2 s in all. Bytes keep arriving, but the head
    // never ends, so the head time still runs out.
    bool dropped = false;
    for (int i = 0; i < 40 && !dropped; ++i) {
        // A failed send means the server has already dropped the connection.
        dropped = send(s, "X", 1, 0) <= 0;
        Sleep(50);
    }
    EXPECT_TRUE(dropped);
    // Shutting the sending side lets ReadAll end, and what it reads must hold no success answer.
    shutdown(s, SD_SEND);
    EXPECT_EQ(testhttp::ReadAll(s).find("200 OK"), std::string::npos);
    closesocket(s);
}

TEST_F(Component, ConnectionsRunOnThreadsOfTheirOwn)
{
    // Only one resting thread, yet twelve handlers must be inside at once, so the pool has to grow
    // past its minimum.
    server.MinThreads = 1;
    std::mutex m;
    std::condition_variable cv;
    int inside = 0;
    const int n = 12;
    Start([&](http::Server &, http::Context &, http::Request &, http::Response &resp) {
        std::unique_lock<std::mutex> lk(m);
        ++inside;
        cv.notify_all();
        // Each handler waits until all twelve are inside and answers "together" only then. The 20
        // s bound keeps a failing run from hanging.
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
    // A 4 KiB answer for every connection.
    Start([](http::Server &, http::Context &, http::Request &, http::Response &resp) {
        resp.ContentText = std::string(4096, 'x');
    });
    std::atomic<int> good{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 16; ++c)
        clients.emplace_back([&] {
            // Sixteen threads each make 75 connections in turn, and every reply must be a 200 with
            // the whole body.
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
    std::mutex m;
    std::condition_variable cv;
    bool inHandler = false;
    // The flag is set under the lock before notify, so the waiting test thread cannot miss it.
    Start([&](http::Server &, http::Context &, http::Request &, http::Response &resp) {
        {
            std::lock_guard<std::mutex> lk(m);
            inHandler = true;
        }
        cv.notify_all();
        // Keeps this request in the handler while the stop begins.
        Sleep(500);
        resp.ContentText = "finished";
    });
    // An idle client whose head is never finished.
    SOCKET idle = testhttp::Connect(port);
    testhttp::SendAll(idle, "GET / HTTP/1.1\r\n");
    std::string answer;
    std::thread busy([&] { answer = Echo("GET /busy HTTP/1.1\r\n\r\n"); });
    {
        std::unique_lock<std::mutex> lk(m);
        // The stop begins only once the busy request is in its handler.
        EXPECT_TRUE(cv.wait_for(lk, std::chrono::seconds(20), [&] { return inHandler; }));
    }
    auto t0 = std::chrono::steady_clock::now();
    // The time is taken around SetActive(false) alone.
    server.SetActive(false);
    auto took = std::chrono::steady_clock::now() - t0;
    busy.join();
    EXPECT_FALSE(server.Active());
    // "finished" shows the running request was allowed to end, not cut short.
    EXPECT_EQ(answer, "finished");  // the running request ended first
    // The idle client was cut by the stop itself: its connection is closed already.
    EXPECT_TRUE(testhttp::ClosedWithoutAnswer(idle, 2000));
    closesocket(idle);
    // Not held for the 30 s head time of the idle client.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(took).count(), 20);
    // A failed connect shows the listening socket is closed.
    EXPECT_EQ(testhttp::Connect(port), INVALID_SOCKET);

    // It can be activated again on the same port.
    server.SetActive(true);
    // The reactivated server keeps its handler and serves again on the port held in the fixture.
    EXPECT_EQ(Echo("GET /again HTTP/1.1\r\n\r\n"), "finished");
}

// A stop answers every request it ends: those that waited for a thread get
// 503 with the fixed headers, the one in the handler its own answer.
TEST_F(Component, DeactivationAnswersQueuedRequests503)
{
    // One thread in all, so every later request must wait for it.
    server.MinThreads = 1;
    server.MaxThreads = 1;
    server.ServerSoftware = "test/1.0";
    std::atomic<int> calls{0};
    Start([&](http::Server &, http::Context &, http::Request &, http::Response &resp) {
        ++calls;
        // Holds the only thread well past the point where the stop begins.
        Sleep(1000);
        resp.ContentText = "finished";
    });
    const int n = 3;
    std::vector<std::string> raw(n);
    std::vector<std::thread> clients;
    for (int i = 0; i < n; ++i) {
        clients.emplace_back([&, i] { raw[i] = testhttp::Exchange(port, "GET / HTTP/1.1\r\n\r\n"); });
        // The 100 ms steps make the first request take the thread and queue the others behind it.
        Sleep(100);  // the first is in the handler, the others wait for its thread
    }
    server.SetActive(false);
    for (auto &t : clients)
        t.join();
    // The queued requests never reached the handler.
    EXPECT_EQ(calls.load(), 1);
    int finished = 0, refused = 0;
    for (const std::string &r : raw) {
        Reply a = testhttp::ParseReply(r);
        // The one request that ran is told apart from the refused ones by its body.
        if (a.Body == "finished") {
            ++finished;
            continue;
        }
        ++refused;
        EXPECT_EQ(a.StatusLine, "HTTP/1.1 503 Service Unavailable") << r;
        EXPECT_EQ(a.Header("Server"), "test/1.0");
        EXPECT_EQ(a.Header("Cache-control"), "no-cache");
        EXPECT_EQ(a.Header("Pragma"), "no-cache");
    }
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(refused, n - 1);
}

// A body of size bytes of 'z' read in pieces; counts what has been taken.
class CountingStream : public http::ContentStream {
public:
    // FTaken refers to the caller's counter, which must outlive the stream; the response takes
    // ownership of the stream itself.
    CountingStream(int64_t size, std::atomic<int64_t> &taken) : FSize(size), FTaken(taken) {}
    int64_t Size() const override { return FSize; }
    // Each call fills at most count bytes with 'z', limited to what is left of FSize, and returns
    // 0 once all has been taken. That zero is the stream's end.
    size_t Read(char *buffer, size_t count) override
    {
        int64_t left = FSize - FTaken;
        if (static_cast<int64_t>(count) > left)
            count = static_cast<size_t>(left);
        memset(buffer, 'z', count);
        // The shared counter lets the test see how far the server has read while it sends.
        FTaken += static_cast<int64_t>(count);
        return count;
    }

private:
    int64_t FSize;
    std::atomic<int64_t> &FTaken;
};

TEST_F(Component, DeactivationEndsAnAnswerTheClientNeverReads)
{
    // 64 MiB, far more than the socket buffers can hold while the client reads nothing.
    const int64_t size = 64 * 1024 * 1024;
    std::atomic<int64_t> taken{0};
    Start([&](http::Server &, http::Context &, http::Request &, http::Response &resp) {
        resp.Stream.reset(new CountingStream(size, taken));
    });
    // A raw socket is used because the small receive buffer is set before connect, so that it
    // applies to this connection.
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    int small = 4096;
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char *>(&small), sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<u_short>(port));
    ASSERT_EQ(connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    // After this request the client never reads, so the server's sends block once the buffers are
    // full.
    testhttp::SendAll(s, "GET / HTTP/1.1\r\n\r\n");
    // Stuck: the server has taken part of the answer and takes no more for a while.
    bool stuck = false;
    int64_t last = -1;
    auto since = std::chrono::steady_clock::now();
    auto limit = since + std::chrono::seconds(30);
    // The answer is taken as stuck once the counter has grown but then stays the same for 500 ms.
    // The loop gives up after 30 s.
    while (!stuck && std::chrono::steady_clock::now() < limit) {
        int64_t now = taken;
        if (now != last) {
            last = now;
            since = std::chrono::steady_clock::now();
        } else if (now > 0 && std::chrono::steady_clock::now() - since > std::chrono::milliseconds(500)) {
            stuck = true;
        }
        Sleep(20);
    }
    ASSERT_TRUE(stuck) << taken;
    // The server must not have read the whole stream, or nothing would be left to cut.
    ASSERT_LT(taken.load(), size);
    auto t0 = std::chrono::steady_clock::now();
    // The stop must end the blocked send, not wait for a reader that never comes.
    server.SetActive(false);
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_FALSE(server.Active());
    EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(took).count(), 30);
    // The answer was cut: the client reads what was under way, then the end.
    testhttp::ReadResult rest = testhttp::ReadToEnd(s, 10000);
    // Any end but a timeout will do, whether a close or a reset. The data read must stay below the
    // full size.
    EXPECT_NE(rest.End, testhttp::ReadEnd::TimedOut);
    EXPECT_LT(static_cast<int64_t>(rest.Data.size()), size);
    closesocket(s);
}

// Reads exactly n bytes, or what came within ms.
std::string ReadBytes(SOCKET s, size_t n, DWORD ms)
{
    // On Winsock, SO_RCVTIMEO takes a DWORD in milliseconds, so each recv waits at most ms.
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&ms), sizeof ms);
    std::string out;
    char buf[256];
    while (out.size() < n) {
        // Each read asks for no more than is still wanted, so bytes after the n-th stay in the
        // socket for the next reader.
        int got = recv(s, buf, static_cast<int>(std::min(sizeof buf, n - out.size())), 0);
        // A timeout, a close or an error ends the loop early with what came so far.
        if (got <= 0)
            break;
        out.append(buf, got);
    }
    return out;
}

TEST_F(Component, IdleConnectionsDoNotDelayANormalRequest)
{
    // At most four threads against the 200 idle connections opened below.
    server.MinThreads = 2;
    server.MaxThreads = 4;
    Start();
    // Far more idle connections than threads: some silent, some with half a head.
    std::vector<SOCKET> idle;
    // Odd-numbered connections send half a head; even-numbered ones send nothing at all.
    for (int i = 0; i < 200; ++i) {
        SOCKET s = testhttp::Connect(port);
        ASSERT_NE(s, INVALID_SOCKET);
        if (i % 2)
            testhttp::SendAll(s, "GET / HTTP/1.1\r\nHost: idle\r\n");
        idle.push_back(s);
    }
    // All eight requests must be served and closed in under 10 s while every idle connection is
    // still open.
    for (int i = 0; i < 8; ++i) {
        SOCKET s = testhttp::Connect(port);
        testhttp::SendAll(s, "GET /normal HTTP/1.1\r\n\r\n");
        testhttp::ReadResult r = testhttp::ReadToEnd(s, 10000);  // far below the head time
        closesocket(s);
        EXPECT_EQ(r.End, testhttp::ReadEnd::Closed) << testhttp::ReadEndName(r.End);
        EXPECT_EQ(testhttp::ParseReply(r.Data).Body.substr(0, 11), "GET|/normal");
    }
    for (SOCKET s : idle)
        closesocket(s);
}

TEST_F(Component, DrippingBodyIsDroppedAfterItsPauseLimit)
{
    // The 800 ms limit also bounds a pause in the middle of a body.
    server.HeadTimeout = 800;
    std::atomic<int> calls{0};
    Start([&calls](http::Server &, http::Context &, http::Request &, http::Response &) { ++calls; });
    SOCKET s = testhttp::Connect(port);
    testhttp::SendAll(s, "POST /drip HTTP/1.1\r\nContent-Length: 100\r\n\r\n");
    // Three body bytes 100 ms apart, then silence with 97 bytes still owed.
    for (int i = 0; i < 3; ++i) {
        testhttp::SendAll(s, "d");
        Sleep(100);
    }
    // Then it pauses longer than the limit: closed in order, never handled.
    EXPECT_TRUE(testhttp::ClosedWithoutAnswer(s, 10000));
    closesocket(s);
    // The unfinished body never reached the handler.
    EXPECT_EQ(calls.load(), 0);
}

TEST_F(Component, PoolReturnsToItsMinimumAfterABurst)
{
    // Threads beyond the two resting ones should leave after 300 ms of idleness.
    server.MinThreads = 2;
    server.IdleThreadTimeout = 300;
    const int n = 10;
    testhttp::Meeting meeting(n);
    Start([&](http::Server &, http::Context &, http::Request &, http::Response &resp) {
        // Ten handlers meet here, and each body must come back "together".
        resp.ContentText = meeting.Join();
    });
    // The process's thread count before the burst, which is what it should settle back to.
    int resting = ProcessThreads();
    std::vector<std::thread> clients;
    std::vector<std::string> bodies(n);
    for (int i = 0; i < n; ++i)
        clients.emplace_back([&, i] { bodies[i] = Echo("GET / HTTP/1.1\r\n\r\n"); });
    for (auto &t : clients)
        t.join();
    for (const std::string &b : bodies)
        EXPECT_EQ(b, "together");
    // With n = 10, at least resting + 8 threads must have been seen at the busiest point of the
    // meeting.
    EXPECT_GE(meeting.Busiest(), resting + n - 2);  // the pool grew for the burst
    // Back to the resting count once the extra threads have idled.
    int now = ProcessThreads();
    // Polls every 50 ms for up to 10 s, stopping once the count is back down.
    for (int i = 0; i < 200 && now > resting; ++i) {
        Sleep(50);
        now = ProcessThreads();
    }
    EXPECT_LE(now, resting);
}

TEST_F(Component, BodyOverTheMemoryBoundIsKeptInATemporaryFile)
{
    std::string seenFile, seenBody, seenMemory;
    Start([&](http::Server &, http::Context &, http::Request &req, http::Response &resp) {
        // Records where the body ended up, so each case can check that it was not kept in memory.
        seenMemory = req.Body;
        seenFile = req.BodyFile ? req.BodyFile->FileName() : "";
        seenBody.clear();
        // The share flags let this handle open the file while the server still holds its own.
        if (req.BodyFile) {
            // Read through a handle of its own: the file is there while the request runs.
            HANDLE h = CreateFileA(seenFile.c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
            char buf[65536];
            DWORD got = 0;
            while (h != INVALID_HANDLE_VALUE && ReadFile(h, buf, sizeof buf, &got, nullptr) && got)
                seenBody.append(buf, got);
            if (h != INVALID_HANDLE_VALUE)
                CloseHandle(h);
        }
        resp.ContentText = std::to_string(req.ContentLength);
    });
    std::string body;
    // The byte pattern varies along the 2 MiB + 1 body, so a piece lost, doubled or moved shows in
    // the comparison.
    for (int i = 0; body.size() < 2 * 1024 * 1024 + 1; ++i)
        body += static_cast<char>(i * 31 + (i >> 9));
    struct Case {
        const char *what;
        std::string raw;
        // True for the body without Content-Length, which ends only when the client closes its
        // side.
        bool closeSend;
    } cases[] = {
        {"with Content-Length",
         "POST /f HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
         false},
        {"until the client closes", "POST /f HTTP/1.1\r\n\r\n" + body, true},
    };
    for (const Case &c : cases) {
        // The same handler serves both cases, and its recorded values are checked after each one.
        Reply r = testhttp::ParseReply(testhttp::Exchange(port, c.raw, c.closeSend));
        EXPECT_EQ(r.Status, 200) << c.what;
        ASSERT_NE(seenFile, "") << c.what;
        EXPECT_EQ(seenMemory, "") << c.what;
        // == is used so a failure prints only the size, not 2 MiB of data. The file must then be
        // gone once the request has ended.
        EXPECT_TRUE(seenBody == body) << c.what << ": " << seenBody.size() << " bytes";
        // Gone once the request has ended.
        EXPECT_EQ(GetFileAttributesA(seenFile.c_str()), INVALID_FILE_ATTRIBUTES) << seenFile;
    }
    // A GET's body is read and thrown away, never kept.
    Reply g = testhttp::ParseReply(testhttp::Exchange(
        port, "GET /g HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body));
    // The handler still sees the announced length, but gets neither a file nor an in-memory body.
    EXPECT_EQ(g.Body, std::to_string(body.size()));
    EXPECT_EQ(seenFile, "");
    EXPECT_EQ(seenMemory, "");
}

TEST_F(Component, BodyOverTheLimitGets413)
{
    // A body of up to 4096 bytes is accepted.
    server.MaxBodySize = 4096;
    server.ServerSoftware = "test/1.0";
    std::atomic<int> calls{0};
    Start([&calls](http::Server &, http::Context &, http::Request &, http::Response &) { ++calls; });
    struct Case {
        std::string raw;
        bool closeSend;
    } cases[] = {
        {"POST /x HTTP/1.1\r\nContent-Length: 4097\r\n\r\n", false},  // refused before the body
        {"GET /x HTTP/1.1\r\nContent-Length: 999999999\r\n\r\n" + std::string(1000, 'g'), false},
        {"POST /x HTTP/1.1\r\n\r\n" + std::string(5000, 'p'), true},  // counted while it comes
    };
    for (const Case &c : cases) {
        Reply r = testhttp::ParseReply(testhttp::Exchange(port, c.raw, c.closeSend));
        EXPECT_EQ(r.StatusLine, "HTTP/1.1 413 Request Entity Too Large") << c.raw.substr(0, 40);
        EXPECT_EQ(r.Header("Connection"), "close");
        EXPECT_EQ(r.Header("Server"), "test/1.0");
        EXPECT_EQ(r.Header("Pragma"), "no-cache");
    }
    // No refused case reached the handler.
    EXPECT_EQ(calls.load(), 0);
    // A body of exactly 4096 bytes is still accepted, so the limit includes its own value.
    Reply ok = testhttp::ParseReply(testhttp::Exchange(
        port, "POST /x HTTP/1.1\r\nContent-Length: 4096\r\n\r\n" + std::string(4096, 'o')));
    EXPECT_EQ(ok.Status, 200);
    EXPECT_EQ(calls.load(), 1);
}

TEST_F(Component, AnswerArrivesWholeWhenTheClientSentMoreThanItsRequest)
{
    const std::string big(1024 * 1024, 'a');
    // A 1 MiB answer, far beyond what the small receive buffer can hold at once.
    Start([&](http::Server &, http::Context &, http::Request &, http::Response &resp) {
        resp.ContentText = big;
    });
    for (int i = 0; i < 5; ++i) {
        SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        int small = 8192;
        setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char *>(&small), sizeof small);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<u_short>(port));
        ASSERT_EQ(connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        // Sent beside the reading: while the answer fills the buffers, the
        // server reads nothing more until it has sent it, and bytes that the
        // buffers cannot hold would keep both sides waiting.
        std::thread sender([s] {
            // After its zero-length request the client sends 100 KiB more that the server never
            // needs, and keeps sending it while the reply comes back.
            testhttp::SendAll(s, "GET / HTTP/1.1\r\nContent-Length: 0\r\n\r\n" +
                                     std::string(100 * 1024, 'x'));
        });
        // The client starts reading late, so the server's send backs up first.
        Sleep(300);  // a client that starts reading late
        testhttp::ReadResult r = testhttp::ReadToEnd(s, 10000);
        sender.join();
        closesocket(s);
        // The whole answer must arrive and end in a close. == avoids printing 1 MiB when the
        // bodies differ.
        EXPECT_EQ(r.End, testhttp::ReadEnd::Closed) << i << ": " << testhttp::ReadEndName(r.End);
        EXPECT_TRUE(testhttp::ParseReply(r.Data).Body == big)
            << i << ": " << r.Data.size() << " bytes";
    }
}

TEST_F(Component, ExpectContinueGetsTheInterimAnswerBeforeTheBody)
{
    Start();
    SOCKET s = testhttp::Connect(port);
    // The mixed-case "100-Continue" is still recognised.
    testhttp::SendAll(s, "POST /c HTTP/1.1\r\nContent-Length: 5\r\nExpect: 100-Continue\r\n\r\n");
    // The interim answer is exactly 25 bytes, and ReadBytes stops there, so the final reply stays
    // unread for ReadAll.
    EXPECT_EQ(ReadBytes(s, 25, 5000), "HTTP/1.1 100 Continue\r\n\r\n");
    testhttp::SendAll(s, "hello");
    Reply r = testhttp::ParseReply(testhttp::ReadAll(s));
    closesocket(s);
    EXPECT_EQ(r.StatusLine, "HTTP/1.1 200 OK");
    // The 16 characters reach into the address field, so they cover the body and the first digit
    // of the address.
    EXPECT_EQ(r.Body.substr(0, 16), "POST|/c||hello|1");
    // No body to come: no interim answer.
    EXPECT_EQ(testhttp::Exchange(port, "POST /c HTTP/1.1\r\nContent-Length: 0\r\n"
                                       "Expect: 100-continue\r\n\r\n")
                  .substr(0, 15),
              "HTTP/1.1 200 OK");
}

// Many clients that send more than their request and close at once: each
// close is a lingering one. A socket idiom that wineserver does not survive
// under load ends every Wine process, this test with them.
TEST_F(Component, ManyLingeringClosesUnderLoad)
{
    // Every reply has the same 4 KiB body.
    Start([](http::Server &, http::Context &, http::Request &, http::Response &resp) {
        resp.ContentText = std::string(4096, 'x');
    });
    std::atomic<int> good{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 16; ++c)
        clients.emplace_back([&, c] {
            for (int i = 0; i < 100; ++i) {
                // Every third request carries 3000 extra bytes and the others carry 10, which the
                // server must absorb before its close.
                std::string extra((c * 100 + i) % 3 == 0 ? 3000 : 10, 'e');
                Reply r = testhttp::ParseReply(testhttp::Exchange(
                    port, "GET / HTTP/1.1\r\nContent-Length: 0\r\n\r\n" + extra, i % 2 == 0));
                if (r.Status == 200 && r.Body.size() == 4096)
                    ++good;
            }
        });
    for (auto &t : clients)
        t.join();
    EXPECT_EQ(good.load(), 16 * 100);
    // After the load, the server still answers a plain request.
    EXPECT_EQ(testhttp::ParseReply(testhttp::Exchange(port, "GET / HTTP/1.1\r\n\r\n")).Status, 200);
}

TEST_F(Component, PortInUseFailsActivation)
{
    Start();
    http::Server other;
    // The first server's bound port, so the second server's bind must fail.
    other.Bindings[0] = {"127.0.0.1", port};
    EXPECT_THROW(other.SetActive(true), std::runtime_error);
    // A failed activation leaves the server inactive.
    EXPECT_FALSE(other.Active());
}

TEST(HttpMessage, DatesOfTheAnswers)
{
    // 5 March 2014 10:20:30 local time.
    TDateTime t = EncodeDateTime(2014, 3, 5, 10, 20, 30, 0);
    // Local time formatted with a numeric offset. The day has no leading zero.
    std::string text = http::FormatHttpDate(t);
    EXPECT_EQ(text.substr(0, 25), "Wed, 5 Mar 2014 10:20:30 ");
    int off = http::LocalUtcOffsetMinutes();
    char zone[8];
    // The offset in minutes is written as a sign with hours and minutes, each two digits; for
    // example, -90 gives "-0130".
    snprintf(zone, sizeof zone, "%c%02d%02d", off < 0 ? '-' : '+', abs(off) / 60, abs(off) % 60);
    EXPECT_EQ(text.substr(25), zone);
    EXPECT_EQ(http::FormatHttpDate(EncodeDateTime(2026, 12, 13, 0, 0, 0, 0)).substr(0, 24),
              "Sun, 13 Dec 2026 00:00:0");

    TDateTime parsed;
    // The three usual HTTP date forms: RFC 1123, RFC 850 with a two-digit year, and the asctime
    // layout.
    for (const char *form : {"Wed, 05 Mar 2014 02:20:30 GMT", "Wednesday, 05-Mar-14 02:20:30 GMT",
                             "Wed Mar  5 02:20:30 2014"}) {
        ASSERT_TRUE(http::ParseGmtDate(form, parsed)) << form;
        // A GMT time is returned in local time. With an offset of 60 minutes, 02:20:30 GMT must
        // equal 03:20:30, since off / 1440 is the offset in days.
        EXPECT_NEAR(parsed, EncodeDateTime(2014, 3, 5, 2, 20, 30, 0) + off / 1440.0, 1e-6) << form;
    }
    // Text that matches none of the forms is refused.
    EXPECT_FALSE(http::ParseGmtDate("not a date", parsed));
}

}  // namespace
