// A lock and a condition of the system's own slim kind: under Wine they wait
// without a round trip to the server, where the threads library's do not.
#pragma once

#include <windows.h>

#include <cstdint>

namespace http {

class SlimLock {
public:
    SlimLock() = default;
    SlimLock(const SlimLock &) = delete;
    SlimLock &operator=(const SlimLock &) = delete;
    void lock() { AcquireSRWLockExclusive(&FLock); }
    void unlock() { ReleaseSRWLockExclusive(&FLock); }
    SRWLOCK *Native() { return &FLock; }

private:
    SRWLOCK FLock = SRWLOCK_INIT;
};

class SlimCondition {
public:
    SlimCondition() = default;
    SlimCondition(const SlimCondition &) = delete;
    SlimCondition &operator=(const SlimCondition &) = delete;
    void notify_one() { WakeConditionVariable(&FCond); }
    void notify_all() { WakeAllConditionVariable(&FCond); }
    // With lock held: waits until done() or ms have passed (INFINITE: no
    // limit); gives done().
    template <class Done>
    bool WaitFor(SlimLock &lock, DWORD ms, Done done)
    {
        uint64_t end = GetTickCount64() + ms;
        while (!done()) {
            DWORD wait = INFINITE;
            if (ms != INFINITE) {
                uint64_t now = GetTickCount64();
                if (now >= end)
                    return false;
                wait = static_cast<DWORD>(end - now);
            }
            SleepConditionVariableSRW(&FCond, lock.Native(), wait, 0);
        }
        return true;
    }

private:
    CONDITION_VARIABLE FCond = CONDITION_VARIABLE_INIT;
};

}  // namespace http
