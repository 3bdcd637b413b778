// The HTTP server component under clients that read slowly or not at all,
// send more than their request, trickle their body or come in crowds: the
// answers, the threads and the bounds, over real sockets.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "http/HttpServer.h"
#include "http/http_client_helpers.h"
#include "http/server_fixture.h"

using testhttp::ProcessThreads;


namespace {

using testhttp::ConnectSmall;
using testhttp::ReadEnd;
using testhttp::Reply;

// An answer body of size bytes of 'z' that says when it has been let go.
class MarkedStream : public http::ContentStream {
public:
    MarkedStream(int64_t size, std::atomic<int> &closed) : FSize(size), FClosed(closed) {}
    ~MarkedStream() override { ++FClosed; }
    int64_t Size() const override { return FSize; }
    size_t Read(char *buffer, size_t count) override
    {
        int64_t left = FSize - FPos;
        if (static_cast<int64_t>(count) > left)
            count = static_cast<size_t>(left);
        memset(buffer, 'z', count);
        FPos += static_cast<int64_t>(count);
        return count;
    }

private:
    int64_t FSize, FPos = 0;
    std::atomic<int> &FClosed;
};

bool WaitFor(const std::function<bool()> &done, int ms)
{
    for (int waited = 0; !done(); waited += 20) {
        if (waited >= ms)
            return false;
        Sleep(20);
    }
    return true;
}

class Answers : public testhttp::ServerTest {};

TEST_F(Answers, ClientThatNeverReadsIsCutAfterTheSendLimit)
{
    server.SendTimeout = 3000;
    server.MinThreads = 1;
    server.IdleThreadTimeout = 200;
    std::atomic<int> closed{0};
    const int64_t size = 64 * 1024 * 1024;
    Start([&](http::Server &, http::Context &, http::Request &req, http::Response &resp) {
        if (req.Path == "/big")
            resp.Stream.reset(new MarkedStream(size, closed));
    });
    // At rest after a first request: threads started on first use are counted.
    EXPECT_EQ(testhttp::Request(port, "GET", "/small").Status, 200);
    Sleep(400);
    int resting = ProcessThreads();
    std::vector<SOCKET> readers;
    for (int i = 0; i < 4; ++i) {
        readers.push_back(ConnectSmall(port));
        ASSERT_NE(readers.back(), INVALID_SOCKET);
        testhttp::SendAll(readers.back(), "GET /big HTTP/1.1\r\n\r\n");
    }
    // Long before the send limit, the threads that filled the clients'
    // buffers are idle and gone: no thread waits on these clients.
    EXPECT_TRUE(WaitFor([&] { return ProcessThreads() <= resting + 1; }, 2000)) << ProcessThreads();
    EXPECT_EQ(closed, 0);
    // Cut within a moment of the limit, their streams let go.
    EXPECT_TRUE(WaitFor([&] { return closed == 4; }, 10000)) << closed;
    for (SOCKET s : readers) {
        testhttp::ReadResult r = testhttp::ReadToEnd(s, 10000);
        EXPECT_NE(r.End, ReadEnd::TimedOut);
        EXPECT_LT(static_cast<int64_t>(r.Data.size()), size);
        closesocket(s);
    }
    EXPECT_TRUE(WaitFor([&] { return ProcessThreads() <= resting; }, 5000)) << ProcessThreads();
    EXPECT_EQ(testhttp::Request(port, "GET", "/small").Status, 200);
}

TEST_F(Answers, NormalGetIsAnsweredAtOnceWhile600ClientsReadSlowly)
{
    server.MinThreads = 2;
    server.MaxThreads = 16;
    std::atomic<int> closed{0};
    Start([&](http::Server &, http::Context &, http::Request &req, http::Response &resp) {
        if (req.Path == "/big")
            resp.Stream.reset(new MarkedStream(1024 * 1024, closed));
        else if (req.Path == "/huge")  // more than the system's socket buffers take
            resp.Stream.reset(new MarkedStream(64 * 1024 * 1024, closed));
        else
            resp.ContentText = "small";
    });
    std::vector<SOCKET> slow;
    for (int i = 0; i < 600; ++i) {
        SOCKET s = ConnectSmall(port);
        ASSERT_NE(s, INVALID_SOCKET) << i;
        testhttp::SendAll(s, i < 24 ? "GET /huge HTTP/1.1\r\n\r\n" : "GET /big HTTP/1.1\r\n\r\n");
        DWORD brief = 50;  // a read takes what is there
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&brief), sizeof brief);
        slow.push_back(s);
    }
    // They read a little now and then; the normal ones come in between.
    char buf[1024];
    for (int round = 0; round < 5; ++round) {
        for (size_t i = round; i < slow.size(); i += 5)
            recv(slow[i], buf, sizeof buf, 0);
        auto t0 = std::chrono::steady_clock::now();
        SOCKET s = testhttp::Connect(port);
        testhttp::SendAll(s, "GET /small HTTP/1.1\r\n\r\n");
        testhttp::ReadResult r = testhttp::ReadToEnd(s, 5000);
        closesocket(s);
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - t0).count();
        EXPECT_EQ(r.End, ReadEnd::Closed) << round << ": " << testhttp::ReadEndName(r.End);
        EXPECT_EQ(testhttp::ParseReply(r.Data).Body, "small") << round << " after " << took << " ms";
    }
    for (SOCKET s : slow)
        closesocket(s);
}

