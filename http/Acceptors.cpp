#include <winsock2.h>

#include "http/Acceptors.h"

#include <chrono>

namespace http {

namespace {

// How long a wait for a connection lasts before it looks again.
constexpr long WaitUs = 100 * 1000;

}  // namespace

bool Acceptors::Start(SOCKET listener, size_t count, int maxConnections, Census &census,
                      EventLoop &loop)
{
    std::lock_guard<std::mutex> lk(FLock);
    FListener = listener;
    FMaxConnections = maxConnections;
    FCensus = &census;
    FLoop = &loop;
    FAccepting = true;
    // Accepted sockets take the listener's mode: their first read and the
    // answer's first send never wait.
    u_long nonBlocking = 1;
    FNonBlocking = ioctlsocket(listener, FIONBIO, &nonBlocking) == 0;
    for (size_t i = 0; i < count; ++i)
        if (FThreads.Start([this](ThreadList::Self self) { Run(self); }))
            ++FRunning;
    return FRunning > 0;
}

void Acceptors::Run(ThreadList::Self self)
{
    while (FAccepting) {
        // The peer's address is asked of the socket only if a request needs it.
        SOCKET s = accept(FListener, nullptr, nullptr);
        if (!FAccepting) {
            if (s != INVALID_SOCKET)
                closesocket(s);
            break;  // the listening socket is closed
        }
        if (s == INVALID_SOCKET) {
            if (WSAGetLastError() == WSAEWOULDBLOCK) {
                // Waits for the next connection; now and then it looks
                // whether the listener has been closed.
                fd_set ready;
                FD_ZERO(&ready);
                FD_SET(FListener, &ready);
                timeval wait{0, WaitUs};
                select(0, &ready, nullptr, nullptr, &wait);
            } else {
                Sleep(10);  // out of resources for a moment
            }
            continue;
        }
        std::unique_ptr<Connection> conn(new Connection(s, FCensus));
        conn->NonBlocking = FNonBlocking;
        // Over the bound, the oldest connection that has not sent a whole
        // head makes room; with none, this one is closed at once. Those cut
        // for room count as gone.
        if (FCensus->Connections - FCensus->Shed - FLoop->Shedding() > FMaxConnections &&
            !FLoop->ShedOldest())
            continue;
        FLoop->Adopt(std::move(conn));
    }
    std::lock_guard<std::mutex> lk(FLock);
    --FRunning;
    FThreads.Ended(self);
    FEnded.notify_all();
}

void Acceptors::StopAccepting()
{
    if (FAccepting.exchange(false))
        closesocket(FListener);  // wakes the threads waiting in accept()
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
        FListener = INVALID_SOCKET;
    }
    ThreadList::Join(std::move(done));
}

size_t Acceptors::Threads()
{
    std::lock_guard<std::mutex> lk(FLock);
    return FRunning;
}

}  // namespace http
