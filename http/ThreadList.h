// Threads that end on their own and are joined later by another thread. The
// owner starts and retires them under its own lock and joins the ended ones
// outside it.
#pragma once

#include <list>
#include <thread>

namespace http {

class ThreadList {
public:
    using Self = std::list<std::thread>::iterator;

    // Runs body(self) on a new thread; false when none can be started.
    template <class Body>
    bool Start(Body body)
    {
        FRunning.emplace_back();
        Self self = std::prev(FRunning.end());
        try {
            *self = std::thread([body, self] { body(self); });
        } catch (...) {
            FRunning.erase(self);
            return false;
        }
        return true;
    }
    // The thread's last step.
    void Ended(Self self) { FEnded.splice(FEnded.end(), FRunning, self); }
    // The threads that have ended, to be joined.
    std::list<std::thread> TakeEnded()
    {
        std::list<std::thread> ended;
        ended.swap(FEnded);
        return ended;
    }
    static void Join(std::list<std::thread> threads)
    {
        for (std::thread &t : threads)
            if (t.joinable())
                t.join();
    }

private:
    std::list<std::thread> FRunning, FEnded;
};

}  // namespace http