TEST_F(Answers, ThreadsStayAtTheirMinimumAfterABurst)
{
    server.MinThreads = 3;
    server.IdleThreadTimeout = 200;
    Start([](http::Server &, http::Context &, http::Request &req, http::Response &resp) {
        if (req.Path == "/wait")
            Sleep(100);
        resp.ContentText = std::string(4096, 'x');
    });
    int resting = ProcessThreads();
    std::atomic<int> good{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 24; ++c)
        clients.emplace_back([&, c] {
            for (int i = 0; i < 20; ++i)
                if (testhttp::Request(port, "GET", (c + i) % 4 ? "/" : "/wait").Body.size() == 4096)
                    ++good;
        });
    for (auto &t : clients)
        t.join();
    EXPECT_EQ(good.load(), 24 * 20);
    // Back at rest once the extra threads have idled, and never below it.
    EXPECT_TRUE(WaitFor([&] { return ProcessThreads() <= resting; }, 5000)) << ProcessThreads();
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(ProcessThreads(), resting);
        Sleep(50);
    }
    EXPECT_EQ(testhttp::Request(port, "GET", "/").Body.size(), 4096u);
}

TEST_F(Answers, HandlerThreadsStayWithinMaxThreads)
{
    server.MinThreads = 1;
    server.MaxThreads = 4;
    std::mutex m;
    int inside = 0, most = 0;
    Start([&](http::Server &, http::Context &, http::Request &, http::Response &resp) {
        {
            std::lock_guard<std::mutex> lk(m);
            most = std::max(most, ++inside);
        }
        Sleep(300);
        {
            std::lock_guard<std::mutex> lk(m);
            --inside;
        }
        resp.ContentText = "done";
    });
    std::vector<std::thread> clients;
    std::atomic<int> good{0};
    for (int c = 0; c < 12; ++c)
        clients.emplace_back([&] {
            if (testhttp::Request(port, "GET", "/").Body == "done")
                ++good;
        });
    for (auto &t : clients)
        t.join();
    EXPECT_EQ(good.load(), 12);
    EXPECT_EQ(most, 4);
}

