#include <winsock2.h>
#include <ws2tcpip.h>

#include "http/HttpServer.h"

#include <stdexcept>

#include "http/Acceptors.h"
#include "http/AnswerPieces.h"
#include "http/EventLoop.h"
#include "http/WorkerPool.h"

namespace http {

namespace {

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

bool Context::ClientGone() const
{
    if (Socket == 0)
        return false;
    SOCKET s = static_cast<SOCKET>(Socket);
    WSAPOLLFD look{s, POLLRDNORM, 0};
    if (WSAPoll(&look, 1, 0) <= 0)
        return false;
    if (look.revents & (POLLERR | POLLHUP | POLLNVAL))
        return true;
    // Readable: the end of its stream, a reset, or more bytes (left unread).
    char byte;
    int got = recv(s, &byte, 1, MSG_PEEK);
    if (got >= 0)
        return got == 0;
    return WSAGetLastError() != WSAEWOULDBLOCK;
}

std::unique_ptr<FileCharge> Context::ChargeFiles() const
{
    return std::unique_ptr<FileCharge>(new FileCharge(Counts, MaxFileBytes));
}

struct FileCharge::Hold {
    BodyHold Files;
};

FileCharge::FileCharge(std::shared_ptr<Census> counts, int64_t bound)
    : FCounts(std::move(counts)), FHold(new Hold), FBound(bound)
{
    FHold->Files.Bind(FCounts.get());  // none: no bound
}

FileCharge::~FileCharge() = default;  // the hold gives its bytes back first

bool FileCharge::Grow(int64_t total)
{
    return FHold->Files.GrowFiles(total, FBound);
}

// The accepting threads hand every connection to the event loop, which
// reads its request and gives it, once complete, to the pool. A pool thread
// runs the handler, puts the answer's head and first piece beside the
// connection and hands it back: the loop sends it, has the pool read each
// further piece, and closes the connection.
struct Server::Impl {
    Server &Owner;
    bool IsActive = false;
    std::shared_ptr<Census> Counts;  // charges of answers' files may outlive a run
    std::unique_ptr<EventLoop> Loop;
    Acceptors Accepting;
    WorkerPool Pool;

    explicit Impl(Server &owner) : Owner(owner) {}

    void Activate();
    void Deactivate();
    void Serve(std::unique_ptr<Connection> conn);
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
    limits.EveryResultFromPort = Owner.EveryResultFromPort;
    Counts.reset(new Census);
    Counts->MaxMemory = Owner.MaxRequestMemory;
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
    // Complete requests that no thread has started on are answered 503.
    for (std::unique_ptr<Connection> &conn : Pool.TakeQueued())
        Loop->Unavailable(std::move(conn));
    // Requests in the handler run to their end; answers still being sent
    // after the grace time are cut, and those made later get a short time
    // of their own.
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

// On a pool thread: runs the handler and starts sending its answer.
void Server::Impl::Serve(std::unique_ptr<Connection> conn)
{
    Response resp;
    Context context;
    context.Socket = static_cast<uintptr_t>(conn->Socket);
    conn->Req.RemoteIPSource = [context] { return context.PeerIP(); };
    context.Counts = Counts;
    context.MaxFileBytes = Owner.MaxFileBodies;
    // The 500 answer: the headers already set stay.
    auto fail = [&resp](const std::string &text) {
        resp.ResponseNo = 500;
        resp.ContentText = text;
        resp.Stream.reset();
    };
    try {
        if (Owner.OnCommandGet)
            Owner.OnCommandGet(Owner, context, conn->Req, resp);
    } catch (const std::exception &e) {
        fail(e.what());
    } catch (...) {
        fail("Unknown error");
    }
    bool headOnly = conn->Req.Method == "HEAD";
    conn->Req = Request();  // the request ends: its body and its budget go
    conn->Hold.Release();
    try {
        try {
            PrepareAnswer(*conn, resp, headOnly);
        } catch (const EFOpenError &e) {
            // The file's first read failed: nothing of it has gone out.
            conn->Stream.reset();
            fail(e.what());
            PrepareAnswer(*conn, resp, headOnly);
        }
    } catch (...) {
        return;  // a failed allocation or the like costs this answer only
    }
    // From here on no thread waits for this client.
    Loop->Answer(std::move(conn));
}

}  // namespace http
