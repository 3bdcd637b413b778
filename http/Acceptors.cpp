#include <winsock2.h>
#include <ws2tcpip.h>

#include "http/Acceptors.h"

#include <chrono>
#include <climits>

namespace http {

namespace {

// How long every thread must have been busy before one more starts: short
// answers never grow the pool, slow ones do.
constexpr uint64_t GrowAfterMs = 25;
// What the first read takes of a new connection.
constexpr int FirstPiece = 4 * 1024;
// How long it waits for that first read; a client that sends nothing by then
// goes to the event loop.
constexpr int FirstWaitMs = 5;

}  // namespace

bool Acceptors::Start(SOCKET listener, size_t minThreads, size_t maxThreads,
                      const LoopLimits &limits, EventLoop &loop, ServeEvent serve)
{
    std::lock_guard<std::mutex> lk(FLock);
    FListener = listener;
    FMin = minThreads > 0 ? minThreads : 1;
    FMax = maxThreads > FMin ? maxThreads : FMin;
    FLimits = limits;
    FLoop = &loop;
    FServe = std::move(serve);
    FAccepting = true;
    FBusySince = 0;
    for (size_t i = 0; i < FMin; ++i)
        SpawnLocked();
    return FRunning > 0;
}

bool Acceptors::SpawnLocked()
{
    if (!FAccepting || FRunning >= FMax)
        return false;
    FThreads.emplace_back();
    auto self = std::prev(FThreads.end());
    try {
        *self = std::thread([this, self] { Run(self); });
    } catch (...) {
        FThreads.erase(self);
        return false;
    }
    ++FRunning;
    return true;
}

void Acceptors::Grow()
{
    std::list<std::thread> done;
    {
        std::lock_guard<std::mutex> lk(FLock);
        done.swap(FFinished);
        uint64_t now = GetTickCount64();
        if (FWaiting > 0 || !FAccepting) {
            FBusySince = 0;
        } else if (FBusySince == 0) {
            FBusySince = now;
        } else if (now - FBusySince >= GrowAfterMs) {
            SpawnLocked();
            FBusySince = 0;
        }
    }
    for (std::thread &t : done)
        t.join();
}

void Acceptors::Run(std::list<std::thread>::iterator self)
{
    std::vector<char> scratch;
    while (FAccepting) {
        sockaddr_in peer{};
        int len = sizeof peer;
        ++FWaiting;
        SOCKET s = accept(FListener, reinterpret_cast<sockaddr *>(&peer), &len);
        --FWaiting;
        if (!FAccepting) {
            if (s != INVALID_SOCKET)
                closesocket(s);
            break;  // the listening socket is closed
        }
        if (s == INVALID_SOCKET) {
            Sleep(10);  // out of resources for a moment
            continue;
        }
        std::unique_ptr<Connection> conn(new Connection);
        conn->Socket = s;
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        conn->PeerIP = text;
        conn->PeerPort = ntohs(peer.sin_port);
        // Most clients send their whole request right behind the connection:
        // it is read if it comes within a moment. (Counted as waiting, so a
        // crowd of silent connections does not grow the threads.)
        WSAPOLLFD ready{s, POLLRDNORM, 0};
        ++FWaiting;
        int polled = WSAPoll(&ready, 1, FirstWaitMs);
        --FWaiting;
        if (polled == 1 && (ready.revents & (POLLRDNORM | POLLHUP))) {
            char buf[FirstPiece];
            int n = recv(s, buf, sizeof buf, 0);
            if (n <= 0) {
                closesocket(s);  // gone without a request
                continue;
            }
            conn->In.assign(buf, n);
            if (TakeComplete(*conn)) {
                try {
                    FServe(std::move(conn), scratch);
                } catch (...) {
                    // costs this connection only
                }
                std::lock_guard<std::mutex> lk(FLock);
                if (FRunning > FMin && FWaiting > 0)
                    break;  // not needed now: another waits for connections
                continue;
            }
        }
        FLoop->Adopt(std::move(conn));
    }
    std::lock_guard<std::mutex> lk(FLock);
    --FRunning;
    FFinished.splice(FFinished.end(), FThreads, self);
    FEnded.notify_all();
}

// A request whole in the first read that needs nothing more of the loop (no
// body to come, no answer of the component's own).
bool Acceptors::TakeComplete(Connection &c)
{
    size_t headEnd = FindHeadEnd(c.In, 0);
    if (headEnd == std::string::npos || headEnd > MaxHead)
        return false;
    Request req;
    if (!ParseRequestHead(c.In.substr(0, headEnd), req))
        return false;
    if ((req.Method != "GET" && req.Method != "POST" && req.Method != "HEAD") ||
        (req.HasHeader("Authorization") && !SameText(req.AuthType, "Basic")) ||
        req.ContentLength > FLimits.MaxBody)
        return false;
    int64_t body = req.ContentLength >= 0 ? req.ContentLength : (req.Method == "POST" ? -1 : 0);
    size_t end = headEnd + static_cast<size_t>(body);
    if (body < 0 || c.In.size() < end)
        return false;
    if (req.Method == "POST")
        req.Body = c.In.substr(headEnd, static_cast<size_t>(body));
    // Bytes behind the request, or a full first read: the client may send
    // more, so its connection is closed lingering.
    c.MayHaveMore = c.In.size() > end || c.In.size() == static_cast<size_t>(FirstPiece);
    c.Req = std::move(req);
    c.Req.PeerSocket = static_cast<uintptr_t>(c.Socket);
    c.Req.SetRemoteIP(c.PeerIP);
    c.State = Connection::Handling;
    std::string().swap(c.In);
    return true;
}

void Acceptors::StopAccepting()
{
    if (!FAccepting.exchange(false))
        return;
    closesocket(FListener);  // wakes the threads waiting in accept()
    FListener = INVALID_SOCKET;
}

bool Acceptors::WaitEnded(int ms)
{
    std::unique_lock<std::mutex> lk(FLock);
    return FEnded.wait_for(lk, std::chrono::milliseconds(ms), [this] { return FRunning == 0; });
}

void Acceptors::Join()
{
    {
        std::unique_lock<std::mutex> lk(FLock);
        FEnded.wait(lk, [this] { return FRunning == 0; });
    }
    std::list<std::thread> done;
    {
        std::lock_guard<std::mutex> lk(FLock);
        done.swap(FFinished);
    }
    for (std::thread &t : done)
        t.join();
}

}  // namespace http
