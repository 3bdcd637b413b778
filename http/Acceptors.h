// The accepting threads: each waits in accept() on the listening socket and
// reads what a new connection sends within a moment. A request
// that is whole in it runs on that thread at once; any other connection goes
// to the event loop. More threads start while all have been busy for a
// moment; one beyond the minimum ends once another waits for connections.
#pragma once

#include <winsock2.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "http/Connection.h"
#include "http/EventLoop.h"
#include "http/ThreadList.h"

namespace http {

class Acceptors {
public:
    // Runs a whole request; scratch is the thread's own buffer.
    using ServeEvent =
        std::function<void(std::unique_ptr<Connection> conn, std::vector<char> &scratch)>;

    // False when not one thread can be started.
    bool Start(SOCKET listener, size_t minThreads, size_t maxThreads, const LoopLimits &limits,
               EventLoop &loop, ServeEvent serve);
    // Called now and then: one more thread when all have been busy a moment.
    void Grow();
    // Closes the listening socket; each thread ends after its request.
    void StopAccepting();
    // True once every thread has ended (waits up to ms).
    bool WaitEnded(int ms);
    void Join();

private:
    bool SpawnLocked();
    void Run(ThreadList::Self self);
    bool TakeComplete(Connection &c);

    SOCKET FListener = INVALID_SOCKET;
    size_t FMin = 1, FMax = 1;
    LoopLimits FLimits;
    EventLoop *FLoop = nullptr;
    ServeEvent FServe;
    std::atomic<bool> FAccepting{false};
    std::atomic<int> FWaiting{0};  // threads in accept()
    uint64_t FBusySince = 0;       // since when none has been waiting (0: one waits)

    std::mutex FLock;
    std::condition_variable FEnded;
    ThreadList FThreads;
    size_t FRunning = 0;
};

}  // namespace http
