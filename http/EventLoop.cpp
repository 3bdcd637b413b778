#include <winsock2.h>
#include <ws2tcpip.h>

#include "http/EventLoop.h"

#include "http/AnswerPieces.h"
#include "http/Files.h"
#include "http/RequestHead.h"

#include <cstring>
#include <stdexcept>

namespace http {

namespace {

enum : ULONG_PTR { KeyIo, KeyStopReading, KeyCutAnswers, KeyQuit, KeyWake, KeyShed };

// A connection still sending its head receives in small pieces: most of
// them are idle, and each holds its buffer.
constexpr size_t HeadPiece = 4 * 1024;
constexpr size_t BodyPiece = 64 * 1024;
// The span over which a client's rate is measured once a send has waited.
constexpr uint64_t RateSpanMs = 250;
// Results that completed at once taken in a row before the port is looked at.
constexpr int ReadyRun = 64;
// Connections taken from the inbox, and connections cut past their
// deadline, in one turn of the loop: a crowd that comes or goes at once is
// spread over turns, between which the others are served.
constexpr size_t InboxRun = 256;
constexpr size_t CutRun = 256;
constexpr int TickMs = 25;
constexpr char BadRequestPage[] = "<html><body><h1>400 Bad Request</h1></body></html>";
constexpr char LengthRequiredPage[] = "<html><body><h1>411 Length Required</h1></body></html>";
constexpr char TooLargePage[] = "<html><body><h1>413 Request Entity Too Large</h1></body></html>";
constexpr char UnavailablePage[] = "<html><body><h1>503 Service Unavailable</h1></body></html>";
// The lingering close: at most this long, and this much thrown away.
constexpr uint64_t LingerMs = 2000;
constexpr int64_t LingerBytes = 1024 * 1024;
// Answers made or still sent on a pool thread after a stop cut the answers
// under way: each is sent for at most this long.
constexpr uint64_t LateAnswerMs = 2000;
// A cut whose operation has not come back is cancelled again after this long.
constexpr uint64_t CancelAgainMs = 1000;
// At the end, how long cancelled operations may take to come back.
constexpr uint64_t QuitWaitMs = 2000;

uint64_t Tick()
{
    return GetTickCount64();
}

// An operation that completes at once may skip the port only when every
// provider of TCP sockets (a base one or a chain over it) hands out real
// handles: a layered one that does not still posts its results. Providers of
// other protocols serve no socket here.
bool ProvidersSkipSafely()
{
    INT tcp[] = {IPPROTO_TCP, 0};
    DWORD size = 0;
    WSAEnumProtocolsA(tcp, nullptr, &size);
    if (size == 0)
        return false;
    std::vector<char> buffer(size);
    auto *info = reinterpret_cast<WSAPROTOCOL_INFOA *>(buffer.data());
    int n = WSAEnumProtocolsA(tcp, info, &size);
    if (n <= 0)
        return false;
    for (int i = 0; i < n; ++i)
        if (info[i].ProtocolChain.ChainLen != LAYERED_PROTOCOL &&
            !(info[i].dwServiceFlags1 & XP1_IFS_HANDLES))
            return false;
    return true;
}

}  // namespace

EventLoop::EventLoop() = default;

EventLoop::~EventLoop()
{
    Stop();
}

void EventLoop::Start(const LoopLimits &limits, ConnEvent onReady, std::function<void()> onTick)
{
    FPort = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
    FStoppedReading = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!FPort || !FStoppedReading) {
        int err = GetLastError();
        if (FPort)
            CloseHandle(FPort);
        if (FStoppedReading)
            CloseHandle(FStoppedReading);
        FPort = FStoppedReading = nullptr;
        throw std::runtime_error("Cannot wait for connections: error " + IntToStr(err));
    }
    FLimits = limits;
    FSkips = !limits.EveryResultFromPort && ProvidersSkipSafely();
    // What a client that takes 4 KB a second takes in the send limit, within
    // the least piece and the most buffer.
    FSendBuffer = static_cast<size_t>(limits.SendTimeout * 4);
    FSendBuffer = FSendBuffer < MinPiece ? MinPiece : (FSendBuffer > MostSendBuffer ? MostSendBuffer : FSendBuffer);
    FWholeAnswer = static_cast<int64_t>(limits.SendTimeout) * 20;
    if (FWholeAnswer > static_cast<int64_t>(MaxPiece + WaitedPiece))
        FWholeAnswer = MaxPiece + WaitedPiece;
    FOnReady = std::move(onReady);
    FOnTick = std::move(onTick);
    FReading = true;
    FQuit = FCutAnswers = false;
    FThread = std::thread([this] { Run(); });
}

