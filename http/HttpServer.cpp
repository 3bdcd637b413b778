#include <winsock2.h>
#include <ws2tcpip.h>

#include "http/HttpServer.h"

#include <mutex>
#include <set>
#include <stdexcept>

#include "http/Acceptors.h"
#include "http/EventLoop.h"
#include "http/WorkerPool.h"

namespace http {

namespace {

// Pieces in which a content stream is read and sent.
constexpr size_t SendPiece = 256 * 1024;
// After this long a stop also cuts off answers still being sent.
constexpr int StopGraceMs = 5000;
// A shared open file is closed after this long without a request.
constexpr uint64_t FileLingerMs = 100;

std::string WsaErrorText(int err)
{
    std::string text = SystemErrorText(err);
    return "Socket Error # " + IntToStr(err) + (text.empty() ? "" : "\r\n" + text);
}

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

// The accepting threads run the requests that arrive whole with their
// connection; the event loop reads the others and hands them, once complete,
// to the pool. Either thread runs the handler and sends the answer, then
// closes the connection, lingering when the client may still send.
struct Server::Impl {
    Server &Owner;
    bool IsActive = false;
    std::unique_ptr<EventLoop> Loop;
    Acceptors Accepting;
    WorkerPool Pool;
    std::mutex AnsweringLock;  // the sockets whose answer is being sent
    std::set<SOCKET> Answering;

    explicit Impl(Server &owner) : Owner(owner) {}

    void Activate();
    void Deactivate();
    void Serve(std::unique_ptr<Connection> conn, std::vector<char> &buffer);
    void Answer(SOCKET s, Response &resp, std::vector<char> &buffer);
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

    SOCKET l = WSASocketA(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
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
    LoopLimits limits;
    limits.HeadTimeout = static_cast<uint64_t>(Owner.HeadTimeout);
    limits.MaxBody = Owner.MaxBodySize;
    limits.ServerSoftware = Owner.ServerSoftware;
    auto serve = [this](std::unique_ptr<Connection> conn, std::vector<char> &buffer) {
        Serve(std::move(conn), buffer);
    };
    // Requests completed by the loop run on a thread of their own, and on
    // more started as they are needed.
    Pool.Start(1, Owner.MaxThreads, static_cast<uint64_t>(Owner.IdleThreadTimeout), serve);
    Loop.reset(new EventLoop);
    try {
        Loop->Start(
            limits, [this](std::unique_ptr<Connection> conn) { Pool.Push(std::move(conn)); },
            [this] {
                Accepting.Grow();
                Pool.Grow();
                CloseIdleFiles(FileLingerMs);
            });
    } catch (...) {
        closesocket(l);
        Loop.reset();
        Pool.Stop();
        throw;
    }
    if (!Accepting.Start(l, Owner.MinThreads, Owner.MaxThreads, limits, *Loop, serve)) {
        Accepting.StopAccepting();
        Accepting.Join();
        Loop->Stop();
        Loop.reset();
        Pool.Stop();
        throw std::runtime_error("Cannot start the connection threads");
    }
    IsActive = true;
}

void Server::Impl::Deactivate()
{
    Accepting.StopAccepting();
    Loop->StopReading();
    // Complete requests that no thread has started on are dropped.
    for (auto &conn : Pool.TakeQueued())
        closesocket(conn->Socket);
    // Requests in the handler run to their end; answers still being sent
    // after the grace time are cut.
    uint64_t start = GetTickCount64();
    while (!(Accepting.WaitEnded(25) && Pool.WaitIdle(25)))
        if (GetTickCount64() - start > static_cast<uint64_t>(StopGraceMs)) {
            std::lock_guard<std::mutex> lk(AnsweringLock);
            for (SOCKET s : Answering)
                CancelIoEx(reinterpret_cast<HANDLE>(s), nullptr);
        }
    Accepting.Join();
    Pool.Stop();
    Loop->Stop();
    Loop.reset();
    CloseIdleFiles(0);
    IsActive = false;
}

void Server::Impl::Serve(std::unique_ptr<Connection> conn, std::vector<char> &buffer)
{
    if (buffer.size() != SendPiece)
        buffer.resize(SendPiece);
    SOCKET s = conn->Socket;
    Response resp;
    Context context;
    context.Socket = static_cast<uintptr_t>(s);
    try {
        if (Owner.OnCommandGet)
            Owner.OnCommandGet(Owner, context, conn->Req, resp);
    } catch (const std::exception &e) {
        resp.ResponseNo = 500;
        resp.ContentText = e.what();
        resp.Stream.reset();
    } catch (...) {
        resp.ResponseNo = 500;
        resp.ContentText = "Unknown error";
        resp.Stream.reset();
    }
    {
        std::lock_guard<std::mutex> lk(AnsweringLock);
        Answering.insert(s);
    }
    try {
        Answer(s, resp, buffer);
    } catch (...) {
        // a failed allocation or the like costs this answer only
    }
    {
        std::lock_guard<std::mutex> lk(AnsweringLock);
        Answering.erase(s);
    }
    conn->Req = Request();  // the request ends: its body file goes
    if (!conn->MayHaveMore) {
        closesocket(s);  // all it sent is read: the close sends no reset
        return;
    }
    shutdown(s, SD_SEND);
    Loop->Linger(std::move(conn));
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

}  // namespace http