TEST_F(Answers, BytesAfterAPostBodyLeaveTheAnswerWhole)
{
    const std::string page(200000, 'p');
    Start([&](http::Server &, http::Context &, http::Request &req, http::Response &resp) {
        if (req.Path == "/slow")
            Sleep(200);
        resp.ContentText = page;
    });
    struct Case {
        const char *what;
        std::string first, later;
    } cases[] = {
        {"CRLF behind the body", "POST /p HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", "\r\n"},
        {"a second request behind", "POST /p HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc",
         "GET / HTTP/1.1\r\n\r\n"},
        {"bytes behind a GET while it is handled",
         "GET /slow HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "xyz"},
    };
    for (const Case &c : cases)
        for (int run = 0; run < 3; ++run) {
            SOCKET s = ConnectSmall(port, 8192);
            testhttp::SendAll(s, c.first);
            Sleep(50);
            testhttp::SendAll(s, c.later);
            Sleep(100);  // a client that starts reading late
            testhttp::ReadResult r = testhttp::ReadToEnd(s, 10000);
            closesocket(s);
            EXPECT_EQ(r.End, ReadEnd::Closed) << c.what << ": " << testhttp::ReadEndName(r.End)
                                              << " after " << r.Data.size() << " bytes";
            EXPECT_TRUE(testhttp::ParseReply(r.Data).Body == page) << c.what;
        }
}

TEST_F(Answers, TransferEncodingGets411AtOnce)
{
    server.ServerSoftware = "test/1.0";
    std::atomic<int> calls{0};
    Start([&](http::Server &, http::Context &, http::Request &, http::Response &) { ++calls; });
    const char *cases[] = {
        "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n",
        "POST /c HTTP/1.1\r\nContent-Length: 5\r\ntransfer-encoding: gzip, chunked\r\n\r\n",
        "GET /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
    };
    for (const char *raw : cases) {
        auto t0 = std::chrono::steady_clock::now();
        SOCKET s = testhttp::Connect(port);
        testhttp::SendAll(s, raw);  // and never the last chunk
        testhttp::ReadResult r = testhttp::ReadToEnd(s, 5000);
        closesocket(s);
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - t0).count();
        Reply a = testhttp::ParseReply(r.Data);
        EXPECT_EQ(a.StatusLine, "HTTP/1.1 411 Length Required") << raw;
        EXPECT_NE(r.End, ReadEnd::TimedOut) << raw;
        EXPECT_LT(took, 3000) << raw;
        EXPECT_EQ(a.Header("Connection"), "close");
        EXPECT_EQ(a.Header("Server"), "test/1.0");
        EXPECT_EQ(a.Header("Cache-control"), "no-cache");
        EXPECT_EQ(a.Header("Pragma"), "no-cache");
    }
    EXPECT_EQ(calls.load(), 0);
}

