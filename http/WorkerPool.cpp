/*
 * Runs queued connections on a pool of threads that share one lock, FLock, for the queue and the
 * counters. Push appends an entry with its arrival time and wakes one waiting thread. Each Run
 * loop takes the front entry, marks itself busy, runs the job without the lock, then marks itself
 * free again. Grow, called from outside, joins threads that have ended and adds one thread when
 * the oldest entry has waited too long. Threads above the minimum end after FIdleMs without work.
 * Stop lets the threads empty the queue, waits for every one to leave Run, then joins them.
 */
#include "http/WorkerPool.h"

namespace http {

namespace {

// How long a request waits with every thread busy and none taking the next
// one before one more starts: short answers never grow the pool, however many
// wait, slow ones do.
constexpr uint64_t GrowAfterMs = 25;

}  // namespace

bool WorkerPool::Start(size_t minThreads, size_t maxThreads, uint64_t idleMs, Job job)
{
    std::lock_guard<SlimLock> lk(FLock);
    FMin = minThreads;
    // FMax is never below FMin and never zero: min 2 with max 0 gives 2; min 0 with max 0 gives 1.
    FMax = maxThreads > FMin ? maxThreads : (FMin > 0 ? FMin : 1);
    FIdleMs = idleMs;
    FJob = std::move(job);
    FStopping = false;
    for (size_t i = 0; i < FMin; ++i)
        SpawnLocked();
    // A failed spawn is not retried here; the result only reports the shortfall.
    return FRunning >= FMin;
}

bool WorkerPool::SpawnLocked()
{
    // Callers hold FLock. The new thread counts as free from the start, because it begins by
    // waiting for work.
    if (FStopping || FRunning >= FMax ||
        !FThreads.Start([this](ThreadList::Self self) { Run(self); }))
        return false;
    ++FRunning;
    ++FFree;
    return true;
}

void WorkerPool::Push(std::unique_ptr<Connection> conn)
{
    {
        std::lock_guard<SlimLock> lk(FLock);
        // Since lets Grow age the oldest waiting request.
        FQueue.push_back({std::move(conn), GetTickCount64()});
    }
    FWake.notify_one();
}

void WorkerPool::Grow()
{
    // The joining happens outside FLock, so ending threads are never kept waiting on it.
    JoinFinished();
    std::lock_guard<SlimLock> lk(FLock);
    uint64_t now = GetTickCount64();
    // Example: the front entry was queued at 100 ms, now is 130, and the last take was at 120. It
    // has waited 30, but only 10 have passed since a take, so no thread starts. FLastTaken
    // starting at 0 lets the first check pass.
    if (!FQueue.empty() && FFree == 0 && now - FQueue.front().Since >= GrowAfterMs &&
        now - FLastTaken >= GrowAfterMs)
        SpawnLocked();
}

void WorkerPool::Run(ThreadList::Self self)
{
    // Each thread keeps its own buffer and hands it to every job it runs.
    std::vector<char> scratch;
    std::unique_lock<SlimLock> lk(FLock);
    for (;;) {
        // While stopping, the wait is skipped and queued entries are still taken, so Stop drains
        // the queue.
        if (FQueue.empty() && !FStopping) {
            bool woken = FWake.WaitFor(FLock, static_cast<DWORD>(FIdleMs),
                                       [this] { return !FQueue.empty() || FStopping; });
            // After a timeout at or below the minimum, the thread loops and waits again.
            if (!woken && FRunning > FMin)
                break;  // idle too long, and more than the minimum run
            if (!woken)
                continue;
        }
        if (FQueue.empty())
            break;  // stopping
        std::unique_ptr<Connection> conn = std::move(FQueue.front().Conn);
        FQueue.pop_front();
        // The count drops before the lock is released, so Grow and WaitIdle never count this
        // thread as free while the job runs.
        --FFree;
        FLastTaken = GetTickCount64();
        lk.unlock();
        try {
            FJob(std::move(conn), scratch);
        } catch (...) {
            // costs this connection only
        }
        lk.lock();
        ++FFree;
        // WaitIdle and Stop wait on FIdle.
        FIdle.notify_all();
    }
    // The thread was counted as free while it waited, so both counts drop.
    --FRunning;
    --FFree;
    // Its std::thread moves to the ended list under FLock; another thread joins it later.
    FThreads.Ended(self);
    FIdle.notify_all();
}

void WorkerPool::JoinFinished()
{
    std::list<std::thread> done;
    {
        std::lock_guard<SlimLock> lk(FLock);
        done = FThreads.TakeEnded();
    }
    ThreadList::Join(std::move(done));
}

std::deque<std::unique_ptr<Connection>> WorkerPool::TakeQueued()
{
    std::deque<std::unique_ptr<Connection>> out;
    std::lock_guard<SlimLock> lk(FLock);
    for (auto it = FQueue.begin(); it != FQueue.end();) {
        // Only entries in the Handling state are taken out; the others stay in the queue in order.
        if (it->Conn->State == Connection::Handling) {
            out.push_back(std::move(it->Conn));
            it = FQueue.erase(it);
        } else {
            ++it;
        }
    }
    return out;
}

bool WorkerPool::WaitIdle(int ms)
{
    std::unique_lock<SlimLock> lk(FLock);
    return FIdle.WaitFor(FLock, static_cast<DWORD>(ms),
                         [this] { return FFree == FRunning && FQueue.empty(); });
}

void WorkerPool::Stop()
{
    {
        std::lock_guard<SlimLock> lk(FLock);
        FStopping = true;
    }
    FWake.notify_all();
    {
        std::unique_lock<SlimLock> lk(FLock);
        // FRunning reaches zero only after every thread has taken what was queued and left Run.
        FIdle.WaitFor(FLock, INFINITE, [this] { return FRunning == 0; });
    }
    JoinFinished();
}

size_t WorkerPool::Threads() const
{
    std::lock_guard<SlimLock> lk(FLock);
    return FRunning;
}

}  // namespace http
