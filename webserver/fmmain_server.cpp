// Server control of the main window: the stop, which ends the CGI children
// still running after a grace time, the registry of those children, and the
// start-up CGI variables written before the server is activated.
#include "webserver/fmmain.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/TovPipe.h"
#include "core/TvMath.h"

TCgiRunners::TCgiRunners() = default;

// The trees still left behind end with their runners.
TCgiRunners::~TCgiRunners() = default;

// A place is granted at once only when fewer than Running places are held and nobody waits, so a
// newcomer cannot pass the queue. While killing, or with Queued already waiting, the answer is
// Busy.
TCgiRunners::TPlace TCgiRunners::TakePlace(size_t Running, size_t Queued,
                                           const std::function<bool()> &ClientGone)
{
    using Clock = std::chrono::steady_clock;
    std::unique_lock<std::mutex> lock(FLock);
    if (FKilling)
        return Busy;
    if (FPlaces < Running && FWaiting.empty()) {
        ++FPlaces;
        return Granted;
    }
    if (FWaiting.size() >= Queued)
        return Busy;
    // Turns rise by one per waiter, and only the turn at the front of FWaiting may take a freed
    // place, which keeps waiters first-in, first-out.
    const unsigned long long turn = FNextTurn++;
    FWaiting.push_back(turn);
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(QueueWait);
    Clock::time_point nextLook = Clock::now() + std::chrono::milliseconds(TTovPipe::WatchMs);
    TPlace place = Busy;
    for (;;) {
        if (FKilling)
            break;
        if (FWaiting.front() == turn && FPlaces < Running) {
            ++FPlaces;
            place = Granted;
            break;
        }
        Clock::time_point now = Clock::now();
        if (now >= until)
            break;
        if (now >= nextLook && ClientGone) {
            nextLook = now + std::chrono::milliseconds(TTovPipe::WatchMs);
            // ClientGone runs without the lock, so a slow check does not hold back GivePlace or
            // other waiters.
            lock.unlock();
            bool gone = ClientGone();
            lock.lock();
            if (gone) {
                place = Gone;
                break;
            }
        }
        // The wait ends on a notify or at the earlier of the deadline and the next client check.
        FPlaceFreed.wait_until(lock, std::min(until, nextLook));
    }
    // The turn leaves the queue whatever the outcome, whether Granted, Busy or Gone.
    for (auto it = FWaiting.begin(); it != FWaiting.end(); ++it)
        if (*it == turn) {
            FWaiting.erase(it);
            break;
        }
    // The notify lets the new front of the queue test for a free place.
    FPlaceFreed.notify_all();  // the next in turn may take a place
    return place;
}

void TCgiRunners::GivePlace()
{
    {
        std::lock_guard<std::mutex> lock(FLock);
        // Each Granted place must be given back here exactly once.
        --FPlaces;
    }
    FPlaceFreed.notify_all();
}

size_t TCgiRunners::Waiting()
{
    std::lock_guard<std::mutex> lock(FLock);
    return FWaiting.size();
}

void TCgiRunners::Add(TTovPipe *Runner, const std::string &CommandLine)
{
    std::lock_guard<std::mutex> lock(FLock);
    FRunning.push_back({Runner, CommandLine});
    // A runner registered after KillAll is killed at once, so a child started during a stop is not
    // missed.
    if (FKilling)
        Runner->KillTree();
}

void TCgiRunners::Done(std::unique_ptr<TTovPipe> Runner, size_t OutputBytes)
{
    // What the tree still writes or reads fails, so it waits for nobody
    // (outside the lock: the input's writer may take a moment to give up).
    const bool alive = Runner->TreeAlive();
    if (alive)
        Runner->ClosePipesOnly();
    std::unique_ptr<TTovPipe> ended;  // freed outside the lock
    std::lock_guard<std::mutex> lock(FLock);
    for (auto it = FRunning.begin(); it != FRunning.end(); ++it)
        if (it->Runner == Runner.get()) {
            // Only the eight most recent reports are kept.
            FDone.push_back(it->CommandLine + " | start error " +
                            IntToStr(Runner->StartError()) + ", exit code " +
                            IntToStr(Runner->ExitCode()) + ", " + IntToStr(OutputBytes) +
                            " bytes of output");
            if (FDone.size() > 8)
                FDone.pop_front();
            SweepLocked();
            if (alive) {
                if (FKilling)
                    Runner->KillTree();
                // A tree still alive moves into FLeft, which takes ownership; it is killed first
                // if a stop is under way.
                FLeft.push_back({std::move(Runner), it->CommandLine});
            } else {
                // ended is declared before the lock guard, so it is destroyed after the lock is
                // released.
                ended = std::move(Runner);
            }
            FRunning.erase(it);
            break;
        }
}