// A connection handed over from another thread, with its operation out or
// with the result of one that completed at once. The operation may come back
// through the port before the loop has the connection: the loop keeps that
// result until it does. The handing thread never touches it again.
void EventLoop::Hand(Connection *c, const Result *result)
{
    c->Pending = true;
    {
        std::lock_guard<SlimLock> lk(FInboxLock);
        FInbox.push_back(result ? *result : Result{c, false, 0, false});
    }
    // The loop may hold the result of this or another operation whose
    // connection it has not seen yet: it is woken to take them.
    if (FEarlyCount > 0)
        PostQueuedCompletionStatus(FPort, 0, KeyWake, nullptr);
}

void EventLoop::Adopt(std::unique_ptr<Connection> conn)
{
    Connection *c = conn.get();
    if (!FPort || !FReading || (!c->NonBlocking && !TieToPort(c)))
        return;
    c->Deadline = Tick() + FLimits.HeadTimeout;
    c->Buffer.resize(HeadPiece);
    c->HoldHead(0, true);  // every connection gets its first buffer
    DWORD bytes = 0;
    Outcome outcome = StartReceive(c, bytes);
    if (outcome == Outcome::Failed || (outcome == Outcome::Done && bytes == 0))
        return;  // gone without a request
    if (outcome == Outcome::Out) {
        Hand(conn.release());
        return;
    }
    // Most clients send their whole request right behind the connection.
    if (TakeWhole(c, bytes)) {
        FOnReady(std::move(conn));
        return;
    }
    if (!TieToPort(c))
        return;
    Result result{c, true, bytes, true};
    Hand(conn.release(), &result);
}

// A request without a body, whole in the first read, goes to the handler
// at once; anything else is read by the loop.
bool EventLoop::TakeWhole(Connection *c, DWORD bytes)
{
    std::string in(c->Buffer.data(), bytes);
    size_t scanned = 0, headEnd = 0;
    Request req;
    int64_t body = 0;
    if (ScanHead(in, scanned, headEnd) != HeadProgress::Complete ||
        JudgeRequestHead(in, headEnd, FLimits.MaxBody, req, body) != HeadVerdict::Served ||
        body != 0)
        return false;
    c->Req = std::move(req);
    // The close rule: bytes behind the head, or a full read: the client may
    // still send, and its close lingers.
    c->MayHaveMore = in.size() > headEnd || bytes == c->Buffer.size();
    c->State = Connection::Handling;
    std::vector<char>().swap(c->Buffer);
    c->HoldHead();
    return true;
}

void EventLoop::StopReading()
{
    if (!FThread.joinable())
        return;
    PostQueuedCompletionStatus(FPort, 0, KeyStopReading, nullptr);
    WaitForSingleObject(FStoppedReading, INFINITE);
}

void EventLoop::Answer(std::unique_ptr<Connection> conn)
{
    Connection *c = conn.get();
    if (!FPort)
        return;
    if (!c->Answering && c->Counted) {
        c->Answering = true;
        ++c->Counted->Answers;
    }
    c->State = Connection::Sending;
    BoundSends(c);
    for (;;) {
        if (FCutAnswers && LateAnswer(c) <= Tick())
            return;
        if (c->Sent < c->Out.size()) {
            c->SendStarted = Tick();
            DWORD bytes = 0;
            Outcome outcome = StartSending(c, bytes);
            if (outcome == Outcome::Failed)
                return;
            if (outcome == Outcome::Out) {
                SetSendDeadline(c);
                Hand(conn.release());  // the loop waits for the client
                return;
            }
            SentPiece(c, bytes, false);
        } else if (c->Stream && c->StreamLeft > 0) {
            try {
                FillAnswer(*c, c->Piece);
            } catch (...) {
                return;  // a failed read or allocation cuts this answer only
            }
        } else {
            break;
        }
    }
    if (!Done(c))
        return;  // closed at once
    PrepareLinger(c);
    for (;;) {
        DWORD bytes = 0;
        Outcome outcome = StartReceive(c, bytes);
        if (outcome == Outcome::Failed || (outcome == Outcome::Done && bytes == 0))
            return;
        if (outcome == Outcome::Out) {
            Hand(conn.release());
            return;
        }
        c->Thrown += bytes;
        if (c->Thrown >= LingerBytes)
            return;
    }
}

