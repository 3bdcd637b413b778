#include <winsock2.h>
#include <ws2tcpip.h>

#include "http/HttpServer.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace http {

namespace {

using Clock = std::chrono::steady_clock;

// Pieces in which a content stream is read and sent.
constexpr size_t SendPiece = 256 * 1024;
constexpr size_t RecvPiece = 16 * 1024;
// After this long a stop also cuts off answers still being sent.
constexpr int StopGraceMs = 5000;

enum class ConnState { Reading, Handling, Writing };

struct Accepted {
    SOCKET Socket;
    Context Peer;
};

std::string WsaErrorText(int err)
{
    char *msg = nullptr;
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, err, 0, reinterpret_cast<char *>(&msg), 0, nullptr);
    std::string text = msg ? Trim(msg) : std::string();
    if (msg)
        LocalFree(msg);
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

void SetRecvTimeout(SOCKET s, int ms)
{
    DWORD v = ms > 0 ? static_cast<DWORD>(ms) : 1;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&v), sizeof v);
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

}  // namespace

struct Server::Impl {
    Server &Owner;
    SOCKET Listener = INVALID_SOCKET;
    bool IsActive = false;
    std::thread AcceptThread;
    std::vector<std::thread> Workers;  // touched by the accept thread and by SetActive only

    std::mutex Lock;
    std::condition_variable Wake;      // a connection is queued, or the server stops
    std::condition_variable Finished;  // a connection has ended
    std::deque<Accepted> Queue;
    std::map<SOCKET, ConnState> Live;
    size_t Idle = 0;
    bool Stopping = false;

    explicit Impl(Server &owner) : Owner(owner) {}

    void Activate();
    void Deactivate();
    void AcceptLoop();
    void WorkerLoop();
    void SetState(SOCKET s, ConnState state);
    void Serve(SOCKET s, const Context &peer, std::vector<char> &buffer);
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
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<u_short>(b.Port));
    if (b.Port < 0 || b.Port > 65535)
        throw std::runtime_error("Invalid port " + IntToStr(b.Port));
    if (b.IP.empty())
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
    else if (inet_pton(AF_INET, b.IP.c_str(), &addr.sin_addr) != 1)
        throw std::runtime_error("Invalid address " + b.IP);

    SOCKET l = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (l == INVALID_SOCKET)
        throw std::runtime_error(WsaErrorText(WSAGetLastError()));
    // Child processes must not hold the port or any connection open.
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
    try {
        for (size_t i = 0; i < Owner.MinThreads; ++i)
            Workers.emplace_back([this] { WorkerLoop(); });
        AcceptThread = std::thread([this] { AcceptLoop(); });
    } catch (...) {
        IsActive = true;
        Deactivate();
        throw;
    }
    IsActive = true;
}

void Server::Impl::Deactivate()
{
    {
        std::lock_guard<std::mutex> lk(Lock);
        Stopping = true;
    }
    if (Listener != INVALID_SOCKET)
        closesocket(Listener);  // wakes the accept
    Listener = INVALID_SOCKET;
    if (AcceptThread.joinable())
        AcceptThread.join();
    {
        std::unique_lock<std::mutex> lk(Lock);
        for (Accepted &a : Queue)
            closesocket(a.Socket);
        Queue.clear();
        Wake.notify_all();
        // Connections still waiting for their head are cut off (again and again,
        // as a reader may only just be entering its recv); requests in the
        // handler run to their end; answers being sent get a grace time.
        Clock::time_point start = Clock::now();
        while (!Live.empty()) {
            bool late = Clock::now() - start > std::chrono::milliseconds(StopGraceMs);
            for (auto &c : Live)
                if (c.second == ConnState::Reading || (late && c.second == ConnState::Writing))
                    CancelIoEx(reinterpret_cast<HANDLE>(c.first), nullptr);
            Finished.wait_for(lk, std::chrono::milliseconds(50));
        }
    }
    for (std::thread &t : Workers)
        if (t.joinable())
            t.join();
    Workers.clear();
    IsActive = false;
}

