// The accepting threads: each waits for connections on the listening socket and
// hands every new connection to the event loop at once, so a client that
// sends nothing costs them nothing. Their number is fixed while the server
// is active; they run no handler.
#pragma once

#include <winsock2.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "http/Connection.h"
#include "http/EventLoop.h"
#include "http/ThreadList.h"

namespace http {

class Acceptors {
public:
    // Starts count threads on listener, which stays the same until Join.
    // A connection beyond maxConnections sheds the loop's oldest one that
    // has not sent a whole head, or is closed at once when there is none.
    // False when not one thread can be started.
    bool Start(SOCKET listener, size_t count, int maxConnections, Census &census, EventLoop &loop);
    // Closes the listening socket; the threads end.
    void StopAccepting();
    // True once every thread has ended (waits up to ms).
    bool WaitEnded(int ms);
    void Join();
    size_t Threads();

private:
    void Run(ThreadList::Self self);

    SOCKET FListener = INVALID_SOCKET;  // written only while no thread runs
    int FMaxConnections = 0;
    Census *FCensus = nullptr;
    EventLoop *FLoop = nullptr;
    std::atomic<bool> FAccepting{false};
    bool FNonBlocking = false;  // the listener, and so every accepted socket

    std::mutex FLock;
    std::condition_variable FEnded;
    ThreadList FThreads;
    size_t FRunning = 0;
};

}  // namespace http