TEST_F(Answers, PageServedEvery50MsCanBeOpenedForWriting)
{
    server.SendTimeout = 1500;
    testhttp::TempTree tree("tovsave");
    tree.File("page.html", std::string(4096, 'h'));
    tree.File("big.bin", std::string(8 * 1024 * 1024, 'b'));
    Start([&](http::Server &, http::Context &, http::Request &req, http::Response &resp) {
        resp.Stream = http::OpenFileStream(tree.Path(req.Path.substr(1)));
    });
    auto openForWrite = [&](const char *name) {
        HANDLE h = CreateFileA(tree.Path(name).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD err = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
        return err;
    };
    std::atomic<bool> stop{false};
    std::atomic<int> served{0};
    std::thread traffic([&] {
        while (!stop) {
            if (testhttp::Request(port, "GET", "/page.html").Body.size() == 4096)
                ++served;
            Sleep(50);
        }
    });
    WaitFor([&] { return served >= 3; }, 5000);
    // An editor saves within a second while the page is being served.
    bool saved = false;
    auto t0 = std::chrono::steady_clock::now();
    while (!saved && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(1)) {
        saved = openForWrite("page.html") == 0;
        Sleep(10);
    }
    stop = true;
    traffic.join();
    EXPECT_TRUE(saved);
    EXPECT_GE(served.load(), 3);

    // While an answer sends a file, others may read it but not write it;
    // once that answer is cut, they may.
    SOCKET s = ConnectSmall(port);
    testhttp::SendAll(s, "GET /big.bin HTTP/1.1\r\n\r\n");
    Sleep(300);
    EXPECT_EQ(openForWrite("big.bin"), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    HANDLE r = CreateFileA(tree.Path("big.bin").c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(r, INVALID_HANDLE_VALUE);
    if (r != INVALID_HANDLE_VALUE)
        CloseHandle(r);
    EXPECT_TRUE(WaitFor([&] { return openForWrite("big.bin") == 0; }, 8000));
    closesocket(s);
}

TEST_F(Answers, TricklingBodyIsCut)
{
    server.MinBodyRate = 500;
    server.BodyRateWindow = 1000;
    std::atomic<int> calls{0};
    Start([&](http::Server &, http::Context &, http::Request &req, http::Response &resp) {
        ++calls;
        resp.ContentText = std::to_string(req.Body.size());
    });
    struct Case {
        size_t piece;  // bytes every 100 ms
        bool cut;
    } cases[] = {{20, true}, {200, false}};
    for (const Case &c : cases) {
        calls = 0;
        SOCKET s = testhttp::Connect(port);
        testhttp::SendAll(s, "POST /t HTTP/1.1\r\nContent-Length: 6000\r\n\r\n");
        size_t sent = 0;
        bool dropped = false;
        for (int i = 0; i < 40 && sent < 6000 && !dropped; ++i) {
            dropped = send(s, std::string(c.piece, 't').data(), static_cast<int>(c.piece), 0) <= 0;
            sent += c.piece;
            Sleep(100);
        }
        testhttp::ReadResult r = testhttp::ReadToEnd(s, 5000);
        closesocket(s);
        EXPECT_NE(r.End, ReadEnd::TimedOut) << c.piece;
        if (c.cut) {
            EXPECT_EQ(r.Data, "") << c.piece;
            EXPECT_EQ(calls.load(), 0) << c.piece;
        } else {
            EXPECT_EQ(testhttp::ParseReply(r.Data).Body, "6000") << c.piece;
        }
    }
}

TEST_F(Answers, ConnectionBoundAndBodyBudgets)
{
    server.MaxConnections = 20;
    server.MaxMemoryBodies = 100000;
    server.MaxFileBodies = 3 * 1024 * 1024;
    server.ServerSoftware = "test/1.0";
    Start([](http::Server &, http::Context &, http::Request &req, http::Response &resp) {
        resp.ContentText = std::to_string(req.Body.size() +
                                          (req.BodyFile ? req.BodyFile->Size() : 0));
    });
    // Connections beyond the bound close the oldest silent ones, in order.
    std::vector<SOCKET> idle;
    for (int i = 0; i < 20; ++i)
        idle.push_back(testhttp::Connect(port));
    Sleep(200);
    for (int i = 0; i < 3; ++i) {
        idle.push_back(testhttp::Connect(port));
        EXPECT_TRUE(testhttp::ClosedWithoutAnswer(idle[i], 3000)) << i;
    }
    for (SOCKET s : idle)
        closesocket(s);
    EXPECT_TRUE(WaitFor([&] { return testhttp::Request(port, "GET", "/").Status == 200; }, 5000));

    // A body whose next bytes the budget has no room for gets 503, with the
    // fixed headers; what the first body has not sent yet holds nothing.
    struct Case {
        const char *what;
        int64_t held, next;
    } cases[] = {{"in memory", 60000, 60000}, {"in temporary files", 2 << 20, 2 << 20}};
    for (const Case &c : cases) {
        SOCKET first = testhttp::Connect(port);
        testhttp::SendAll(first, "POST /a HTTP/1.1\r\nContent-Length: " + std::to_string(c.held) +
                                     "\r\n\r\n" + std::string(1000, 'a'));
        Sleep(200);
        Reply early = testhttp::ParseReply(testhttp::Exchange(
            port, "POST /b HTTP/1.1\r\nContent-Length: 5\r\n\r\nearly"));
        EXPECT_EQ(early.Body, "5") << c.what;
        testhttp::SendAll(first, std::string(static_cast<size_t>(c.held) - 2000, 'a'));
        Sleep(200);
        Reply refused = testhttp::ParseReply(testhttp::Exchange(
            port, "POST /b HTTP/1.1\r\nContent-Length: " + std::to_string(c.next) + "\r\n\r\n" +
                      std::string(static_cast<size_t>(c.next), 'b')));
        EXPECT_EQ(refused.StatusLine, "HTTP/1.1 503 Service Unavailable") << c.what;
        EXPECT_EQ(refused.Header("Server"), "test/1.0") << c.what;
        EXPECT_EQ(refused.Header("Cache-control"), "no-cache") << c.what;
        EXPECT_EQ(refused.Header("Pragma"), "no-cache") << c.what;
        // Once the first body is whole and answered, its room is free again.
        testhttp::SendAll(first, std::string(1000, 'a'));
        EXPECT_EQ(testhttp::ParseReply(testhttp::ReadAll(first)).Body, std::to_string(c.held))
            << c.what;
        closesocket(first);
        Reply again = testhttp::ParseReply(testhttp::Exchange(
            port, "POST /c HTTP/1.1\r\nContent-Length: " + std::to_string(c.next) + "\r\n\r\n" +
                      std::string(static_cast<size_t>(c.next), 'c')));
        EXPECT_EQ(again.Body, std::to_string(c.next)) << c.what;
    }
}

}  // namespace

namespace {

// Reads an answer at about rate bytes a second until the server closes or is
// silent for 10 s; the socket's receive buffer is small, so the server sees
// the rate.
testhttp::ReadResult ReadSteadily(SOCKET s, int64_t rate)
{
    DWORD brief = 10000;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&brief), sizeof brief);
    testhttp::ReadResult r;
    auto t0 = std::chrono::steady_clock::now();
    char buf[4096];
    for (;;) {
        int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - t0).count();
        int64_t due = rate * ms / 1000 - static_cast<int64_t>(r.Data.size());
        if (due <= 0) {
            Sleep(5);
            continue;
        }
        int n = recv(s, buf, static_cast<int>(std::min<int64_t>(due, sizeof buf)), 0);
        if (n > 0) {
            r.Data.append(buf, n);
            continue;
        }
        r.End = n == 0 ? ReadEnd::Closed
                       : WSAGetLastError() == WSAETIMEDOUT ? ReadEnd::TimedOut : ReadEnd::Reset;
        return r;
    }
}

}  // namespace

