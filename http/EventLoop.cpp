#include <winsock2.h>
#include <ws2tcpip.h>

#include "http/EventLoop.h"

#include <cstring>
#include <stdexcept>

namespace http {

namespace {

enum : ULONG_PTR { KeyIo, KeyNew, KeyLinger, KeyStopReading, KeyQuit };

// A connection still sending its head receives in small pieces: most of
// them are idle, and each holds its buffer.
constexpr size_t HeadPiece = 4 * 1024;
constexpr size_t BodyPiece = 64 * 1024;
constexpr int TickMs = 25;
constexpr char BadRequestPage[] = "<html><body><h1>400 Bad Request</h1></body></html>";
constexpr char TooLargePage[] = "<html><body><h1>413 Request Entity Too Large</h1></body></html>";
// The lingering close: at most this long, and this much thrown away.
constexpr uint64_t LingerMs = 2000;
constexpr int64_t LingerBytes = 1024 * 1024;
// At the end, how long cancelled receives may take to come back.
constexpr uint64_t QuitWaitMs = 2000;

uint64_t Tick()
{
    return GetTickCount64();
}

}  // namespace

EventLoop::EventLoop() = default;

EventLoop::~EventLoop()
{
    Stop();
}

void EventLoop::Start(const LoopLimits &limits, ReadyEvent onReady, std::function<void()> onTick)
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
    FOnReady = std::move(onReady);
    FOnTick = std::move(onTick);
    FReading = true;
    FQuit = false;
    FThread = std::thread([this] { Run(); });
}

void EventLoop::Adopt(std::unique_ptr<Connection> conn)
{
    if (PostQueuedCompletionStatus(FPort, 0, KeyNew, reinterpret_cast<OVERLAPPED *>(conn.get())))
        conn.release();  // the loop owns it now
    else
        closesocket(conn->Socket);
}

void EventLoop::StopReading()
{
    if (!FThread.joinable())
        return;
    PostQueuedCompletionStatus(FPort, 0, KeyStopReading, nullptr);
    WaitForSingleObject(FStoppedReading, INFINITE);
}

void EventLoop::Linger(std::unique_ptr<Connection> conn)
{
    if (FPort && PostQueuedCompletionStatus(FPort, 0, KeyLinger,
                                            reinterpret_cast<OVERLAPPED *>(conn.get()))) {
        conn.release();  // the loop owns it again
        return;
    }
    closesocket(conn->Socket);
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
    OVERLAPPED_ENTRY entries[64];
    uint64_t quitAt = 0, lastScan = 0;
    for (;;) {
        ULONG got = 0;
        if (!GetQueuedCompletionStatusEx(FPort, entries, 64, &got, TickMs, FALSE))
            got = 0;
        for (ULONG i = 0; i < got; ++i) {
            OVERLAPPED *ov = entries[i].lpOverlapped;
            bool ok = ov == nullptr || entries[i].lpCompletionKey != KeyIo ||
                      ov->Internal == 0;  // the status of the request
            Handle(entries[i].lpCompletionKey, ov, ok, entries[i].dwNumberOfBytesTransferred);
        }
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
            if (FOnTick)
                FOnTick();
        }
    }
    // What has not come back by now is closed; its record is let go only when
    // nothing is out on it any more.
    for (auto &kv : FConns) {
        closesocket(kv.second->Socket);
        if (kv.second->Pending)
            kv.second.release();
    }
    FConns.clear();
}

void EventLoop::Handle(ULONG_PTR key, OVERLAPPED *ov, bool ok, DWORD bytes)
{
    switch (key) {
    case KeyLinger: {
        std::unique_ptr<Connection> conn(reinterpret_cast<Connection *>(ov));
        Connection *c = conn.get();
        if (!TieToPort(c)) {
            closesocket(c->Socket);
            return;
        }
        FConns.emplace(c, std::move(conn));
        if (FQuit)
            Cut(c);
        else
            StartLinger(c);
        return;
    }
    case KeyNew:
        Adopted(reinterpret_cast<Connection *>(ov));
        return;
    case KeyStopReading:
        DoStopReading();
        return;
    case KeyQuit:
        FQuit = true;
        return;
    default:
        break;
    }
    IoRequest *io = reinterpret_cast<IoRequest *>(ov);
    if (!io)
        return;
    Received(static_cast<Connection *>(io->Owner), ok, bytes);
}

bool EventLoop::TieToPort(Connection *c)
{
    c->Io.Owner = c;
    if (!c->OnPort)
        c->OnPort = CreateIoCompletionPort(reinterpret_cast<HANDLE>(c->Socket), FPort, KeyIo, 0) !=
                    nullptr;
    return c->OnPort;
}

void EventLoop::Adopted(Connection *c)
{
    std::unique_ptr<Connection> conn(c);
    if (!FReading || FQuit || !TieToPort(c)) {
        closesocket(c->Socket);
        return;
    }
    c->Deadline = Tick() + FLimits.HeadTimeout;
    c->Buffer.resize(HeadPiece);
    FConns.emplace(c, std::move(conn));
    if (!c->In.empty())
        ReadHead(c);  // what the accepting thread read already
    else if (!Receive(c))
        Close(c);
}

