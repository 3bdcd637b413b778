// The HTTP server component with requests that do not arrive whole at once:
// body limits at their boundary and the connection threads after a burst.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "http/HttpServer.h"
#include "http/http_client_helpers.h"
#include "http/server_fixture.h"

using testhttp::ProcessThreads;

namespace {

using testhttp::Reply;

class Loop : public testhttp::ServerTest {
protected:
    // Sends the head in two parts with a pause between them, then the rest,
    // and reads the answer.
    std::string SplitExchange(const std::string &head1, const std::string &rest, bool closeSend = false)
    {
        SOCKET s = testhttp::Connect(port);
        if (s == INVALID_SOCKET)
            return "<no connection>";
        testhttp::SendAll(s, head1);
        Sleep(150);
        testhttp::SendAll(s, rest);
        if (closeSend)
            shutdown(s, SD_SEND);
        std::string out = testhttp::ReadAll(s);
        closesocket(s);
        return out;
    }
};

// A body of exactly the limit is served, whether its length is given or it
// runs to the client's close; one byte more is refused either way.
TEST_F(Loop, BodyOfExactlyTheLimitIsServedWithAndWithoutContentLength)
{
    const int64_t limit = 4096;
    server.MaxBodySize = limit;
    std::atomic<int> calls{0};
    Start([&calls](http::Server &, http::Context &, http::Request &req, http::Response &resp) {
        ++calls;
        resp.ContentText = std::to_string(req.Body.size()) + "|" + std::to_string(req.ContentLength);
    });
    const std::string atLimit(static_cast<size_t>(limit), 'b'), over(static_cast<size_t>(limit) + 1, 'o');
    struct Case {
        const char *what;
        std::string head, body;
        bool closeSend, split;
        std::string statusLine, answer;
    } cases[] = {
        {"length, at the limit", "POST /x HTTP/1.1\r\nContent-Length: 4096\r\n\r\n", atLimit, false, false,
         "HTTP/1.1 200 OK", "4096|4096"},
        {"to the close, at the limit", "POST /x HTTP/1.1\r\n\r\n", atLimit, true, false, "HTTP/1.1 200 OK",
         "4096|-1"},
        {"to the close, at the limit, head in parts", "POST /x HTTP/1.1\r\n\r\n", atLimit, true, true,
         "HTTP/1.1 200 OK", "4096|-1"},
        {"to the close, one less", "POST /x HTTP/1.1\r\n\r\n", atLimit.substr(1), true, false,
         "HTTP/1.1 200 OK", "4095|-1"},
        {"to the close, one more", "POST /x HTTP/1.1\r\n\r\n", over, true, false,
         "HTTP/1.1 413 Request Entity Too Large", ""},
        {"length, one more", "POST /x HTTP/1.1\r\nContent-Length: 4097\r\n\r\n", over, false, false,
         "HTTP/1.1 413 Request Entity Too Large", ""},
    };
    int served = 0;
    for (const Case &c : cases) {
        std::string raw;
        if (c.split) {
            raw = SplitExchange(c.head.substr(0, 9), c.head.substr(9) + c.body, c.closeSend);
        } else {
            raw = testhttp::Exchange(port, c.head + c.body, c.closeSend);
        }
        Reply r = testhttp::ParseReply(raw);
        EXPECT_EQ(r.StatusLine, c.statusLine) << c.what;
        if (r.Status == 200) {
            ++served;
            EXPECT_EQ(r.Body, c.answer) << c.what;
        }
    }
    EXPECT_EQ(calls.load(), served);
    EXPECT_EQ(served, 4);
}

// Requests whose heads come in two parts wait in the event loop and run on
// the pool's threads: the pool grows for a burst of them and, once its extra
// threads have idled, the process is back at its thread count from before.
TEST_F(Loop, PoolReturnsToItsMinimumAfterABurstThroughTheEventLoop)
{
    server.MinThreads = 2;
    server.IdleThreadTimeout = 300;
    const int n = 10;
    testhttp::Meeting meeting(n);
    std::atomic<bool> burst{false};
    Start([&](http::Server &, http::Context &, http::Request &, http::Response &resp) {
        resp.ContentText = burst ? meeting.Join() : "warm";
    });
    EXPECT_EQ(testhttp::ParseReply(SplitExchange("GET /warm", " HTTP/1.1\r\n\r\n")).Body, "warm");
    auto burstOf = [&](int round) {
        meeting.Reset();
        burst = true;
        std::vector<std::thread> clients;
        std::vector<std::string> bodies(n);
        for (int i = 0; i < n; ++i)
            clients.emplace_back([&, i] {
                bodies[i] = testhttp::ParseReply(SplitExchange("GET /b", "urst HTTP/1.1\r\n\r\n")).Body;
            });
        for (auto &t : clients)
            t.join();
        for (const std::string &b : bodies)
            EXPECT_EQ(b, "together") << "round " << round;
    };
    // A first burst starts what the system starts once for many connections
    // at a time; the count after it has settled is the resting one.
    burstOf(-1);
    Sleep(1000);
    int resting = ProcessThreads();
    for (int i = 0; i < 20; ++i) {
        Sleep(500);
        int now = ProcessThreads();
        if (now == resting)
            break;
        resting = now;
    }

    for (int round = 0; round < 2; ++round) {
        burstOf(round);
        // Every request of the burst ran at once, each on a pool thread of its
        // own: the pool grew from its minimum to n (the n client threads of
        // this process count too).
        EXPECT_GE(meeting.Busiest(), resting + 2 * n - static_cast<int>(server.MinThreads)) << "round " << round;
        int now = ProcessThreads();
        for (int i = 0; i < 200 && now > resting; ++i) {
            Sleep(50);
            now = ProcessThreads();
        }
        EXPECT_LE(now, resting) << "round " << round << ": " << now - resting << " threads more than at rest";
    }
}

}  // namespace
