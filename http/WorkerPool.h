// The threads that run handlers: complete requests wait in a queue that the
// threads take from. The pool keeps MinThreads, adds one when a request has waited a moment while
// every thread was busy and none took a request, and lets a thread beyond
// the minimum end after it has been idle for IdleMs.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "http/Connection.h"
#include "http/SlimSync.h"
#include "http/ThreadList.h"

namespace http {

class WorkerPool {
public:
    // Runs a request; scratch is the thread's own buffer, kept between requests.
    using Job = std::function<void(std::unique_ptr<Connection> conn, std::vector<char> &scratch)>;

    // Starts the minimum (may be none); false when not all of it can be started.
    bool Start(size_t minThreads, size_t maxThreads, uint64_t idleMs, Job job);
    // A request goes to the end of the queue.
    void Push(std::unique_ptr<Connection> conn);
    // Called now and then: one more thread when the oldest request has waited
    // a moment and no thread is free; joins the threads that have ended.
    void Grow();
    // Takes the requests that no thread has started on.
    std::deque<std::unique_ptr<Connection>> TakeQueued();
    // Waits up to ms for every thread to be idle; true when they are.
    bool WaitIdle(int ms);
    // Ends and joins every thread; the queue must be empty.
    void Stop();
    size_t Threads() const;

private:
    struct Queued {
        std::unique_ptr<Connection> Conn;
        uint64_t Since;
    };
    bool SpawnLocked();
    void Run(ThreadList::Self self);
    void JoinFinished();

    mutable SlimLock FLock;
    SlimCondition FWake;   // a request arrived, or the pool stops
    SlimCondition FIdle;   // a thread finished a request or ended
    std::deque<Queued> FQueue;
    ThreadList FThreads;
    size_t FRunning = 0, FFree = 0;
    uint64_t FLastTaken = 0;  // when a thread last took a request
    size_t FMin = 1, FMax = 1;
    uint64_t FIdleMs = 30000;
    bool FStopping = false;
    Job FJob;
};

}  // namespace http