bool EventLoop::ShedOldest()
{
    if (!FPort || ++FShedAsked > FHeadCount) {
        --FShedAsked;
        return false;
    }
    PostQueuedCompletionStatus(FPort, 0, KeyShed, nullptr);
    return true;
}

void EventLoop::CutAnswers()
{
    if (FPort)
        PostQueuedCompletionStatus(FPort, 0, KeyCutAnswers, nullptr);
}

void EventLoop::Stop()
{
    StopReading();
    if (FThread.joinable()) {
        PostQueuedCompletionStatus(FPort, 0, KeyQuit, nullptr);
        FThread.join();
    }
    if (FPort)
        CloseHandle(FPort);
    if (FStoppedReading)
        CloseHandle(FStoppedReading);
    FPort = FStoppedReading = nullptr;
}

void EventLoop::Run()
{
    uint64_t quitAt = 0, lastScan = 0;
    for (;;) {
        // One completion at a time: under Wine each batch asks the server
        // once more than it has entries, one at a time asks once.
        DWORD bytes = 0;
        ULONG_PTR key = 0;
        OVERLAPPED *ov = nullptr;
        BOOL done = GetQueuedCompletionStatus(FPort, &bytes, &key, &ov,
                                              FReady.empty() && !FInboxLeft ? TickMs : 0);
        TakeInbox();
        // A failed operation has its status set.
        if (ov || done)
            Handle(key, ov, done && (key != KeyIo || ov->Internal == 0), bytes);
        RunReady();
        if (FQuit) {
            if (quitAt == 0) {
                quitAt = Tick();
                if (FReading)
                    DoStopReading();
                std::vector<Connection *> all;
                for (auto &kv : FConns)
                    all.push_back(kv.first);
                for (Connection *c : all)
                    Cut(c);
            }
            bool pending = false;
            for (auto &kv : FConns)
                pending = pending || kv.second->Pending;
            if (!pending || Tick() - quitAt > QuitWaitMs)
                break;
            continue;
        }
        if (Tick() - lastScan >= static_cast<uint64_t>(TickMs)) {
            lastScan = Tick();
            CheckDeadlines();
            TakeParked();
            if (FOnTick)
                FOnTick();
        }
    }
    while (FInboxLeft)
        TakeInbox();
    FReady.clear();  // their connections are closed below
    // What has not come back by now is closed; its record is let go only when
    // nothing is out on it any more.
    for (auto &kv : FConns) {
        kv.second->CloseSocket();
        if (kv.second->Pending)
            kv.second.release();
    }
    FHeads.clear();
    FConns.clear();
}

void EventLoop::Handle(ULONG_PTR key, OVERLAPPED *ov, bool ok, DWORD bytes)
{
    switch (key) {
    case KeyStopReading:
        DoStopReading();
        return;
    case KeyCutAnswers: {
        FCutAnswers = true;
        std::vector<Connection *> sending;
        for (auto &kv : FConns)
            if (kv.second->State == Connection::Sending)
                sending.push_back(kv.first);
        for (Connection *c : sending)
            Cut(c);
        return;
    }
    case KeyQuit:
        FQuit = true;
        return;
    case KeyWake:
        return;  // the inbox is taken after every wake
    case KeyShed:
        if (!FHeads.empty())
            Shed(FHeads.front());
        --FShedAsked;
        return;
    default:
        break;
    }
    IoRequest *io = reinterpret_cast<IoRequest *>(ov);
    if (!io)
        return;
    Connection *c = static_cast<Connection *>(io->Owner);
    if (FConns.find(c) == FConns.end()) {
        // Its handing thread is about to hand it over: counted first, so
        // that either the inbox has it now or the handing wakes the loop.
        FEarly[c] = Result{c, ok, bytes, true};
        ++FEarlyCount;
        TakeInbox();
        return;
    }
    Completed(c, ok, bytes);
}

// Ties the socket to the port, where an operation that completes at once
// posts nothing: its thread takes the result itself.
bool EventLoop::TieToPort(Connection *c)
{
    c->Io.Owner = c;
    if (!c->OnPort) {
        HANDLE h = reinterpret_cast<HANDLE>(c->Socket);
        c->OnPort = CreateIoCompletionPort(h, FPort, KeyIo, 0) != nullptr;
        c->Skips = c->OnPort && FSkips &&
                   SetFileCompletionNotificationModes(
                       h, FILE_SKIP_COMPLETION_PORT_ON_SUCCESS | FILE_SKIP_SET_EVENT_ON_HANDLE);
    }
    return c->OnPort;
}