bool EventLoop::Receive(Connection *c)
{
    ZeroMemory(&c->Io.Overlapped, sizeof c->Io.Overlapped);
    WSABUF buf{static_cast<ULONG>(c->Buffer.size()), c->Buffer.data()};
    DWORD flags = 0;
    if (WSARecv(c->Socket, &buf, 1, nullptr, &flags, &c->Io.Overlapped, nullptr) != 0 &&
        WSAGetLastError() != WSA_IO_PENDING)
        return false;
    c->Pending = true;  // comes back through the port, also when it is done at once
    return true;
}

void EventLoop::Received(Connection *c, bool ok, DWORD bytes)
{
    c->Pending = false;
    if (c->State == Connection::Closing || !ok) {
        Close(c);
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
    switch (c->State) {
    case Connection::Head:
        c->In.append(c->Buffer.data(), bytes);
        ReadHead(c);
        break;
    case Connection::Body:
        // A body that fills the piece comes fast: larger pieces from now on.
        // A slow one keeps its small buffer.
        if (bytes == c->Buffer.size() && c->Buffer.size() < BodyPiece) {
            std::vector<char> larger(BodyPiece);
            memcpy(larger.data(), c->Buffer.data(), bytes);
            c->Buffer.swap(larger);
        }
        ReadBody(c, c->Buffer.data(), bytes);
        break;
    case Connection::Lingering:
        c->Thrown += bytes;
        if (c->Thrown >= LingerBytes || !Receive(c))
            Close(c);
        break;
    default:
        Close(c);
        break;
    }
}

void EventLoop::ReadHead(Connection *c)
{
    size_t headEnd = FindHeadEnd(c->In, c->Scanned);
    if (headEnd == std::string::npos) {
        c->Scanned = c->In.size() >= 2 ? c->In.size() - 2 : 0;
        size_t lineStart = c->In.rfind('\n');
        lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
        if (c->In.size() > MaxHead || c->In.size() - lineStart > MaxHeaderLine + 1)
            AnswerOwn(c, 400, BadRequestPage);
        else if (!Receive(c))
            Close(c);
        return;
    }
    Request &req = c->Req;
    switch (JudgeRequestHead(c->In, headEnd, FLimits.MaxBody, req, c->Left)) {
    case HeadVerdict::Bad:
        AnswerOwn(c, 400, BadRequestPage);
        return;
    case HeadVerdict::Unanswered:
        StartLinger(c);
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
    c->State = Connection::Body;
    c->Deadline = Tick() + FLimits.HeadTimeout;
    if (c->Left != 0 && (c->Left < 0 || static_cast<int64_t>(rest.size()) < c->Left) &&
        SameText(req.HeaderValue("Expect"), "100-continue"))
        SendAll(c->Socket, "HTTP/1.1 100 Continue\r\n\r\n");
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
    Request &req = c->Req;
    if (c->KeepBody && size > 0) {
        if (!req.BodyFile && static_cast<int64_t>(req.Body.size() + size) <= MaxMemoryBody) {
            req.Body.append(data, size);
        } else {
            bool ok = true;
            if (!req.BodyFile) {
                req.BodyFile = TempFile::Create();
                ok = req.BodyFile && req.BodyFile->Write(req.Body.data(), req.Body.size());
                std::string().swap(req.Body);
            }
            if (!ok || !req.BodyFile->Write(data, size)) {
                Close(c);  // no room for it
                return;
            }
        }
    }
    if (c->Left == 0) {
        Complete(c);
        return;
    }
    c->Deadline = Tick() + FLimits.HeadTimeout;  // the longest pause
    if (!Receive(c))
        Close(c);
}

void EventLoop::Complete(Connection *c)
{
    if (!FReading) {
        Close(c);
        return;
    }
    c->State = Connection::Handling;
    c->Req.PeerSocket = static_cast<uintptr_t>(c->Socket);
    std::vector<char>().swap(c->Buffer);
    auto it = FConns.find(c);
    std::unique_ptr<Connection> conn = std::move(it->second);
    FConns.erase(it);
    FOnReady(std::move(conn));
}

void EventLoop::AnswerOwn(Connection *c, int code, const std::string &text)
{
    Response resp;
    resp.ResponseNo = code;
    resp.ContentText = text;
    resp.Server = FLimits.ServerSoftware;
    resp.Pragma = "no-cache";
    // Small, so the send never waits: the socket has sent nothing else yet.
    SendAll(c->Socket, BuildResponseHead(resp, static_cast<int64_t>(text.size())) + text);
    StartLinger(c);
}

void EventLoop::StartLinger(Connection *c)
{
    if (c->State != Connection::Lingering && c->State != Connection::Handling)
        shutdown(c->Socket, SD_SEND);
    c->State = Connection::Lingering;
    c->Deadline = Tick() + LingerMs;
    c->Thrown = 0;
    c->Req = Request();
    std::string().swap(c->In);
    if (c->Buffer.size() != HeadPiece)
        c->Buffer.assign(HeadPiece, 0);
    if (!Receive(c))
        Close(c);
}

void EventLoop::Cut(Connection *c)
{
    if (c->State == Connection::Closing)
        return;
    if (!c->Pending) {
        Close(c);
        return;
    }
    c->State = Connection::Closing;
    CancelIoEx(reinterpret_cast<HANDLE>(c->Socket), &c->Io.Overlapped);
}

void EventLoop::Close(Connection *c)
{
    closesocket(c->Socket);
    FConns.erase(c);
}

void EventLoop::CheckDeadlines()
{
    uint64_t now = Tick();
    std::vector<Connection *> late;
    for (auto &kv : FConns)
        if (kv.second->State != Connection::Closing && now >= kv.second->Deadline)
            late.push_back(kv.first);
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