// A client that keeps taking bytes gets the whole answer, however slowly it
// reads: the send limit counts from its last progress, and no piece that
// waits for it takes longer than the limit at its rate.
TEST_F(Answers, ClientsThatKeepReadingGetTheWholeAnswer)
{
    server.SendTimeout = 2000;
    Start([](http::Server &, http::Context &, http::Request &req, http::Response &resp) {
        static std::atomic<int> unused{0};
        resp.Stream.reset(new MarkedStream(std::stoll(req.Query), unused));
    });
    struct Case {
        int64_t size, rate;  // the limit is 2 s: 1 MiB pieces take longer at the first rate,
    } cases[] = {            // 64 KiB ones at the second, and so do megabytes in system buffers
        {8 * 1024 * 1024, 720 * 1000},
        {160 * 1024, 12 * 1000},
    };
    std::vector<testhttp::ReadResult> got(2);
    std::vector<std::thread> readers;
    for (size_t i = 0; i < 2; ++i)
        readers.emplace_back([&, i] {
            SOCKET s = ConnectSmall(port);
            testhttp::SendAll(s, "GET /f?" + std::to_string(cases[i].size) + " HTTP/1.1\r\n\r\n");
            got[i] = ReadSteadily(s, cases[i].rate);
            closesocket(s);
        });
    for (auto &t : readers)
        t.join();
    for (size_t i = 0; i < 2; ++i) {
        Reply r = testhttp::ParseReply(got[i].Data);
        EXPECT_EQ(got[i].End, ReadEnd::Closed) << cases[i].rate << ": " << testhttp::ReadEndName(got[i].End);
        EXPECT_EQ(r.Header("Content-Length"), std::to_string(cases[i].size)) << cases[i].rate;
        EXPECT_EQ(static_cast<int64_t>(r.Body.size()), cases[i].size) << cases[i].rate;
    }
}