void EventLoop::TakeInbox()
{
    std::vector<Result> taken;
    {
        std::lock_guard<SlimLock> lk(FInboxLock);
        if (FInbox.size() <= InboxRun) {
            taken.swap(FInbox);
        } else {
            taken.assign(FInbox.begin(), FInbox.begin() + InboxRun);
            FInbox.erase(FInbox.begin(), FInbox.begin() + InboxRun);
        }
        FInboxLeft = !FInbox.empty();
    }
    for (const Result &r : taken) {
        Connection *c = r.Conn;
        FConns.emplace(c, std::unique_ptr<Connection>(c));
        auto early = FEarly.find(c);
        if (early != FEarly.end()) {
            FReady.push_back(early->second);
            FEarly.erase(early);
            --FEarlyCount;
        } else if (r.Came) {
            FReady.push_back(r);
        }
        bool reading = c->State == Connection::Head;
        if (FQuit || (reading && !FReading)) {
            Cut(c);
        } else if (reading) {
            JoinHeads(c);
        } else if (c->State == Connection::Sending && FCutAnswers) {
            LateAnswer(c);  // made after the cut: it has a short time of its own
            SetSendDeadline(c);
        }
    }
}

// The tick by which an answer made or sent on after the cut is ended.
uint64_t EventLoop::LateAnswer(Connection *c)
{
    if (c->CutAt == 0)
        c->CutAt = Tick() + LateAnswerMs;
    return c->CutAt;
}

void EventLoop::SetSendDeadline(Connection *c)
{
    c->Deadline = c->SendStarted + FLimits.SendTimeout;
    if (c->CutAt != 0 && c->CutAt < c->Deadline)
        c->Deadline = c->CutAt;
}

// Takes the results that completed at once, a run of them at a time.
void EventLoop::RunReady()
{
    for (int i = 0; i < ReadyRun && !FReady.empty(); ++i) {
        Result r = FReady.front();
        FReady.pop_front();
        Completed(r.Conn, r.Ok, r.Bytes);
    }
}

// A socket not yet on the port is non-blocking: a plain call takes what
// is there at once; one that would wait ties it to the port and starts an
// overlapped operation.
EventLoop::Outcome EventLoop::StartReceive(Connection *c, DWORD &bytes)
{
    if (!c->OnPort) {
        int n = recv(c->Socket, c->Buffer.data(), static_cast<int>(c->Buffer.size()), 0);
        if (n >= 0) {
            bytes = static_cast<DWORD>(n);
            return Outcome::Done;
        }
        if (WSAGetLastError() != WSAEWOULDBLOCK || !TieToPort(c))
            return Outcome::Failed;
    }
    ZeroMemory(&c->Io.Overlapped, sizeof c->Io.Overlapped);
    WSABUF buf{static_cast<ULONG>(c->Buffer.size()), c->Buffer.data()};
    DWORD flags = 0;
    bytes = 0;
    if (WSARecv(c->Socket, &buf, 1, &bytes, &flags, &c->Io.Overlapped, nullptr) == 0)
        return c->Skips ? Outcome::Done : Outcome::Out;
    return WSAGetLastError() == WSA_IO_PENDING ? Outcome::Out : Outcome::Failed;
}

EventLoop::Outcome EventLoop::StartSending(Connection *c, DWORD &bytes)
{
    ZeroMemory(&c->Io.Overlapped, sizeof c->Io.Overlapped);
    size_t left = c->Out.size() - c->Sent;
    WSABUF buf{static_cast<ULONG>(left > 0x40000000 ? 0x40000000 : left), &c->Out[c->Sent]};
    bytes = 0;
    if (left == 0)
        return Outcome::Failed;
    if (!c->OnPort) {
        int n = send(c->Socket, buf.buf, static_cast<int>(buf.len), 0);
        if (n > 0) {
            bytes = static_cast<DWORD>(n);
            return Outcome::Done;
        }
        if (n == 0 || WSAGetLastError() != WSAEWOULDBLOCK || !TieToPort(c))
            return Outcome::Failed;
        StartWaiting(c);
    }
    // An overlapped send completes only once the client has room for all of
    // it: it carries a bounded piece.
    if (c->SendBound > 0 && buf.len > c->SendBound)
        buf.len = static_cast<ULONG>(c->SendBound);
    if (WSASend(c->Socket, &buf, 1, &bytes, 0, &c->Io.Overlapped, nullptr) == 0)
        return c->Skips ? Outcome::Done : Outcome::Out;
    if (WSAGetLastError() != WSA_IO_PENDING)
        return Outcome::Failed;
    if (!c->Waited)
        StartWaiting(c);
    return Outcome::Out;
}

