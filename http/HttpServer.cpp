#include <winsock2.h>
#include <ws2tcpip.h>

#include "http/HttpServer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace http {

namespace {

// Pieces in which a content stream is read and sent.
constexpr size_t SendPiece = 256 * 1024;
constexpr size_t RecvPiece = 16 * 1024;
// After this long a stop also cuts off answers still being sent.
constexpr int StopGraceMs = 5000;
// A shared open file is closed after this long without a request.
constexpr uint64_t FileLingerMs = 100;
// The watchdog's period, and how long every thread must have been busy before
// it starts one more: short answers never grow the pool, slow ones do.
constexpr int WatchMs = 25;
constexpr uint64_t GrowAfterMs = 25;

enum ConnState { StateIdle, StateReading, StateHandling, StateWriting };

uint64_t Tick()
{
    return GetTickCount64();
}

std::string WsaErrorText(int err)
{
    std::string text = SystemErrorText(err);
    return "Socket Error # " + IntToStr(err) + (text.empty() ? "" : "\r\n" + text);
}

bool SendAll(SOCKET s, const char *data, size_t size)
{
    while (size > 0) {
        int n = send(s, data, static_cast<int>(size > 0x40000000 ? 0x40000000 : size), 0);
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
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

// Reads what has already arrived, so that closing sends no reset over an
// answer the client has not read yet. Never waits.
void DiscardPending(SOCKET s)
{
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    char buf[4096];
    for (int i = 0; i < 64 && recv(s, buf, sizeof buf, 0) > 0; ++i) {
    }
}

// What the watchdog knows of one connection thread. The worker writes it with
// plain atomic stores, so a request costs no lock.
struct Slot {
    std::atomic<bool> Busy{false};  // held while the socket is cancelled or cleared
    std::atomic<SOCKET> Socket{INVALID_SOCKET};
    std::atomic<int> State{StateIdle};
    std::atomic<uint64_t> Deadline{0};  // a reading connection is cut after this tick
    std::atomic<uint64_t> Since{0};     // tick of the accept

    void Cancel()
    {
        if (Busy.exchange(true))
            return;
        SOCKET s = Socket.load();
        if (s != INVALID_SOCKET)
            CancelIoEx(reinterpret_cast<HANDLE>(s), nullptr);
        Busy = false;
    }
    void Clear()
    {
        while (Busy.exchange(true))
            Sleep(0);
        Socket = INVALID_SOCKET;
        State = StateIdle;
        Busy = false;
    }
};

struct Worker {
    Slot Conn;
    std::thread Thread;
};

bool PeerAddress(uintptr_t socket, std::string &ip, int &port)
{
    sockaddr_in addr{};
    int len = sizeof addr;
    if (socket == 0 ||
        getpeername(static_cast<SOCKET>(socket), reinterpret_cast<sockaddr *>(&addr), &len) != 0)
        return false;
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
    ip = text;
    port = ntohs(addr.sin_port);
    return true;
}

}  // namespace

const std::string &Request::RemoteIP() const
{
    if (!FRemoteKnown) {
        int port = 0;
        PeerAddress(PeerSocket, FRemoteIP, port);
        FRemoteKnown = true;
    }
    return FRemoteIP;
}

std::string Context::PeerIP() const
{
    std::string ip;
    int port = 0;
    PeerAddress(Socket, ip, port);
    return ip;
}

int Context::PeerPort() const
{
    std::string ip;
    int port = 0;
    PeerAddress(Socket, ip, port);
    return port;
}

// Connection threads wait in accept() on the listening socket themselves. A
// watchdog thread starts one more when all have been busy for a while, cuts
// connections that are too slow with their head or body, and at a stop those
// still reading.
struct Server::Impl {
    Server &Owner;
    SOCKET Listener = INVALID_SOCKET;
    bool IsActive = false;

    std::mutex WorkersLock;  // the list of workers, Stopping
    std::vector<std::unique_ptr<Worker>> Workers;
    std::atomic<bool> Stopping{false};
    std::atomic<int> Waiting{0};  // threads waiting in accept()
    std::atomic<uint64_t> StopTick{0};

    std::thread Watchdog;
    std::mutex WatchLock;
    std::condition_variable WatchWake;
    bool WatchExit = false;

    explicit Impl(Server &owner) : Owner(owner) {}

    void Activate();
    void Deactivate();
    bool Spawn();
    void WorkerLoop(Slot &conn);
    void WatchdogLoop();
    void Serve(SOCKET s, Slot &conn, std::vector<char> &buffer);
    void Answer(SOCKET s, Response &resp, std::vector<char> &buffer);
    void AnswerBadRequest(SOCKET s, std::vector<char> &buffer);
};

Server::Server() : FImpl(new Impl(*this))
{
    Bindings.push_back(Binding());
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
}

Server::~Server()
{
    SetActive(false);
    WSACleanup();
}

bool Server::Active() const
{
    return FImpl->IsActive;
}

void Server::SetActive(bool value)
{
    if (value == FImpl->IsActive)
        return;
    if (value)
        FImpl->Activate();
    else
        FImpl->Deactivate();
}

void Server::Impl::Activate()
{
    if (Owner.Bindings.empty())
        Owner.Bindings.push_back(Binding());
    Binding &b = Owner.Bindings[0];
    if (b.Port < 0 || b.Port > 65535)
        throw std::runtime_error("Invalid port " + IntToStr(b.Port));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<u_short>(b.Port));
    if (b.IP.empty())
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
    else if (inet_pton(AF_INET, b.IP.c_str(), &addr.sin_addr) != 1)
        throw std::runtime_error("Invalid address " + b.IP);

    SOCKET l = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (l == INVALID_SOCKET)
        throw std::runtime_error(WsaErrorText(WSAGetLastError()));
    // Child processes must not hold the port open. (Accepted sockets are left
    // as they come: marking each costs a server round trip under Wine, and
    // children are started with an explicit list of the handles they inherit.)
    SetHandleInformation(reinterpret_cast<HANDLE>(l), HANDLE_FLAG_INHERIT, 0);
    if (bind(l, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(l, SOMAXCONN) != 0) {
        int err = WSAGetLastError();
        closesocket(l);
        throw std::runtime_error(WsaErrorText(err));
    }
    if (b.Port == 0) {
        int len = sizeof addr;
        getsockname(l, reinterpret_cast<sockaddr *>(&addr), &len);
        b.Port = ntohs(addr.sin_port);
    }
    Listener = l;
    Stopping = false;
    WatchExit = false;
    IsActive = true;
    try {
        Watchdog = std::thread([this] { WatchdogLoop(); });
        size_t n = Owner.MinThreads > 0 ? Owner.MinThreads : 1;
        for (size_t i = 0; i < n; ++i)
            Spawn();
        if (Workers.empty())
            throw std::runtime_error("Cannot start the connection threads");
    } catch (...) {
        Deactivate();
        throw;
    }
}

bool Server::Impl::Spawn()
{
    std::lock_guard<std::mutex> lk(WorkersLock);
    if (Stopping || Workers.size() >= Owner.MaxThreads)
        return false;
    std::unique_ptr<Worker> w(new Worker);
    Slot &conn = w->Conn;
    try {
        w->Thread = std::thread([this, &conn] { WorkerLoop(conn); });
    } catch (...) {
        return false;  // the connection waits for a thread that runs already
    }
    Workers.push_back(std::move(w));
    return true;
}

void Server::Impl::Deactivate()
{
    {
        std::lock_guard<std::mutex> lk(WorkersLock);
        StopTick = Tick();
        Stopping = true;  // no thread is added from here on
    }
    if (Listener != INVALID_SOCKET)
        closesocket(Listener);  // wakes the threads waiting in accept()
    WatchWake.notify_all();
    // Requests in the handler run to their end; the watchdog cuts the rest.
    for (auto &w : Workers)
        if (w->Thread.joinable())
            w->Thread.join();
    {
        std::lock_guard<std::mutex> lk(WatchLock);
        WatchExit = true;
    }
    WatchWake.notify_all();
    if (Watchdog.joinable())
        Watchdog.join();
    Workers.clear();
    CloseIdleFiles(0);
    Listener = INVALID_SOCKET;
    IsActive = false;
}

void Server::Impl::WatchdogLoop()
{
    std::unique_lock<std::mutex> wl(WatchLock);
    while (!WatchExit) {
        WatchWake.wait_for(wl, std::chrono::milliseconds(WatchMs));
        uint64_t now = Tick();
        bool stopping = Stopping;
        bool late = stopping && now - StopTick > static_cast<uint64_t>(StopGraceMs);
        bool allBusy = !stopping && Waiting == 0;
        {
            std::lock_guard<std::mutex> lk(WorkersLock);
            for (auto &w : Workers) {
                Slot &c = w->Conn;
                int state = c.State;
                if (state == StateIdle || now - c.Since < GrowAfterMs)
                    allBusy = false;
                // Reading: too slow, or the server stops. Writing: only late in a stop.
                if ((state == StateReading && (stopping || now >= c.Deadline)) ||
                    (state == StateWriting && late))
                    c.Cancel();
            }
        }
        if (allBusy)
            Spawn();
        CloseIdleFiles(FileLingerMs);
    }
}

void Server::Impl::WorkerLoop(Slot &conn)
{
    std::vector<char> buffer(SendPiece);
    for (;;) {
        ++Waiting;
        SOCKET s = accept(Listener, nullptr, nullptr);
        --Waiting;
        if (s == INVALID_SOCKET) {
            if (Stopping)
                return;
            Sleep(1);
            continue;
        }
        if (Stopping) {
            closesocket(s);
            return;
        }
        uint64_t accepted = Tick();
        conn.Since = accepted;
        conn.Deadline = accepted + static_cast<uint64_t>(Owner.HeadTimeout);
        conn.Socket = s;
        conn.State = StateReading;
        try {
            Serve(s, conn, buffer);
        } catch (...) {
            // a failed allocation or the like costs this connection only
        }
        conn.Clear();  // from here on the watchdog no longer touches the socket
        closesocket(s);
    }
}

void Server::Impl::Serve(SOCKET s, Slot &conn, std::vector<char> &buffer)
{
    // The head, within HeadTimeout (the watchdog's deadline) and the size limits.
    std::string buf;
    size_t headEnd = std::string::npos, scanned = 0;
    char chunk[RecvPiece];
    for (;;) {
        headEnd = FindHeadEnd(buf, scanned);
        if (headEnd != std::string::npos)
            break;
        scanned = buf.size() >= 2 ? buf.size() - 2 : 0;
        size_t lineStart = buf.rfind('\n');
        lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
        if (buf.size() > MaxHead || buf.size() - lineStart > MaxHeaderLine + 1) {
            AnswerBadRequest(s, buffer);
            return;
        }
        int n = recv(s, chunk, sizeof chunk, 0);
        if (n <= 0)
            return;  // closed, too slow, or the server stops
        buf.append(chunk, n);
    }
    if (headEnd > MaxHead) {
        AnswerBadRequest(s, buffer);
        return;
    }

    Request req;
    if (!ParseRequestHead(buf.substr(0, headEnd), req)) {
        AnswerBadRequest(s, buffer);
        return;
    }
    req.PeerSocket = static_cast<uintptr_t>(s);
    if (req.Method != "GET" && req.Method != "POST" && req.Method != "HEAD")
        return;  // not answered
    if (req.HasHeader("Authorization") && !SameText(req.AuthType, "Basic"))
        return;  // not answered

    // The body: Content-Length bytes, or for a POST without it all until the
    // client closes. A pause of HeadTimeout ends the connection.
    if (req.ContentLength >= 0 || req.Method == "POST")
        req.Body = buf.substr(headEnd);
    buf.clear();
    const uint64_t pause = static_cast<uint64_t>(Owner.HeadTimeout);
    if (req.ContentLength >= 0) {
        if (static_cast<int64_t>(req.Body.size()) > req.ContentLength)
            req.Body.resize(static_cast<size_t>(req.ContentLength));
        while (static_cast<int64_t>(req.Body.size()) < req.ContentLength) {
            conn.Deadline = Tick() + pause;
            int64_t want = req.ContentLength - static_cast<int64_t>(req.Body.size());
            int n = recv(s, chunk, static_cast<int>(want < static_cast<int64_t>(sizeof chunk)
                                                        ? want
                                                        : static_cast<int64_t>(sizeof chunk)),
                         0);
            if (n <= 0)
                return;
            req.Body.append(chunk, n);
        }
    } else if (req.Method == "POST") {
        for (;;) {
            conn.Deadline = Tick() + pause;
            int n = recv(s, chunk, sizeof chunk, 0);
            if (n == 0)
                break;
            if (n < 0)
                return;
            req.Body.append(chunk, n);
        }
    }

    conn.State = StateHandling;
    Response resp;
    Context context;
    context.Socket = static_cast<uintptr_t>(s);
    try {
        if (Owner.OnCommandGet)
            Owner.OnCommandGet(Owner, context, req, resp);
    } catch (const std::exception &e) {
        resp.ResponseNo = 500;
        resp.ContentText = e.what();
        resp.Stream.reset();
    } catch (...) {
        resp.ResponseNo = 500;
        resp.ContentText = "Unknown error";
        resp.Stream.reset();
    }
    conn.State = StateWriting;
    Answer(s, resp, buffer);
}

void Server::Impl::Answer(SOCKET s, Response &resp, std::vector<char> &buffer)
{
    if (!resp.Stream) {
        int64_t len = resp.ContentText.empty() ? -1 : static_cast<int64_t>(resp.ContentText.size());
        std::string out = BuildResponseHead(resp, len) + resp.ContentText;
        SendAll(s, out.data(), out.size());
        return;
    }
    // The head goes out together with the first piece of the stream.
    int64_t left = resp.Stream->Size();
    const char *data = resp.Stream->Data();
    std::string head = BuildResponseHead(resp, left);
    size_t used = 0;
    if (head.size() < buffer.size()) {
        memcpy(buffer.data(), head.data(), head.size());
        used = head.size();
    } else if (!SendAll(s, head.data(), head.size())) {
        return;
    }
    if (data) {
        // In memory: the first piece beside the head, the rest straight from there.
        size_t first = buffer.size() - used;
        if (static_cast<int64_t>(first) > left)
            first = static_cast<size_t>(left);
        memcpy(buffer.data() + used, data, first);
        if (SendAll(s, buffer.data(), used + first)) {
            data += first;
            left -= static_cast<int64_t>(first);
            while (left > 0) {
                size_t n = left > static_cast<int64_t>(SendPiece) ? SendPiece
                                                                   : static_cast<size_t>(left);
                if (!SendAll(s, data, n))
                    break;
                data += n;
                left -= static_cast<int64_t>(n);
            }
        }
        resp.Stream.reset();
        return;
    }
    for (;;) {
        while (left > 0 && used < buffer.size()) {
            size_t want = buffer.size() - used;
            if (static_cast<int64_t>(want) > left)
                want = static_cast<size_t>(left);
            size_t got = resp.Stream->Read(buffer.data() + used, want);
            if (got == 0) {
                left = 0;  // the file got shorter: the client sees the connection end early
                break;
            }
            used += got;
            left -= static_cast<int64_t>(got);
        }
        if (used == 0 || !SendAll(s, buffer.data(), used))
            break;
        used = 0;
        if (left <= 0)
            break;
    }
    resp.Stream.reset();
}

void Server::Impl::AnswerBadRequest(SOCKET s, std::vector<char> &buffer)
{
    Response resp;
    resp.ResponseNo = 400;
    resp.ContentText = "<html><body><h1>400 Bad Request</h1></body></html>";
    Answer(s, resp, buffer);
    DiscardPending(s);
}

}  // namespace http