// Answers whose clients read slowly or not at all are the loop's alone: with
// the pool's one thread held by a handler, they cost it no thread, and a
// normal request is answered once the handler is done.
TEST_F(Answers, ClientsThatDoNotTakeTheirAnswerLeaveThePoolAtRest)
{
    server.MinThreads = 1;
    server.MaxThreads = 16;
    server.IdleThreadTimeout = 30000;  // a thread the pool grows stays to be counted
    std::atomic<int> closed{0};
    Start([&](http::Server &, http::Context &, http::Request &req, http::Response &resp) {
        if (req.Path == "/big")
            resp.Stream.reset(new MarkedStream(64 * 1024 * 1024, closed));
        else if (req.Path == "/hold")
            Sleep(2000);
        resp.ContentText = "small";
    });
    EXPECT_EQ(testhttp::Request(port, "GET", "/small").Body, "small");
    std::vector<SOCKET> still;
    for (int i = 0; i < 6; ++i) {
        still.push_back(ConnectSmall(port));
        testhttp::SendAll(still.back(), "GET /big HTTP/1.1\r\n\r\n");
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> slow;
    for (int i = 0; i < 4; ++i)
        slow.emplace_back([&] {
            SOCKET s = ConnectSmall(port);
            testhttp::SendAll(s, "GET /big HTTP/1.1\r\n\r\n");
            char buf[4096];
            while (!stop && recv(s, buf, sizeof buf, 0) > 0)
                Sleep(2);  // 2 MB/s at most: the server's sends wait now and then
            closesocket(s);
        });
    Sleep(1000);
    int resting = ProcessThreads();
    std::string held;
    std::thread holder([&] { held = testhttp::Request(port, "GET", "/hold").Body; });
    int most = 0;
    for (int i = 0; i < 30; ++i) {
        most = std::max(most, ProcessThreads());
        Sleep(50);
    }
    holder.join();
    EXPECT_EQ(held, "small");
    // The client thread of the held request is the one more.
    EXPECT_LE(most, resting + 1) << "at rest " << resting;
    EXPECT_EQ(testhttp::Request(port, "GET", "/small").Body, "small");
    stop = true;
    for (auto &t : slow)
        t.join();
    for (SOCKET s : still)
        closesocket(s);
}

// Bodies are counted against the budgets as their bytes arrive: bodies that
// declare all of both budgets and trickle leave room for a small one.
TEST_F(Answers, TricklingBodiesLeaveASmallPostItsAnswer)
{
    Start([](http::Server &, http::Context &, http::Request &req, http::Response &resp) {
        resp.ContentText = req.Body;
    });
    std::vector<SOCKET> trickling;
    for (int i = 0; i < 68; ++i) {
        trickling.push_back(testhttp::Connect(port));
        ASSERT_NE(trickling.back(), INVALID_SOCKET) << i;
        std::string length = i < 64 ? "1048576" : "268435456";  // 64 MiB in memory, 1 GiB in files
        testhttp::SendAll(trickling.back(), "POST /t HTTP/1.1\r\nContent-Length: " + length +
                                                "\r\n\r\n" + std::string(100, 't'));
    }
    for (int round = 0; round < 3; ++round) {
        Sleep(200);
        for (SOCKET s : trickling)
            testhttp::SendAll(s, std::string(100, 't'));
    }
    Reply r = testhttp::ParseReply(
        testhttp::Exchange(port, "POST /small HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello"));
    EXPECT_EQ(r.StatusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(r.Body, "hello");
    for (SOCKET s : trickling)
        closesocket(s);
}

// A small file is sent as it now is, also when it looks as it did at an
// earlier answer: another file renamed over it, or the file rewritten with
// its write time put back, at the same size and write time.
TEST_F(Answers, ReplacedFileOfTheSameSizeAndTimeIsSentAsItNowIs)
{
    testhttp::TempTree tree("tovcopy");
    Start([&](http::Server &, http::Context &, http::Request &req, http::Response &resp) {
        std::string path = tree.Path(req.Path.substr(1));
        WIN32_FILE_ATTRIBUTE_DATA look;
        GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &look);
        resp.Stream = http::OpenFileStream(path, &look);
    });
    struct Case {
        const char *name;
        bool renamed;  // else rewritten in place
    } cases[] = {{"renamed.html", true}, {"rewritten.html", false}};
    for (const Case &c : cases) {
        tree.File(c.name, "old-text");
        tree.SetLocalWriteTime(c.name, 2020, 1, 2, 3, 4, 5);
    }
    Sleep(2500);  // settled: no write within the clock's granule
    for (const Case &c : cases)
        EXPECT_EQ(testhttp::Request(port, "GET", std::string("/") + c.name).Body, "old-text") << c.name;
    for (const Case &c : cases) {
        if (c.renamed) {
            tree.File("new.tmp", "new-text");
            tree.SetLocalWriteTime("new.tmp", 2020, 1, 2, 3, 4, 5);
            ASSERT_TRUE(MoveFileExA(tree.Path("new.tmp").c_str(), tree.Path(c.name).c_str(),
                                    MOVEFILE_REPLACE_EXISTING));
        } else {
            HANDLE h = CreateFileA(tree.Path(c.name).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
            DWORD done = 0;
            WriteFile(h, "new-text", 8, &done, nullptr);
            CloseHandle(h);
            tree.SetLocalWriteTime(c.name, 2020, 1, 2, 3, 4, 5);
        }
        WIN32_FILE_ATTRIBUTE_DATA a;
        ASSERT_TRUE(GetFileAttributesExA(tree.Path(c.name).c_str(), GetFileExInfoStandard, &a));
        EXPECT_EQ(a.nFileSizeLow, 8u) << c.name;
        EXPECT_EQ(testhttp::Request(port, "GET", std::string("/") + c.name).Body, "new-text") << c.name;
    }
}

// A stream whose reads fail: at the first read, or after failAfter bytes.
class FailingStream : public http::ContentStream {
public:
    FailingStream(int64_t size, int64_t failAfter) : FSize(size), FFailAfter(failAfter) {}
    int64_t Size() const override { return FSize; }
    size_t Read(char *buffer, size_t count) override
    {
        if (FPos + static_cast<int64_t>(count) > FFailAfter)
            throw http::EFOpenError("failing.bin", ERROR_CRC);
        memset(buffer, 'f', count);
        FPos += static_cast<int64_t>(count);
        return count;
    }

private:
    int64_t FSize, FFailAfter, FPos = 0;
};

// A read that fails before the first byte of the file is sent gives the
// 500 answer with the open error's message and the platform's reason; one
// that fails later cuts the connection short of the length it promised.
TEST_F(Answers, FailedReadIsA500BeforeTheFirstByteAndACutAfter)
{
    const std::string pipe = "\\\\.\\pipe\\tovread" + std::to_string(GetCurrentProcessId());
    Start([&](http::Server &, http::Context &, http::Request &req, http::Response &resp) {
        resp.CacheControl = "max-age=360000, must-revalidate";
        if (req.Path == "/pipe")
            resp.Stream = http::OpenFileStream(pipe);
        else if (req.Path == "/first")
            resp.Stream.reset(new FailingStream(1 << 20, 0));
        else
            resp.Stream.reset(new FailingStream(8 << 20, 3 << 20));
    });
    // A pipe whose other end goes as soon as the file is opened: its read fails.
    HANDLE server = CreateNamedPipeA(pipe.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    std::thread ender([server] {
        ConnectNamedPipe(server, nullptr);
        CloseHandle(server);
    });
    Reply piped = testhttp::Request(port, "GET", "/pipe");
    ender.join();
    std::string opened = "Cannot open file \"" + pipe + "\". ";
    EXPECT_EQ(piped.StatusLine, "HTTP/1.1 500 Internal Server Error");
    EXPECT_EQ(piped.Body.substr(0, opened.size()), opened);
    EXPECT_GT(piped.Body.size(), opened.size()) << "no reason: " << piped.Body;

    Reply first = testhttp::Request(port, "GET", "/first");
    std::string reason = http::EFOpenError("failing.bin", ERROR_CRC).what();
    EXPECT_EQ(first.StatusLine, "HTTP/1.1 500 Internal Server Error");
    EXPECT_EQ(first.Body, reason);
    EXPECT_NE(reason.find("Cannot open file \"failing.bin\". "), std::string::npos);
    EXPECT_GT(reason.size(), std::string("Cannot open file \"failing.bin\". ").size());

    SOCKET s = testhttp::Connect(port);
    testhttp::SendAll(s, "GET /later HTTP/1.1\r\n\r\n");
    testhttp::ReadResult later = testhttp::ReadToEnd(s, 10000);
    closesocket(s);
    Reply cut = testhttp::ParseReply(later.Data);
    EXPECT_NE(later.End, ReadEnd::TimedOut);
    EXPECT_EQ(cut.Status, 200);
    EXPECT_EQ(cut.Header("Content-Length"), std::to_string(8 << 20));
    EXPECT_LE(static_cast<int64_t>(cut.Body.size()), 3 << 20);
}