// On the loop's thread: an operation that completed or failed at once is
// taken from the ready results, as if it had come through the port.
void EventLoop::Started(Connection *c, Outcome outcome, DWORD bytes)
{
    c->Pending = true;
    if (outcome != Outcome::Out)
        FReady.push_back(Result{c, outcome == Outcome::Done, bytes, true});
}

void EventLoop::Receive(Connection *c)
{
    DWORD bytes = 0;
    Outcome outcome = StartReceive(c, bytes);
    Started(c, outcome, bytes);
}

void EventLoop::Completed(Connection *c, bool ok, DWORD bytes)
{
    c->Pending = false;
    if (c->State == Connection::Closing || !ok) {
        Close(c);
        return;
    }
    if (c->State == Connection::Sending) {
        if (bytes == 0)
            Close(c);
        else
            Sent(c, bytes);
        return;
    }
    if (bytes == 0) {
        // The client has closed its side: the end of a body that runs until
        // then; anything else ends here.
        if (c->State == Connection::Body && c->Left < 0)
            Complete(c);
        else
            Close(c);
        return;
    }
    c->LastFull = bytes == c->Buffer.size();
    switch (c->State) {
    case Connection::Head:
        if (!MakeRoom(c, bytes)) {
            c->Parked = bytes;  // waits for room, taken on with the deadlines
            return;
        }
        TakeHead(c, bytes);
        break;
    case Connection::Body:
        // A body that fills the piece comes fast: larger pieces from now on.
        // A slow one keeps its small buffer.
        if (c->LastFull && c->Buffer.size() < BodyPiece && c->HoldHead(BodyPiece - c->Buffer.size())) {
            std::vector<char> larger(BodyPiece);
            memcpy(larger.data(), c->Buffer.data(), bytes);
            c->Buffer.swap(larger);
        }
        ReadBody(c, c->Buffer.data(), bytes);
        break;
    case Connection::Lingering:
        c->Thrown += bytes;
        if (c->Thrown >= LingerBytes)
            Close(c);
        else
            Receive(c);
        break;
    default:
        Close(c);
        break;
    }
}

void EventLoop::ReadHead(Connection *c)
{
    size_t headEnd = 0;
    switch (ScanHead(c->In, c->Scanned, headEnd)) {
    case HeadProgress::More:
        Receive(c);
        return;
    case HeadProgress::TooLong:
        LeaveHeads(c);
        AnswerOwn(c, 400, BadRequestPage);
        return;
    case HeadProgress::Complete:
        LeaveHeads(c);
        break;
    }
    Request &req = c->Req;
    switch (JudgeRequestHead(c->In, headEnd, FLimits.MaxBody, req, c->Left)) {
    case HeadVerdict::Bad:
        AnswerOwn(c, 400, BadRequestPage, true);
        return;
    case HeadVerdict::Unanswered:
        c->MayHaveMore = true;
        Finish(c);  // no answer: the close rule lingers
        return;
    case HeadVerdict::LengthRequired:
        AnswerOwn(c, 411, LengthRequiredPage, true);
        return;
    case HeadVerdict::TooLarge:
        AnswerOwn(c, 413, TooLargePage);
        return;
    case HeadVerdict::Served:
        break;
    }
    c->KeepBody = req.Method == "POST";  // the only body the server uses
    std::string rest = c->In.substr(headEnd);
    std::string().swap(c->In);
    c->HoldHead();
    c->State = Connection::Body;
    c->Deadline = c->RateSince = Tick();
    c->Deadline += FLimits.HeadTimeout;
    c->RateFrom = 0;
    // The close rule: a request with a body, bytes behind the head, or a
    // full last read: the client may still send, and its close lingers.
    c->MayHaveMore = c->Left != 0 || !rest.empty() || c->LastFull;
    // The body is counted against the budgets as its bytes come, not for
    // the length it declares.
    c->BodyToFile = c->KeepBody && c->Left > MaxMemoryBody;
    if (c->Left != 0 && (c->Left < 0 || static_cast<int64_t>(rest.size()) < c->Left) &&
        SameText(req.HeaderValue("Expect"), "100-continue")) {
        static const char interim[] = "HTTP/1.1 100 Continue\r\n\r\n";
        // Small, so the send never waits: the socket has sent nothing else yet.
        send(c->Socket, interim, sizeof interim - 1, 0);
    }
    ReadBody(c, rest.data(), rest.size());
}

