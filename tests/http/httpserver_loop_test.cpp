// The HTTP server component with requests that do not arrive whole at once:
// body limits at their boundary, the connection threads after a burst, and
// the bounds of connections and of head memory. Each runs with results that
// complete at once skipping the completion port and with every result taken
// from the port.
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

class Loop : public testhttp::ServerTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override { server.EveryResultFromPort = GetParam(); }
    // Opens count connections; each sends head, which may be empty.
    std::vector<SOCKET> Hold(int count, const std::string &head = "", int pauseMs = 0)
    {
        std::vector<SOCKET> held;
        for (int i = 0; i < count; ++i) {
            held.push_back(testhttp::Connect(port));
            if (!head.empty())
                testhttp::SendAll(held.back(), head);
            Sleep(pauseMs);
        }
        return held;
    }
    static void CloseAll(std::vector<SOCKET> &held)
    {
        for (SOCKET s : held)
            closesocket(s);
        held.clear();
    }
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
TEST_P(Loop, BodyOfExactlyTheLimitIsServedWithAndWithoutContentLength)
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
TEST_P(Loop, PoolReturnsToItsMinimumAfterABurstThroughTheEventLoop)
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

// With the bound at N, N silent connections are all kept, the one that
// reaches the bound too, and each is answered when it sends its request.
TEST_P(Loop, ConnectionsUpToTheBoundAreAllHeldAndAnswered)
{
    const int bound = 16;
    server.MaxConnections = bound;
    Start([](http::Server &, http::Context &, http::Request &req, http::Response &resp) {
        resp.ContentText = req.Path;
    });
    std::vector<SOCKET> held;
    for (int i = 0; i < bound; ++i) {
        held.push_back(testhttp::Connect(port));
        ASSERT_NE(held.back(), INVALID_SOCKET) << i;
    }
    Sleep(300);  // one the server refuses is closed by now
    for (int i = 0; i < bound; ++i)
        EXPECT_TRUE(testhttp::StaysOpen(held[i], 200)) << "connection " << i + 1 << " of " << bound;
    // The last first: it is the one at the bound.
    for (int i = bound - 1; i >= 0; --i) {
        const std::string path = "/c" + std::to_string(i);
        testhttp::SendAll(held[i], "GET " + path + " HTTP/1.1\r\n\r\n");
        testhttp::ReadResult r = testhttp::ReadToEnd(held[i], 10000);
        EXPECT_EQ(r.End, testhttp::ReadEnd::Closed) << path << ": " << testhttp::ReadEndName(r.End);
        EXPECT_EQ(testhttp::ParseReply(r.Data).Body, path);
    }
    for (SOCKET s : held)
        closesocket(s);
}

// The start of a second request in the very packet of the first head: the
// client may still send, so the answer's close lingers. A client that reads
// slowly and sends the rest of that request once the answer is made still
// gets the whole answer and an orderly close, not a reset that drops what its
// small buffer had not taken yet.
TEST_P(Loop, BytesBehindAHeadInItsPacketLeaveTheAnswerWhole)
{
    const std::string page(60000, 'p');
    Start([&](http::Server &, http::Context &, http::Request &, http::Response &resp) {
        resp.ContentText = page;
    });
    for (int run = 0; run < 5; ++run) {
        SOCKET s = testhttp::ConnectSmall(port);
        ASSERT_NE(s, INVALID_SOCKET);
        testhttp::SendAll(s, "GET /a HTTP/1.1\r\nHost: x\r\n\r\nGET /b HTTP/1.1\r\n");
        Sleep(300);  // the answer is made and waits in the buffers
        testhttp::SendAll(s, "Host: x\r\n\r\n");
        Sleep(100);
        testhttp::ReadResult r = testhttp::ReadToEnd(s, 10000);
        closesocket(s);
        EXPECT_EQ(r.End, testhttp::ReadEnd::Closed)
            << run << ": " << testhttp::ReadEndName(r.End) << " after " << r.Data.size() << " bytes";
        EXPECT_TRUE(testhttp::ParseReply(r.Data).Body == page) << run << ": " << r.Data.size() << " bytes";
    }
}

