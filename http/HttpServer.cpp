#include <winsock2.h>
#include <ws2tcpip.h>

#include "http/HttpServer.h"

#include <stdexcept>

#include "http/Acceptors.h"
#include "http/EventLoop.h"
#include "http/WorkerPool.h"

namespace http {

namespace {

// The first piece of an answer, head included; the loop sizes the others.
constexpr size_t FirstPiece = 16 * 1024;
// After this long a stop also cuts off answers still being sent.
constexpr int StopGraceMs = 5000;
// Threads that accept connections: they only hand them on.
constexpr size_t AcceptThreads = 1;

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

// The accepting threads hand every connection to the event loop, which
// reads its request and gives it, once complete, to the pool. A pool thread
// runs the handler, puts the answer's head and first piece beside the
// connection and hands it back: the loop sends it, has the pool read each
// further piece, and closes the connection.
struct Server::Impl {
    Server &Owner;
    bool IsActive = false;
    std::unique_ptr<Census> Counts;
    std::unique_ptr<EventLoop> Loop;
    Acceptors Accepting;
    WorkerPool Pool;

    explicit Impl(Server &owner) : Owner(owner) {}

    void Activate();
    void Deactivate();
    void Serve(std::unique_ptr<Connection> conn);
    static void Prepare(Connection &c, Response &resp);
    static void Fill(Connection &c, size_t room);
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
    limits.SendTimeout = static_cast<uint64_t>(Owner.SendTimeout);
    limits.MinBodyRate = Owner.MinBodyRate;
    limits.BodyRateWindow = static_cast<uint64_t>(Owner.BodyRateWindow);
    limits.MaxMemoryBodies = Owner.MaxMemoryBodies;
    limits.MaxFileBodies = Owner.MaxFileBodies;
    Counts.reset(new Census);
    auto job = [this](std::unique_ptr<Connection> conn, std::vector<char> &) {
        Serve(std::move(conn));
    };
    // The pool is the one place handlers run: MaxThreads bounds them all.
    Pool.Start(Owner.MinThreads, Owner.MaxThreads, static_cast<uint64_t>(Owner.IdleThreadTimeout),
               job);
    Loop.reset(new EventLoop);
    try {
        Loop->Start(
            limits, [this](std::unique_ptr<Connection> conn) { Pool.Push(std::move(conn)); },
            [this](std::unique_ptr<Connection> conn) { Pool.Push(std::move(conn), true); },
            [this] { Pool.Grow(); });
    } catch (...) {
        closesocket(l);
        Loop.reset();
        Pool.Stop();
        throw;
    }
    if (!Accepting.Start(l, AcceptThreads, Owner.MaxConnections, *Counts, *Loop)) {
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
    Pool.TakeQueued();
    // Requests in the handler run to their end; answers still being sent
    // after the grace time are cut.
    uint64_t start = GetTickCount64();
    bool cut = false;
    while (!(Accepting.WaitEnded(25) && Pool.WaitIdle(25) && Counts->Answers == 0))
        if (!cut && GetTickCount64() - start > static_cast<uint64_t>(StopGraceMs)) {
            Loop->CutAnswers();
            cut = true;
        }
    Accepting.Join();
    Pool.Stop();
    Loop->Stop();
    Loop.reset();
    IsActive = false;
}

// On a pool thread: runs the handler, or reads an answer's next piece.
void Server::Impl::Serve(std::unique_ptr<Connection> conn)
{
    if (conn->State == Connection::Filling) {
        try {
            Fill(*conn, conn->Piece);
        } catch (...) {
            return;  // a failed read or allocation cuts this answer only
        }
        Loop->Answer(std::move(conn));
        return;
    }
    Response resp;
    Context context;
    context.Socket = static_cast<uintptr_t>(conn->Socket);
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
    conn->Req = Request();  // the request ends: its body and its budget go
    conn->Hold.Release();
    try {
        Prepare(*conn, resp);
    } catch (...) {
        return;  // a failed allocation or the like costs this answer only
    }
    // From here on no thread waits for this client.
    Loop->Answer(std::move(conn));
}

// The head and the first piece of the answer.
void Server::Impl::Prepare(Connection &c, Response &resp)
{
    c.Sent = 0;
    c.Piece = FirstPiece;
    if (!resp.Stream) {
        int64_t len = resp.ContentText.empty() ? -1 : static_cast<int64_t>(resp.ContentText.size());
        c.Out = BuildResponseHead(resp, len);
        c.Out += resp.ContentText;
        return;
    }
    c.Stream = std::move(resp.Stream);
    c.StreamLeft = c.Stream->Size();
    c.Out = BuildResponseHead(resp, c.StreamLeft);
    if (c.Out.size() < FirstPiece)
        Fill(c, FirstPiece - c.Out.size());
}

// Reads the next piece of the stream into Out, behind what stands there;
// the stream is closed with its last byte.
void Server::Impl::Fill(Connection &c, size_t room)
{
    if (c.Sent >= c.Out.size()) {
        c.Out.clear();
        c.Sent = 0;
    }
    size_t used = c.Out.size();
    if (static_cast<int64_t>(room) > c.StreamLeft)
        room = static_cast<size_t>(c.StreamLeft);
    if (used == 0 && c.Out.capacity() > 2 * room)
        std::string().swap(c.Out);  // a slow client holds a small piece only
    c.Out.resize(used + room);
    size_t got = 0;
    while (got < room) {
        size_t n = c.Stream->Read(&c.Out[used + got], room - got);
        if (n == 0) {
            c.StreamLeft = got;  // the file got shorter: the client sees the connection end early
            break;
        }
        got += n;
    }
    c.Out.resize(used + got);
    c.StreamLeft -= static_cast<int64_t>(got);
    if (c.StreamLeft <= 0)
        c.Stream.reset();
}

}  // namespace http