void EventLoop::ReadBody(Connection *c, const char *data, size_t size)
{
    if (c->Left >= 0 && static_cast<int64_t>(size) > c->Left)
        size = static_cast<size_t>(c->Left);  // what follows the request is not read
    c->Received += static_cast<int64_t>(size);
    if (c->Left > 0)
        c->Left -= static_cast<int64_t>(size);
    if (c->Left < 0 && c->Received > FLimits.MaxBody) {
        AnswerOwn(c, 413, TooLargePage);
        return;
    }
    if (c->KeepBody && size > 0 && !KeepBody(c, data, size)) {
        AnswerOwn(c, 503, UnavailablePage, true);  // beyond the budget, or no room on disk
        return;
    }
    if (c->Left == 0) {
        Complete(c);
        return;
    }
    c->Deadline = Tick() + FLimits.HeadTimeout;  // the longest pause
    Receive(c);
}

// Keeps body bytes in memory up to MaxMemoryBody, else in a temporary file;
// false when the budget or the disk has no room for them.
bool EventLoop::KeepBody(Connection *c, const char *data, size_t size)
{
    Request &req = c->Req;
    int64_t total = static_cast<int64_t>(req.Body.size() + size) +
                    (req.BodyFile ? req.BodyFile->Size() : 0);
    if (!req.BodyFile && !c->BodyToFile && total <= MaxMemoryBody) {
        if (!c->Hold.GrowMemory(total, FLimits.MaxMemoryBodies))
            return false;
        req.Body.append(data, size);
        return true;
    }
    if (!c->Hold.GrowFiles(total, FLimits.MaxFileBodies))
        return false;
    if (!req.BodyFile) {
        req.BodyFile = TempFile::Create();
        if (!req.BodyFile || !req.BodyFile->Write(req.Body.data(), req.Body.size()))
            return false;
        std::string().swap(req.Body);
        c->Hold.ReleaseMemory();
    }
    return req.BodyFile->Write(data, size);
}

void EventLoop::Complete(Connection *c)
{
    if (!FReading) {
        Close(c);
        return;
    }
    c->State = Connection::Handling;
    std::vector<char>().swap(c->Buffer);
    c->HoldHead();
    FOnReady(Release(c));
}

void EventLoop::AnswerOwn(Connection *c, int code, const std::string &text, bool fixedHeaders)
{
    LayOutOwn(c, code, text, fixedHeaders);
    Answered(c);
}

void EventLoop::Unavailable(std::unique_ptr<Connection> conn)
{
    LayOutOwn(conn.get(), 503, UnavailablePage, true);
    Answer(std::move(conn));
}

// An answer of the component's own, in Out.
void EventLoop::LayOutOwn(Connection *c, int code, const std::string &text, bool fixedHeaders)
{
    Response resp;
    resp.ResponseNo = code;
    resp.ContentText = text;
    resp.Server = FLimits.ServerSoftware;
    resp.Pragma = "no-cache";
    if (fixedHeaders)
        resp.CacheControl = "no-cache";
    bool headOnly = c->Req.Method == "HEAD";
    c->Req = Request();
    c->Hold.Release();
    c->MayHaveMore = true;  // the rest of the request may still come
    c->Out = BuildResponseHead(resp, static_cast<int64_t>(text.size())) + (headOnly ? "" : text);
    c->HoldOut();
    c->Sent = 0;
}

// Sends the answer, piece by piece.
void EventLoop::Answered(Connection *c)
{
    if (!c->Answering && c->Counted) {
        c->Answering = true;
        ++c->Counted->Answers;
    }
    c->State = Connection::Sending;
    Send(c);
}

void EventLoop::Send(Connection *c)
{
    if (c->Sent < c->Out.size()) {
        StartSend(c);
    } else if (c->Stream && c->StreamLeft > 0) {
        // A client that has not taken a piece at once gets its next pieces
        // from here, each no larger than a send that may wait.
        try {
            FillAnswer(*c, c->SendBound > 0 ? c->SendBound : WaitedPiece);
        } catch (...) {
            Close(c);  // a failed read cuts this answer
            return;
        }
        StartSend(c);
    } else {
        Finish(c);
    }
}

// Starts sending what is left of Out.
void EventLoop::StartSend(Connection *c)
{
    c->SendStarted = Tick();
    SetSendDeadline(c);
    DWORD bytes = 0;
    Outcome outcome = StartSending(c, bytes);
    Started(c, outcome, bytes);
}