// The body's rate is judged in every window, not only in the first one, nor
// as the average since its start: a body that starts fast and then trickles
// below the rate is cut in the first window in which it trickles.
TEST_P(Loop, BodyThatSlowsDownInALaterWindowIsCut)
{
    server.MinBodyRate = 500;
    server.BodyRateWindow = 1000;
    std::atomic<int> calls{0};
    Start([&](http::Server &, http::Context &, http::Request &, http::Response &) { ++calls; });
    SOCKET s = testhttp::Connect(port);
    ASSERT_NE(s, INVALID_SOCKET);
    // 3,000 bytes at once: the average since the start stays above the rate
    // for ten seconds of the trickle that follows.
    testhttp::SendAll(s, "POST /t HTTP/1.1\r\nContent-Length: 100000\r\n\r\n" + std::string(3000, 'f'));
    // Then 200 bytes a second.
    const std::string piece(20, 't');
    auto t0 = std::chrono::steady_clock::now();
    bool dropped = false;
    while (!dropped && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(6)) {
        dropped = send(s, piece.data(), static_cast<int>(piece.size()), 0) <= 0;
        Sleep(100);
    }
    EXPECT_TRUE(dropped) << "still taking the trickle after 6 s";
    testhttp::ReadResult r = testhttp::ReadToEnd(s, 5000);
    closesocket(s);
    EXPECT_NE(r.End, testhttp::ReadEnd::TimedOut);
    EXPECT_EQ(r.Data, "");
    EXPECT_EQ(calls.load(), 0);
}

// At the bound of N, N connections that send nothing (or half a head) are
// all held and each is answered once it sends its request; each connection
// beyond closes the oldest of them, in order, and is held or served itself.
TEST_P(Loop, AtTheConnectionBoundTheOldestSilentConnectionsMakeRoom)
{
    const int bound = 8;
    server.MaxConnections = bound;
    Start([](http::Server &, http::Context &, http::Request &req, http::Response &resp) {
        resp.ContentText = "served " + req.Path;
    });
    const std::string half = "GET /held HTTP/1.1\r\n";
    for (int newcomers : {0, 1, 3}) {
        std::vector<SOCKET> held;
        std::vector<std::string> rest;  // what each still sends of its request
        for (int i = 0; i < bound; ++i) {
            held.push_back(Hold(1, i % 2 ? half : "")[0]);
            rest.push_back(i % 2 ? "\r\n" : half + "\r\n");
        }
        Sleep(300);
        for (int i = 0; i < bound; ++i)
            EXPECT_TRUE(testhttp::StaysOpen(held[i], 10)) << newcomers << " newcomers, " << i;
        // The last newcomer asks at once and is served; the others are silent.
        for (int i = 0; i < newcomers; ++i) {
            if (i + 1 < newcomers) {
                held.push_back(Hold(1)[0]);
                rest.push_back(half + "\r\n");
            } else {
                EXPECT_EQ(testhttp::Request(port, "GET", "/new").Body, "served /new") << i;
            }
            EXPECT_TRUE(testhttp::ClosedWithoutAnswer(held[i])) << i;
            for (size_t j = i + 1; j < held.size(); ++j)
                EXPECT_TRUE(testhttp::StaysOpen(held[j], 10)) << i << " newcomers, " << j;
        }
        for (size_t i = newcomers; i < held.size(); ++i) {
            testhttp::SendAll(held[i], rest[i]);
            EXPECT_EQ(testhttp::ParseReply(testhttp::ReadAll(held[i])).Body, "served /held")
                << newcomers << " newcomers, " << i;
        }
        CloseAll(held);
        Sleep(100);
    }
}

