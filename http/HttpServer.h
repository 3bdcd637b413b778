// The HTTP server component over Winsock: one listening socket, one thread per
// connection from accept to close (threads are kept in a pool and reused), one
// request per connection, and an OnCommandGet event for GET, POST and HEAD.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "http/HttpMessage.h"

namespace http {

struct Binding {
    std::string IP;  // empty: all interfaces
    int Port = 8080;
};

// The connection a request arrived on.
struct Context {
    uintptr_t Socket = 0;
    // The peer's address in dotted form and its port (asked of the connection).
    std::string PeerIP() const;
    int PeerPort() const;
};

class Server;

// Runs on the connection's thread; an exception that leaves it becomes a 500 answer.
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
    // Connection threads started at activation, and the most that may run at
    // once; more are started while all of them have been busy for a moment.
    size_t MinThreads = 8;
    size_t MaxThreads = 512;

    bool Active() const;
    // True binds and listens (throws std::runtime_error when that fails); false
    // closes the listening socket, drops connections still sending their
    // request, lets requests in the handler end, cuts answers still being sent
    // after 5 s, and waits for the connection threads.
    void SetActive(bool value);

private:
    struct Impl;
    std::unique_ptr<Impl> FImpl;
};

}  // namespace http
