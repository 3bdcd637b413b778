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

// The connection a request arrived on.
struct Context {
    uintptr_t Socket = 0;
    // The peer's address in dotted form and its port.
    std::string PeerIP() const;
    int PeerPort() const;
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
    // Connections open at once; one beyond is closed at once.
    int MaxConnections = 12000;
    // Request bodies held in memory, and in temporary files, by all
    // connections together; a body beyond gets 503.
    int64_t MaxMemoryBodies = 64LL * 1024 * 1024;
    int64_t MaxFileBodies = 1024LL * 1024 * 1024;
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
