#include <winsock2.h>
#include <mswsock.h>
#include <ws2tcpip.h>

#include "http/EventLoop.h"

#include <stdexcept>

namespace http {

namespace {

enum : ULONG_PTR { KeyIo, KeyLinger, KeyStopReading, KeyQuit };

constexpr size_t AcceptSlots = 32;
constexpr size_t AddressSpace = sizeof(sockaddr_in) + 16;
// A connection still sending its head receives in small pieces: most of
// them are idle, and each holds its buffer.
constexpr size_t HeadPiece = 4 * 1024;
constexpr size_t BodyPiece = 64 * 1024;
constexpr int TickMs = 25;
// The lingering close: at most this long, and this much thrown away.
constexpr uint64_t LingerMs = 2000;
constexpr int64_t LingerBytes = 1024 * 1024;
// At the end, how long cancelled receives may take to come back.
constexpr uint64_t QuitWaitMs = 2000;

uint64_t Tick()
{
    return GetTickCount64();
}

// End of the head: the position behind its closing blank line, or npos.
size_t FindHeadEnd(const std::string &buf, size_t from)
{
    for (size_t i = from; i < buf.size(); ++i) {
        if (buf[i] != '\n')
            continue;
        if (i + 1 < buf.size() && buf[i + 1] == '\n')
            return i + 2;
        if (i + 2 < buf.size() && buf[i + 1] == '\r' && buf[i + 2] == '\n')
            return i + 3;
    }
    return std::string::npos;
}

// Small, so the send never waits: the socket has sent nothing else yet.
void SendText(SOCKET s, const std::string &text)
{
    const char *p = text.data();
    size_t left = text.size();
    while (left > 0) {
        int n = send(s, p, static_cast<int>(left), 0);
        if (n <= 0)
            return;
        p += n;
        left -= n;
    }
}

}  // namespace

struct EventLoop::AcceptSlot {
    IoRequest Io{};
    SOCKET Socket = INVALID_SOCKET;
    bool Pending = false;
    char Addresses[2 * AddressSpace];
};

EventLoop::EventLoop() = default;

EventLoop::~EventLoop()
{
    Stop();
}

void EventLoop::Start(SOCKET listener, const LoopLimits &limits, ReadyEvent onReady,
                      std::function<void()> onTick)
{
    FPort = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
    FStoppedReading = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!FPort || !FStoppedReading ||
        !CreateIoCompletionPort(reinterpret_cast<HANDLE>(listener), FPort, KeyIo, 0)) {
        int err = GetLastError();
        closesocket(listener);
        if (FPort)
            CloseHandle(FPort);
        if (FStoppedReading)
            CloseHandle(FStoppedReading);
        FPort = FStoppedReading = nullptr;
        throw std::runtime_error("Cannot wait for connections: error " + IntToStr(err));
    }
    FListener = listener;
    FLimits = limits;
    FOnReady = std::move(onReady);
    FOnTick = std::move(onTick);
    FReading = true;
    FQuit = false;
    for (size_t i = 0; i < AcceptSlots; ++i) {
        FSlots.emplace_back(new AcceptSlot);
        FSlots.back()->Io.What = IoRequest::Accept;
        FSlots.back()->Io.Owner = FSlots.back().get();
    }
    for (auto &slot : FSlots)
        Arm(*slot);
    FThread = std::thread([this] { Run(); });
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
    if (FThread.joinable()) {
        PostQueuedCompletionStatus(FPort, 0, KeyQuit, nullptr);
        FThread.join();
    }
    if (FPort)
        CloseHandle(FPort);
    if (FStoppedReading)
        CloseHandle(FStoppedReading);
    FPort = FStoppedReading = nullptr;
    FSlots.clear();
}

void EventLoop::Run()
{
    OVERLAPPED_ENTRY entries[64];
    uint64_t quitAt = 0;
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
            for (auto &slot : FSlots)
                pending = pending || slot->Pending;
            if (!pending || Tick() - quitAt > QuitWaitMs)
                break;
            continue;
        }
        if (Tick() - FLastScan >= static_cast<uint64_t>(TickMs)) {
            FLastScan = Tick();
            CheckDeadlines();
            if (FReading)
                for (auto &slot : FSlots)
                    if (!slot->Pending)
                        Arm(*slot);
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
    for (auto &slot : FSlots) {
        if (slot->Socket != INVALID_SOCKET)
            closesocket(slot->Socket);
        if (slot->Pending)
            slot.release();
    }
}