// The caller must hold FLock; entries whose trees have ended are dropped.
void TCgiRunners::SweepLocked()
{
    for (auto it = FLeft.begin(); it != FLeft.end();)
        it = it->Runner->TreeAlive() ? it + 1 : FLeft.erase(it);
}

size_t TCgiRunners::LeftBehind()
{
    std::lock_guard<std::mutex> lock(FLock);
    SweepLocked();
    return FLeft.size();
}

void TCgiRunners::KillAll()
{
    {
        std::lock_guard<std::mutex> lock(FLock);
        // With the flag set, TakePlace returns Busy, and the notify below wakes every waiter so
        // that it sees the flag.
        FKilling = true;
        for (const TRun &run : FRunning)
            run.Runner->KillTree();
        for (const TLeft &left : FLeft)
            left.Runner->KillTree();
    }
    FPlaceFreed.notify_all();
}

void TCgiRunners::EndKilling()
{
    std::lock_guard<std::mutex> lock(FLock);
    FKilling = false;
}

void TCgiRunners::KillLeftBehind()
{
    std::vector<TLeft> left;
    {
        std::lock_guard<std::mutex> lock(FLock);
        // The list is taken under the lock and killed outside it.
        left.swap(FLeft);
    }
    for (const TLeft &run : left)
        run.Runner->KillTree();
}

std::string TCgiRunners::Report()
{
    std::lock_guard<std::mutex> lock(FLock);
    std::string text;
    for (const std::string &line : FDone)
        text += line + "\n";
    for (const TRun &run : FRunning)
        text += run.CommandLine + " | still running\n";
    for (const TLeft &run : FLeft)
        text += run.CommandLine + " | left processes behind\n";
    return text;
}

void Tfrmmain::StopServer()
{
    if (!idhtpsrvr1.Active())
        return;
    HANDLE stopped = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // The grace thread calls KillAll only if SetActive(false) has not returned within CgiStopGrace
    // milliseconds.
    std::thread grace([this, stopped] {
        if (WaitForSingleObject(stopped, CgiStopGrace) == WAIT_TIMEOUT)
            FCgiRunners.KillAll();
    });
    idhtpsrvr1.SetActive(false);
    // The event ends the grace wait early, and the join comes before CloseHandle because the
    // thread still uses the handle.
    SetEvent(stopped);
    grace.join();
    CloseHandle(stopped);
    FCgiRunners.KillLeftBehind();
    // Killing ends last, so that new CGI children are accepted again only after the leftovers are
    // gone.
    FCgiRunners.EndKilling();
}

void Tfrmmain::WriteStartupCgiVariables()
{
    // With no bindings, a default-constructed binding supplies the port and address.
    const http::Binding binding =
        idhtpsrvr1.Bindings.empty() ? http::Binding() : idhtpsrvr1.Bindings[0];
    SetEnvironmentVariableA("SERVER_PORT", IntToStr(binding.Port).c_str());
    SetEnvironmentVariableA("SERVER_ADDR", binding.IP.c_str());
    SetEnvironmentVariableA("DOCUMENT_ROOT", FDocRoot.c_str());
    SetEnvironmentVariableA("GATEWAY_INTERFACE", "CGI/1.1");
    SetEnvironmentVariableA("SERVER_PROTOCOL", "HTTP/1.1");
    SetEnvironmentVariableA("REDIRECT_STATUS", "200");
    SetEnvironmentVariableA("SERVER_SOFTWARE", "TovWebServer/1.3");
}
