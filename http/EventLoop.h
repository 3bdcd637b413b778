// The event loop: one thread owns every connection that sends its request or
// receives its answer, waiting on all of them at once through an I/O
// completion port. It reads heads and bodies within their limits and time,
// answers what the component answers itself (400, 411, 413, 503, 100
// Continue), hands complete requests on, sends answers in pieces with
// overlapped writes, and closes connections by one rule.
// Nothing in it waits for a client; the only file reads in it are the
// bounded pieces of answers whose clients did not take a piece at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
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
    // Every result comes through the port, also of an operation that
    // completed at once (as where a provider does not hand out real handles).
    bool EveryResultFromPort = false;
};

class EventLoop {
public:
    using ConnEvent = std::function<void(std::unique_ptr<Connection>)>;

    EventLoop();
    ~EventLoop();
    // OnReady gets each complete request, on the loop's thread (also on the
    // accepting thread, for a request that came whole with the connection),
    // and must not wait. OnTick runs on the loop's thread now and then.
    void Start(const LoopLimits &limits, ConnEvent onReady, std::function<void()> onTick);
    // Takes a new connection and starts its first receive; a request that
    // is there whole at once goes straight to OnReady. Any thread.
    void Adopt(std::unique_ptr<Connection> conn);
    // Asks the loop to cut its oldest connection that has not sent a whole
    // head; false when it holds none beyond those already asked for. Any
    // thread.
    bool ShedOldest();
    // Cuts asked for and not yet made.
    int Shedding() const { return FShedAsked; }
    // Cuts the connections still sending their request, and those adopted
    // from now on; returns when that is done.
    void StopReading();
    // Takes a connection whose answer is under way (Out holds what is left of
    // its piece, Stream the rest) and sends it on the calling thread for as
    // long as the client takes it at once, reading further pieces there too.
    // Once a send would wait, the answer is the loop's alone: it sends the
    // rest in bounded pieces, reads them itself, and closes the connection.
    // Any thread but the loop's.
    void Answer(std::unique_ptr<Connection> conn);
    // Answers a complete request 503 with the fixed headers, as Answer does.
    void Unavailable(std::unique_ptr<Connection> conn);
    // Cuts the answers under way; each answer made from now on is sent for
    // a short time of its own.
    void CutAnswers();
    // Closes every connection and ends the thread.
    void Stop();

private:
    // How an operation started on a connection came out: it completed at
    // once (a socket in the port's skip mode posts nothing then), or failed
    // at once, or is out and comes back through the port.
    struct Result {
        Connection *Conn;
        bool Ok;
        DWORD Bytes;
        bool Came;  // holds a result; false: the operation is out
    };
    enum class Outcome { Done, Failed, Out };

    void Run();
    void Hand(Connection *c, const Result *result = nullptr);
    void TakeInbox();
    void RunReady();
    Outcome StartReceive(Connection *c, DWORD &bytes);
    Outcome StartSending(Connection *c, DWORD &bytes);
    void Started(Connection *c, Outcome outcome, DWORD bytes);
    bool TakeWhole(Connection *c, DWORD bytes);
    bool Done(Connection *c);
    void SentPiece(Connection *c, DWORD bytes, bool waited);
    void StartWaiting(Connection *c);
    void BoundSends(Connection *c);
    void PrepareLinger(Connection *c);
    void Handle(ULONG_PTR key, OVERLAPPED *ov, bool ok, DWORD bytes);
    bool TieToPort(Connection *c);
    void StartSend(Connection *c);
    void Completed(Connection *c, bool ok, DWORD bytes);
    void ReadHead(Connection *c);
    void ReadBody(Connection *c, const char *data, size_t size);
    bool KeepBody(Connection *c, const char *data, size_t size);
    void Complete(Connection *c);
    void AnswerOwn(Connection *c, int code, const std::string &text, bool fixedHeaders = false);
    void LayOutOwn(Connection *c, int code, const std::string &text, bool fixedHeaders);
    uint64_t LateAnswer(Connection *c);
    void SetSendDeadline(Connection *c);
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
    void JoinHeads(Connection *c);
    void LeaveHeads(Connection *c);
    void Shed(Connection *c);
    bool MakeRoom(Connection *c, size_t extra);
    void TakeHead(Connection *c, size_t bytes);
    void TakeParked();

    HANDLE FPort = nullptr;
    LoopLimits FLimits;
    size_t FSendBuffer = 0;  // the send buffer of a large answer's socket
    int64_t FWholeAnswer = 0;  // an answer up to this size keeps the system's send buffer
    ConnEvent FOnReady;
    std::function<void()> FOnTick;
    std::thread FThread;
    HANDLE FStoppedReading = nullptr;
    std::atomic<bool> FReading{false}, FCutAnswers{false};
    bool FQuit = false;
    std::unordered_map<Connection *, std::unique_ptr<Connection>> FConns;
    // Connections handed over by other threads, each with its operation
    // out, or with the result of one that completed at once.
    SlimLock FInboxLock;
    std::vector<Result> FInbox;
    // Results of operations the loop started that completed at once, and of
    // those that came back before their connection was handed over.
    std::deque<Result> FReady;
    std::unordered_map<Connection *, Result> FEarly;
    std::atomic<int> FEarlyCount{0};
    bool FInboxLeft = false;  // the last take left connections in the inbox
    bool FSkips = false;      // sockets on the port skip it on success
    // Connections that have not sent a whole head, oldest first.
    std::list<Connection *> FHeads;
    std::atomic<int> FHeadCount{0}, FShedAsked{0};
};

}  // namespace http