void EventLoop::Handle(ULONG_PTR key, OVERLAPPED *ov, bool ok, DWORD bytes)
{
    switch (key) {
    case KeyLinger: {
        std::unique_ptr<Connection> conn(reinterpret_cast<Connection *>(ov));
        Connection *c = conn.get();
        FConns.emplace(c, std::move(conn));
        if (FQuit)
            Cut(c);
        else
            StartLinger(c);
        return;
    }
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
    if (io->What == IoRequest::Accept)
        Accepted(*static_cast<AcceptSlot *>(io->Owner), ok);
    else
        Received(static_cast<Connection *>(io->Owner), ok, bytes);
}

void EventLoop::Arm(AcceptSlot &slot)
{
    slot.Socket = WSASocketA(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
    if (slot.Socket == INVALID_SOCKET)
        return;  // tried again on a later tick
    ZeroMemory(&slot.Io.Overlapped, sizeof slot.Io.Overlapped);
    DWORD bytes = 0;
    if (!AcceptEx(FListener, slot.Socket, slot.Addresses, 0, AddressSpace, AddressSpace, &bytes,
                  &slot.Io.Overlapped) &&
        WSAGetLastError() != ERROR_IO_PENDING) {
        closesocket(slot.Socket);
        slot.Socket = INVALID_SOCKET;
        return;
    }
    slot.Pending = true;
}

void EventLoop::Accepted(AcceptSlot &slot, bool ok)
{
    slot.Pending = false;
    SOCKET s = slot.Socket;
    slot.Socket = INVALID_SOCKET;
    if (!ok || !FReading) {
        closesocket(s);
        return;  // armed again on the next tick while reading
    }
    std::unique_ptr<Connection> conn(new Connection);
    Connection *c = conn.get();
    c->Socket = s;
    setsockopt(s, SOL_SOCKET, SO_UPDATE_ACCEPT_CONTEXT, reinterpret_cast<char *>(&FListener),
               sizeof FListener);
    sockaddr *local = nullptr, *remote = nullptr;
    int localLen = 0, remoteLen = 0;
    GetAcceptExSockaddrs(slot.Addresses, 0, AddressSpace, AddressSpace, &local, &localLen,
                         &remote, &remoteLen);
    if (remote && remote->sa_family == AF_INET) {
        const sockaddr_in *peer = reinterpret_cast<const sockaddr_in *>(remote);
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, const_cast<in_addr *>(&peer->sin_addr), text, sizeof text);
        c->PeerIP = text;
        c->PeerPort = ntohs(peer->sin_port);
    }
    Arm(slot);
    if (!CreateIoCompletionPort(reinterpret_cast<HANDLE>(s), FPort, KeyIo, 0)) {
        closesocket(s);
        return;
    }
    c->Io.What = IoRequest::Receive;
    c->Io.Owner = c;
    c->Deadline = Tick() + FLimits.HeadTimeout;
    c->Buffer.resize(HeadPiece);
    FConns.emplace(c, std::move(conn));
    if (!Receive(c))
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
    static const char BadRequestPage[] = "<html><body><h1>400 Bad Request</h1></body></html>";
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
    if (headEnd > MaxHead || !ParseRequestHead(c->In.substr(0, headEnd), req)) {
        AnswerOwn(c, 400, BadRequestPage);
        return;
    }
    if ((req.Method != "GET" && req.Method != "POST" && req.Method != "HEAD") ||
        (req.HasHeader("Authorization") && !SameText(req.AuthType, "Basic"))) {
        StartLinger(c);  // not answered
        return;
    }
    // The body: Content-Length bytes, or for a POST without it all until the
    // client closes. Only a POST's body is kept; the server uses no other.
    if (req.ContentLength > FLimits.MaxBody) {
        AnswerOwn(c, 413, "<html><body><h1>413 Request Entity Too Large</h1></body></html>");
        return;
    }
    c->Left = req.ContentLength >= 0 ? req.ContentLength : (req.Method == "POST" ? -1 : 0);
    c->KeepBody = req.Method == "POST";
    std::string rest = c->In.substr(headEnd);
    std::string().swap(c->In);
    c->State = Connection::Body;
    c->Deadline = Tick() + FLimits.HeadTimeout;
    if (c->Left != 0 && (c->Left < 0 || static_cast<int64_t>(rest.size()) < c->Left) &&
        SameText(req.HeaderValue("Expect"), "100-continue"))
        SendText(c->Socket, "HTTP/1.1 100 Continue\r\n\r\n");
    if (c->Left != 0)
        c->Buffer.resize(BodyPiece);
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
        AnswerOwn(c, 413, "<html><body><h1>413 Request Entity Too Large</h1></body></html>");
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
    c->Req.SetRemoteIP(c->PeerIP);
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
    SendText(c->Socket, BuildResponseHead(resp, static_cast<int64_t>(text.size())) + text);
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
        closesocket(FListener);  // the accepts still out come back failed
        FListener = INVALID_SOCKET;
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
