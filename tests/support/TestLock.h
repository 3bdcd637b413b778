// Locks that the test programs share across processes: named mutexes.
#pragma once
#include <windows.h>

#include <gtest/gtest.h>

class TestLock {
public:
    // Waits up to ms for the lock; Held() tells whether it came.
    explicit TestLock(const char *name, DWORD ms = 170000) : FMutex(CreateMutexA(nullptr, FALSE, name))
    {
        DWORD wait = FMutex ? WaitForSingleObject(FMutex, ms) : WAIT_FAILED;
        FHeld = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
    }
    ~TestLock()
    {
        if (FHeld)
            ReleaseMutex(FMutex);
        if (FMutex)
            CloseHandle(FMutex);
    }
    TestLock(const TestLock &) = delete;
    TestLock &operator=(const TestLock &) = delete;
    bool Held() const { return FHeld; }

private:
    HANDLE FMutex;
    bool FHeld = false;
};

// Tests that run a copy of the program on its window path, or hold its
// single-instance mutex meanwhile, take turns: the program lets only one
// copy run at a time.
struct EntryLock : TestLock {
    EntryLock() : TestLock("TovMainEntryTestLock") {}
};

// Held by every test that installs or starts a service, or runs a service
// path by hand: under Wine a program that connects to the control manager by
// hand takes whichever service start is pending at that moment.
struct StartLock : TestLock {
    StartLock() : TestLock("TovSvcTestStartLock") { EXPECT_TRUE(Held()) << "TovSvcTestStartLock"; }
};
