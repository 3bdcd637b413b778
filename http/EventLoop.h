// The event loop: one thread owns every connection that is still sending its
// request, waiting on all of them at once through an I/O completion port; the
// accepting threads hand it each new connection whose request is not whole.
// It reads heads and bodies within their limits and time, answers what the
// component answers itself (400, 413, 100 Continue), hands complete requests
// on, and closes answered connections lingering.
// Nothing in it waits for a client.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "http/Connection.h"

namespace http {

struct LoopLimits {
    uint64_t HeadTimeout = 30000;       // from accept to the end of the head; longest body pause
    int64_t MaxBody = 256LL << 20;      // a longer body gets 413
    std::string ServerSoftware;         // "Server" line of the component's own answers
};

class EventLoop {
public:
    using ReadyEvent = std::function<void(std::unique_ptr<Connection>)>;

    EventLoop();
    ~EventLoop();
    // OnReady gets each complete request on the loop's thread and must not
    // wait; OnTick runs there now and then.
    void Start(const LoopLimits &limits, ReadyEvent onReady, std::function<void()> onTick);
    // Takes a new connection, with what has been read of it (In). Any thread.
    void Adopt(std::unique_ptr<Connection> conn);
    // Cuts the connections still sending their request, and those adopted
    // from now on; returns when that is done.
    void StopReading();
    // Takes back an answered connection whose sending side is shut: what
    // the client still sends is read and thrown away for a moment, then it
    // is closed. Any thread.
    void Linger(std::unique_ptr<Connection> conn);
    // Closes every connection and ends the thread.
    void Stop();

private:
    void Run();
    void Handle(ULONG_PTR key, OVERLAPPED *ov, bool ok, DWORD bytes);
    void Adopted(Connection *c);
    bool TieToPort(Connection *c);
    void Received(Connection *c, bool ok, DWORD bytes);
    void ReadHead(Connection *c);
    void ReadBody(Connection *c, const char *data, size_t size);
    void Complete(Connection *c);
    void AnswerOwn(Connection *c, int code, const std::string &text);
    void StartLinger(Connection *c);
    bool Receive(Connection *c);
    void Cut(Connection *c);
    void Close(Connection *c);
    void CheckDeadlines();
    void DoStopReading();

    HANDLE FPort = nullptr;
    LoopLimits FLimits;
    ReadyEvent FOnReady;
    std::function<void()> FOnTick;
    std::thread FThread;
    HANDLE FStoppedReading = nullptr;
    bool FReading = false, FQuit = false;
    std::unordered_map<Connection *, std::unique_ptr<Connection>> FConns;
};

}  // namespace http
