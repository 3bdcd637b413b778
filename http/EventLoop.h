// The event loop: one thread owns every connection that sends its request or
// receives its answer, waiting on all of them at once through an I/O
// completion port. It reads heads and bodies within their limits and time,
// answers what the component answers itself (400, 411, 413, 503, 100
// Continue), hands complete requests on, sends answers in pieces with
// overlapped writes, and closes connections by one rule.
// Nothing in it waits for a client, nor reads a file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "http/Connection.h"
#include "http/SlimSync.h"

namespace http {

struct LoopLimits {
    uint64_t HeadTimeout = 30000;       // from accept to the end of the head; longest body pause
    int64_t MaxBody = 256LL << 20;      // a longer body gets 413
    std::string ServerSoftware;         // "Server" line of the component's own answers
    uint64_t SendTimeout = 60000;       // a send that makes no progress this long is cut
    int64_t MinBodyRate = 500;          // bytes a second a body must average...
    uint64_t BodyRateWindow = 30000;    // ...over each span of this many ms
    int64_t MaxMemoryBodies = 64LL << 20;  // bodies held in memory, all connections together
    int64_t MaxFileBodies = 1LL << 30;     // bodies held in temporary files, together
};

class EventLoop {
public:
    using ConnEvent = std::function<void(std::unique_ptr<Connection>)>;

    EventLoop();
    ~EventLoop();
    // OnReady gets each complete request, OnFill each answer whose next piece
    // is to be read from its stream; both on the loop's thread, and must not
    // wait. OnTick runs there now and then.
    void Start(const LoopLimits &limits, ConnEvent onReady, ConnEvent onFill,
               std::function<void()> onTick);
    // Takes a new connection and starts its first receive. Any thread.
    void Adopt(std::unique_ptr<Connection> conn);
    // Cuts the connections still sending their request, and those adopted
    // from now on; returns when that is done.
    void StopReading();
    // Takes a connection whose Out holds the next piece of its answer (with
    // Stream the rest) and starts sending it; the loop sends the rest, then
    // closes the connection. Any thread.
    void Answer(std::unique_ptr<Connection> conn);
    // Cuts the answers under way and those handed over from now on.
    void CutAnswers();
    // Closes every connection and ends the thread.
    void Stop();

private:
    void Run();
    void Hand(Connection *c);
    void TakeInbox();
    void Handle(ULONG_PTR key, OVERLAPPED *ov, bool ok, DWORD bytes);
    bool TieToPort(Connection *c);
    void StartSend(Connection *c);
    void Completed(Connection *c, bool ok, DWORD bytes);
    void ReadHead(Connection *c);
    void ReadBody(Connection *c, const char *data, size_t size);
    bool KeepBody(Connection *c, const char *data, size_t size);
    void Complete(Connection *c);
    void AnswerOwn(Connection *c, int code, const std::string &text, bool fixedHeaders = false);
    void Answered(Connection *c);
    void Send(Connection *c);
    void Sent(Connection *c, DWORD bytes);
    void Finish(Connection *c);
    void StartLinger(Connection *c);
    void Receive(Connection *c);
    std::unique_ptr<Connection> Release(Connection *c);
    void Cut(Connection *c);
    void Close(Connection *c);
    void CheckDeadlines();
    void DoStopReading();

    HANDLE FPort = nullptr;
    LoopLimits FLimits;
    ConnEvent FOnReady, FOnFill;
    std::function<void()> FOnTick;
    std::thread FThread;
    HANDLE FStoppedReading = nullptr;
    bool FReading = false, FQuit = false, FCutAnswers = false;
    std::unordered_map<Connection *, std::unique_ptr<Connection>> FConns;
    // Connections handed over by other threads, each with its operation
    // started or about to be: taken before any completion is looked at.
    SlimLock FInboxLock;
    std::vector<Connection *> FInbox;
};

}  // namespace http
