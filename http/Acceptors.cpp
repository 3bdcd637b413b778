#include <winsock2.h>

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

// Reads what a new connection sends within FirstWaitMs: the byte count, 0
// when the client closed or failed, -1 when nothing came. An overlapped
// receive with a timed wait: a poll before a plain recv costs a round trip of
// its own under Wine. The event resets itself, so one left signalled by a
// receive that completed at once only shortens a wait: completion is read
// from the request itself.
int FirstRead(SOCKET s, HANDLE event, char *buf, int size)
{
    WSABUF piece{static_cast<ULONG>(size), buf};
    DWORD got = 0, flags = 0;
    WSAOVERLAPPED ov{};
    ov.hEvent = event;
    if (WSARecv(s, &piece, 1, &got, &flags, &ov, nullptr) == 0)
        return static_cast<int>(got);
    if (WSAGetLastError() != WSA_IO_PENDING)
        return 0;
    uint64_t end = GetTickCount64() + FirstWaitMs;
    while (!HasOverlappedIoCompleted(&ov)) {
        uint64_t now = GetTickCount64();
        if (now >= end || WaitForSingleObject(event, static_cast<DWORD>(end - now)) != WAIT_OBJECT_0) {
            CancelIoEx(reinterpret_cast<HANDLE>(s), &ov);
            break;
        }
    }
    // The receive may have completed before the cancel: its bytes count.
    while (!HasOverlappedIoCompleted(&ov))
        WaitForSingleObject(event, 10);
    if (!WSAGetOverlappedResult(s, &ov, &got, FALSE, &flags))
        return WSAGetLastError() == WSA_OPERATION_ABORTED ? -1 : 0;
    return static_cast<int>(got);
}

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
    if (!FAccepting || FRunning >= FMax ||
        !FThreads.Start([this](ThreadList::Self self) { Run(self); }))
        return false;
    ++FRunning;
    return true;
}

void Acceptors::Grow()
{
    std::list<std::thread> done;
    {
        std::lock_guard<std::mutex> lk(FLock);
        done = FThreads.TakeEnded();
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
    ThreadList::Join(std::move(done));
}

void Acceptors::Run(ThreadList::Self self)
{
    std::vector<char> scratch, first(FirstPiece);
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    while (FAccepting && event) {
        ++FWaiting;
        // The peer's address is asked of the socket only if a request needs it.
        SOCKET s = accept(FListener, nullptr, nullptr);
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
        // Most clients send their whole request right behind the connection:
        // it is read if it comes within a moment. (Counted as waiting, so a
        // crowd of silent connections does not grow the threads.)
        ++FWaiting;
        int n = FirstRead(s, event, first.data(), FirstPiece);
        --FWaiting;
        if (n == 0) {
            closesocket(s);  // gone without a request
            continue;
        }
        if (n > 0) {
            conn->In.assign(first.data(), n);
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
    if (event)
        CloseHandle(event);
    std::lock_guard<std::mutex> lk(FLock);
    --FRunning;
    FThreads.Ended(self);
    FEnded.notify_all();
}

// A request whole in the first read that needs nothing more of the loop (no
// body to come, no answer of the component's own).
bool Acceptors::TakeComplete(Connection &c)
{
    size_t headEnd = FindHeadEnd(c.In, 0);
    Request req;
    int64_t body = 0;
    if (headEnd == std::string::npos ||
        JudgeRequestHead(c.In, headEnd, FLimits.MaxBody, req, body) != HeadVerdict::Served ||
        body < 0 || static_cast<int64_t>(c.In.size() - headEnd) < body)
        return false;
    size_t end = headEnd + static_cast<size_t>(body);
    if (req.Method == "POST")
        req.Body = c.In.substr(headEnd, static_cast<size_t>(body));
    // Bytes behind the request, or a full first read: the client may send
    // more, so its connection is closed lingering.
    c.MayHaveMore = c.In.size() > end || c.In.size() == static_cast<size_t>(FirstPiece);
    c.Req = std::move(req);
    c.Req.PeerSocket = static_cast<uintptr_t>(c.Socket);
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
    std::list<std::thread> done;
    {
        std::unique_lock<std::mutex> lk(FLock);
        FEnded.wait(lk, [this] { return FRunning == 0; });
        done = FThreads.TakeEnded();
    }
    ThreadList::Join(std::move(done));
}

}  // namespace http