void EventLoop::Sent(Connection *c, DWORD bytes)
{
    SentPiece(c, bytes, true);
    Send(c);
}

// Counts bytes sent of Out. Under Wine every send costs much more than the
// bytes it carries: a client that takes a piece at once gets the largest
// next. Once a send has waited, the client's rate over each span sizes the
// sends that may wait.
void EventLoop::SentPiece(Connection *c, DWORD bytes, bool waited)
{
    c->Sent += bytes;
    if (!waited || !c->Waited) {
        if (c->Sent >= c->Out.size())
            c->Piece = MaxPiece;
        return;
    }
    c->Taken += bytes;
    uint64_t now = Tick(), span = now - c->TakenSince;
    uint64_t window = FLimits.SendTimeout / 8 < RateSpanMs ? FLimits.SendTimeout / 8 : RateSpanMs;
    if (span < window && c->Taken < 4 * static_cast<int64_t>(c->SendBound))
        return;
    uint64_t most = c->SendBuffer && c->SendBuffer < WaitedPiece ? c->SendBuffer : WaitedPiece;
    uint64_t bound = static_cast<uint64_t>(c->Taken) * (FLimits.SendTimeout / 4) / (span ? span : 1);
    c->SendBound = static_cast<size_t>(bound > most ? most : (bound < LeastSend ? LeastSend : bound));
    c->TakenSince = now;
    c->Taken = 0;
}

// The first send to this client that waits: from now on its sends follow
// its rate.
void EventLoop::StartWaiting(Connection *c)
{
    c->Waited = true;
    c->TakenSince = Tick();
    c->Taken = 0;
}

// An answer larger than the send buffer of the limits: the system holds no
// more than that for the client, so that what it holds drains within the
// send limit too (left to itself, it grows its buffer to megabytes, and
// tells of room again only once a third of it has drained). An answer that
// a client taking 20 KB a second drains within the send limit (up to the
// largest piece and its head) keeps the system's buffer: it goes to the
// system whole, in one send where there is room.
void EventLoop::BoundSends(Connection *c)
{
    int64_t left = static_cast<int64_t>(c->Out.size() - c->Sent) + c->StreamLeft;
    if (c->SendBuffer != 0 || left <= static_cast<int64_t>(FSendBuffer) || left <= FWholeAnswer)
        return;
    int size = static_cast<int>(FSendBuffer);
    setsockopt(c->Socket, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char *>(&size), sizeof size);
    c->SendBuffer = FSendBuffer;
    c->SendBound = FSendBuffer < WaitedPiece ? FSendBuffer : WaitedPiece;
}

// The one close rule: a connection whose client may still send closes
// lingering, so that no answer is cut by a reset; any other closes at once.
void EventLoop::Finish(Connection *c)
{
    if (Done(c))
        StartLinger(c);
    else
        Close(c);  // all it sent is read: the close sends no reset
}

// Ends the answer; true when the client may still send, so that the close
// lingers. Any thread: it touches the connection only.
bool EventLoop::Done(Connection *c)
{
    c->Stream.reset();  // the file closes here at the latest
    GiveBuffer(c->Out);
    c->HoldOut();
    if (c->Answering) {
        c->Answering = false;
        --c->Counted->Answers;
    }
    u_long unread = 0;
    if (!c->MayHaveMore && (ioctlsocket(c->Socket, FIONREAD, &unread) != 0 || unread > 0))
        c->MayHaveMore = true;  // it sent more while its answer was made
    return c->MayHaveMore;
}

void EventLoop::StartLinger(Connection *c)
{
    PrepareLinger(c);
    Receive(c);
}

// Shuts the sending side; what the client still sends is thrown away.
void EventLoop::PrepareLinger(Connection *c)
{
    if (!c->Shut)
        shutdown(c->Socket, SD_SEND);
    c->Shut = true;
    c->State = Connection::Lingering;
    c->Deadline = Tick() + LingerMs;
    c->Thrown = 0;
    c->Req = Request();
    c->Hold.Release();
    std::string().swap(c->In);
    if (c->Buffer.size() != HeadPiece)
        c->Buffer.assign(HeadPiece, 0);
    c->HoldHead(0, true);
}

std::unique_ptr<Connection> EventLoop::Release(Connection *c)
{
    LeaveHeads(c);
    auto it = FConns.find(c);
    std::unique_ptr<Connection> conn = std::move(it->second);
    FConns.erase(it);
    return conn;
}