void Server::Impl::AcceptLoop()
{
    for (;;) {
        sockaddr_in peer{};
        int len = sizeof peer;
        SOCKET s = accept(Listener, reinterpret_cast<sockaddr *>(&peer), &len);
        if (s == INVALID_SOCKET) {
            std::lock_guard<std::mutex> lk(Lock);
            if (Stopping)
                return;
            Sleep(1);
            continue;
        }
        SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
        Accepted a{s, Context()};
        char ip[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
        a.Peer.PeerIP = ip;
        a.Peer.PeerPort = ntohs(peer.sin_port);
        bool spawn;
        {
            std::lock_guard<std::mutex> lk(Lock);
            if (Stopping) {
                closesocket(s);
                return;
            }
            Queue.push_back(a);
            spawn = Queue.size() > Idle && Workers.size() < Owner.MaxThreads;
            Wake.notify_one();
        }
        if (spawn) {
            try {
                Workers.emplace_back([this] { WorkerLoop(); });
            } catch (...) {
                // The queued connection waits for a thread that is running already.
            }
        }
    }
}

void Server::Impl::WorkerLoop()
{
    std::vector<char> buffer(SendPiece);
    std::unique_lock<std::mutex> lk(Lock);
    for (;;) {
        ++Idle;
        Wake.wait(lk, [this] { return !Queue.empty() || Stopping; });
        --Idle;
        if (Queue.empty())
            return;  // stopping
        Accepted a = Queue.front();
        Queue.pop_front();
        Live[a.Socket] = ConnState::Reading;
        lk.unlock();
        try {
            Serve(a.Socket, a.Peer, buffer);
        } catch (...) {
            // a failed allocation or the like costs this connection only
        }
        lk.lock();
        Live.erase(a.Socket);  // from here on a stop no longer touches the socket
        lk.unlock();
        closesocket(a.Socket);
        lk.lock();
        Finished.notify_all();
    }
}

void Server::Impl::SetState(SOCKET s, ConnState state)
{
    std::lock_guard<std::mutex> lk(Lock);
    Live[s] = state;
}

void Server::Impl::Serve(SOCKET s, const Context &peer, std::vector<char> &buffer)
{
    // The head, within HeadTimeout and the size limits.
    const int timeout = Owner.HeadTimeout;
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout);
    int currentTimeout = timeout;
    SetRecvTimeout(s, timeout);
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
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        deadline - Clock::now())
                                        .count());
        if (left <= 0)
            return;  // too slow: dropped
        if (left < currentTimeout - 1000) {
            SetRecvTimeout(s, left);
            currentTimeout = left;
        }
        int n = recv(s, chunk, sizeof chunk, 0);
        if (n <= 0)
            return;  // closed, timed out or stopped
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
    req.RemoteIP = peer.PeerIP;
    if (req.Method != "GET" && req.Method != "POST" && req.Method != "HEAD")
        return;  // not answered
    if (req.HasHeader("Authorization") && !SameText(req.AuthType, "Basic"))
        return;  // not answered

    // The body: Content-Length bytes, or for a POST without it all until the client closes.
    if (currentTimeout != timeout)
        SetRecvTimeout(s, timeout);
    if (req.ContentLength >= 0 || req.Method == "POST")
        req.Body = buf.substr(headEnd);
    buf.clear();
    if (req.ContentLength >= 0) {
        if (static_cast<int64_t>(req.Body.size()) > req.ContentLength)
            req.Body.resize(static_cast<size_t>(req.ContentLength));
        while (static_cast<int64_t>(req.Body.size()) < req.ContentLength) {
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
            int n = recv(s, chunk, sizeof chunk, 0);
            if (n == 0)
                break;
            if (n < 0)
                return;
            req.Body.append(chunk, n);
        }
    }

    SetState(s, ConnState::Handling);
    Response resp;
    Context context = peer;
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
    SetState(s, ConnState::Writing);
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
    std::string head = BuildResponseHead(resp, left);
    size_t used = 0;
    if (head.size() < buffer.size()) {
        memcpy(buffer.data(), head.data(), head.size());
        used = head.size();
    } else if (!SendAll(s, head.data(), head.size())) {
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
