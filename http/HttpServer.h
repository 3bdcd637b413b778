// The HTTP server component over Winsock: one listening socket, one request
// per connection, and an OnCommandGet event for GET, POST and HEAD. An event
// loop reads requests and sends answers without a thread per connection; a
// complete request runs on a thread of a pool that grows while requests wait
// and shrinks again when its threads idle.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <winsock2.h>  // before windows.h, for the socket code

#include "http/Files.h"
#include "http/HttpMessage.h"

namespace http {

struct Binding {
    std::string IP;  // empty: all interfaces
    int Port = 8080;
};

struct Census;

// Bytes of temporary files that a handler keeps for its answer, counted with
// the request bodies in temporary files against MaxFileBodies for as long as
// the charge lives.
class FileCharge {
public:
    FileCharge(std::shared_ptr<Census> counts, int64_t bound);
    ~FileCharge();
    FileCharge(const FileCharge &) = delete;
    FileCharge &operator=(const FileCharge &) = delete;
    // Makes the charge total bytes; false when that goes beyond the bound.
    bool Grow(int64_t total);

private:
    struct Hold;
    std::shared_ptr<Census> FCounts;
    std::unique_ptr<Hold> FHold;
    int64_t FBound;
};

// The connection a request arrived on.
struct Context {
    uintptr_t Socket = 0;
    // The peer's address in dotted form and its port.
    std::string PeerIP() const;
    int PeerPort() const;
    // True once the client has closed or reset its connection: a look at
    // the socket that never waits. A client that sent more is still there.
    bool ClientGone() const;
    // A new charge (of no bytes yet) against the server's temporary-file budget.
    std::unique_ptr<FileCharge> ChargeFiles() const;

    // Set by the server: what ChargeFiles charges.
    std::shared_ptr<Census> Counts;
    int64_t MaxFileBytes = 0;
};

class Server;

// Runs on a pool thread; an exception that leaves it becomes a 500 answer.
using CommandGetEvent =
    std::function<void(Server &sender, Context &context, Request &request, Response &response)>;

class Server {
public:
    Server();
    ~Server();  // deactivates
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Item 0 is the one binding. Port 0 binds a free port and stores it here.
    std::vector<Binding> Bindings;
    CommandGetEvent OnCommandGet;

    // Time a client has to send its complete request head, and the longest
    // pause while it sends a body.
    int HeadTimeout = 30000;
    // A body longer than this gets 413 and the connection is closed.
    int64_t MaxBodySize = 256LL * 1024 * 1024;
    // Threads that run handlers: kept while the server is active, the most
    // that may run at once, and how long one beyond the minimum may stay idle.
    size_t MinThreads = 8;
    size_t MaxThreads = 512;
    int IdleThreadTimeout = 30000;
    // An answer whose send makes no progress this long is cut.
    int SendTimeout = 60000;
    // A body slower than MinBodyRate bytes a second, averaged over each
    // BodyRateWindow ms, is cut.
    int MinBodyRate = 500;
    int BodyRateWindow = 30000;
    // Connections open at once. One beyond closes the oldest connection that
    // has not sent a whole head, and is taken; when every connection is busy
    // with its request or answer, it is closed at once.
    int MaxConnections = 12000;
    // Request bodies held in memory, and in temporary files, by all
    // connections together; a body beyond gets 503.
    int64_t MaxMemoryBodies = 64LL * 1024 * 1024;
    int64_t MaxFileBodies = 1024LL * 1024 * 1024;
    // Unfinished heads, receive buffers and bodies in memory, of all
    // connections together: a head beyond waits for room (one of at most
    // 4 KiB closes the oldest unfinished heads), a body beyond gets 503.
    int64_t MaxRequestMemory = 128LL * 1024 * 1024;
    // Every result of a socket operation comes through the completion port,
    // also where the system's providers would let one that completed at once
    // skip it.
    bool EveryResultFromPort = false;
    // The "Server" line of the answers the component makes itself (400, 413).
    std::string ServerSoftware;

    bool Active() const;
    // True binds and listens (throws std::runtime_error when that fails); false
    // closes the listening socket, drops connections still sending their
    // request, answers 503 to complete requests no handler has started on,
    // lets requests in the handler end, cuts answers still being sent after
    // 5 s (an answer made after that is sent for 2 s more at most), and
    // waits for the threads.
    void SetActive(bool value);

private:
    struct Impl;
    std::unique_ptr<Impl> FImpl;
};

}  // namespace http