// Only when every connection at the bound is busy with its request is a new
// one closed at once; the busy ones are answered.
TEST_P(Loop, AtTheConnectionBoundANewConnectionIsClosedWhenAllAreBusy)
{
    const int bound = 4;
    server.MaxConnections = bound;
    server.MinThreads = bound;
    std::mutex m;
    std::condition_variable cv;
    int inside = 0;
    bool go = false;
    Start([&](http::Server &, http::Context &, http::Request &, http::Response &resp) {
        std::unique_lock<std::mutex> lk(m);
        ++inside;
        cv.notify_all();
        cv.wait_for(lk, std::chrono::seconds(20), [&] { return go; });
        resp.ContentText = "busy";
    });
    std::vector<SOCKET> busy = Hold(2, "GET /busy HTTP/1.1\r\n\r\n");
    std::vector<SOCKET> body = Hold(2, "POST /busy HTTP/1.1\r\nContent-Length: 10\r\n\r\nbody");
    {
        std::unique_lock<std::mutex> lk(m);
        EXPECT_TRUE(cv.wait_for(lk, std::chrono::seconds(10), [&] { return inside == 2; }));
    }
    Sleep(100);
    SOCKET extra = testhttp::Connect(port);
    EXPECT_TRUE(testhttp::ClosedWithoutAnswer(extra, 3000));
    closesocket(extra);
    for (SOCKET s : body)
        testhttp::SendAll(s, "+rest.");
    {
        std::lock_guard<std::mutex> lk(m);
        go = true;
    }
    cv.notify_all();
    for (SOCKET s : busy)
        EXPECT_EQ(testhttp::ParseReply(testhttp::ReadAll(s)).Body, "busy");
    for (SOCKET s : body)
        EXPECT_EQ(testhttp::ParseReply(testhttp::ReadAll(s)).Body, "busy");
    CloseAll(busy);
    CloseAll(body);
}

// Unfinished heads and receive buffers stay within the memory bound they
// share with the bodies: a long head beyond it waits for room, a body gets
// 503, and a short head closes the oldest unfinished head to make room. The
// heads that waited go on as the others end, and every one is answered.
TEST_P(Loop, UnfinishedHeadsStayWithinTheMemoryBoundTheyShareWithBodies)
{
    const int64_t bound = 256 * 1024;
    const int count = 16;  // twice what the bound holds
    server.MaxRequestMemory = bound;
    Start([](http::Server &, http::Context &, http::Request &req, http::Response &resp) {
        resp.ContentText = "served " + std::to_string(req.Body.size());
    });
    const std::string line(15000, 'h');
    const std::string head = "GET /h HTTP/1.1\r\nX-A: " + line + "\r\nX-B: " + line + "\r\n";
    ASSERT_GT(count * (static_cast<int64_t>(head.size()) + 4096), 2 * bound);
    std::vector<SOCKET> heads = Hold(count, head, 50);
    Sleep(300);
    for (int i = 0; i < count; ++i)
        EXPECT_TRUE(testhttp::StaysOpen(heads[i], 10)) << i << ": waits, is not closed";
    // A body's bytes find no room beside them; short heads make room, each
    // closing the oldest unfinished head.
    const std::string post = "POST /b HTTP/1.1\r\nContent-Length: 60000\r\n\r\n";
    EXPECT_EQ(testhttp::ParseReply(testhttp::Exchange(port, post + std::string(60000, 'b'))).Status,
              503);
    EXPECT_EQ(testhttp::ParseReply(SplitExchange("GET /g", " HTTP/1.1\r\n\r\n")).Body, "served 0");
    int closed = 0;
    while (closed < count && !testhttp::StaysOpen(heads[closed], 100))
        EXPECT_TRUE(testhttp::ClosedWithoutAnswer(heads[closed++]));
    EXPECT_GE(closed, 1);
    EXPECT_LE(closed, 2);
    for (int i = closed; i < count; ++i) {
        testhttp::SendAll(heads[i], "\r\n");
        EXPECT_EQ(testhttp::ParseReply(testhttp::ReadAll(heads[i])).Body, "served 0") << i;
    }
    CloseAll(heads);
    // With the heads gone, the body has its room again.
    EXPECT_EQ(testhttp::ParseReply(testhttp::Exchange(port, post + std::string(60000, 'b'))).Body,
              "served 60000");
}

INSTANTIATE_TEST_SUITE_P(Completions, Loop, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? "EveryResultFromPort" : "SkippedOnSuccess";
                         });

}  // namespace