void EventLoop::Cut(Connection *c)
{
    if (c->State == Connection::Closing)
        return;
    if (!c->Pending) {
        Close(c);
        return;
    }
    LeaveHeads(c);
    std::string().swap(c->In);  // the head so far is gone at once
    c->HoldHead();
    c->State = Connection::Closing;
    c->Deadline = Tick() + CancelAgainMs;
    CancelIoEx(reinterpret_cast<HANDLE>(c->Socket), &c->Io.Overlapped);
}

void EventLoop::Close(Connection *c)
{
    LeaveHeads(c);
    FConns.erase(c);  // the record closes its socket
}

void EventLoop::TakeHead(Connection *c, size_t bytes)
{
    c->In.append(c->Buffer.data(), bytes);
    ReadHead(c);
}

// Heads that waited for room go on, oldest first, as far as there is room.
void EventLoop::TakeParked()
{
    for (auto it = FHeads.begin(); it != FHeads.end();) {
        Connection *c = *it++;  // taking it on leaves the rest of the list as it is
        if (c->Parked == 0)
            continue;
        if (!c->HoldHead(c->Parked))
            return;
        size_t bytes = c->Parked;
        c->Parked = 0;
        TakeHead(c, bytes);
    }
}

void EventLoop::JoinHeads(Connection *c)
{
    if (c->InHeads)
        return;
    c->HeadsAt = FHeads.insert(FHeads.end(), c);
    c->InHeads = true;
    ++FHeadCount;
}

void EventLoop::LeaveHeads(Connection *c)
{
    if (!c->InHeads)
        return;
    FHeads.erase(c->HeadsAt);
    c->InHeads = false;
    --FHeadCount;
}

// Cuts a connection that has not sent a whole head, to make room.
void EventLoop::Shed(Connection *c)
{
    if (c->Counted && !c->Shed) {
        c->Shed = true;
        ++c->Counted->Shed;
    }
    Cut(c);
}

// Makes room in the memory bound for extra more bytes of c's head, which
// are in its Buffer. A head within its first piece, or one these bytes
// complete, sheds the oldest unfinished heads but its own; any other waits.
// False when there is no room.
bool EventLoop::MakeRoom(Connection *c, size_t extra)
{
    while (!c->HoldHead(extra)) {
        if (c->In.size() + extra >= HeadPiece) {
            size_t keep = c->In.size() < 2 ? c->In.size() : 2;
            std::string joint = c->In.substr(c->In.size() - keep) + std::string(c->Buffer.data(), extra);
            if (FindHeadEnd(joint, 0) == std::string::npos)
                return false;
        }
        auto oldest = FHeads.begin();
        if (oldest != FHeads.end() && *oldest == c)
            ++oldest;
        if (oldest == FHeads.end())
            return false;
        Shed(*oldest);
    }
    return true;
}

void EventLoop::CheckDeadlines()
{
    uint64_t now = Tick();
    std::vector<Connection *> late;
    for (auto &kv : FConns) {
        Connection *c = kv.second.get();
        if (c->State == Connection::Closing) {
            // Its operation may have started only after the cancel.
            if (now >= c->Deadline) {
                c->Deadline = now + CancelAgainMs;
                CancelIoEx(reinterpret_cast<HANDLE>(c->Socket), &c->Io.Overlapped);
            }
            continue;
        }
        if (late.size() >= CutRun) {
            break;  // the rest in the next turns
        } else if (now >= c->Deadline) {
            late.push_back(c);
        } else if (c->State == Connection::Body && FLimits.MinBodyRate > 0 &&
                   now - c->RateSince >= FLimits.BodyRateWindow) {
            // A body must average the least rate over each window.
            if ((c->Received - c->RateFrom) * 1000 <
                FLimits.MinBodyRate * static_cast<int64_t>(now - c->RateSince)) {
                late.push_back(c);
            } else {
                c->RateSince = now;
                c->RateFrom = c->Received;
            }
        }
    }
    for (Connection *c : late)
        Cut(c);
}

void EventLoop::DoStopReading()
{
    if (FReading) {
        FReading = false;
        std::vector<Connection *> reading;
        for (auto &kv : FConns)
            if (kv.second->State == Connection::Head || kv.second->State == Connection::Body)
                reading.push_back(kv.first);
        for (Connection *c : reading)
            Cut(c);
    }
    SetEvent(FStoppedReading);
}

}  // namespace http
