// One client connection: the record the event loop keeps while the client
// sends its request, that a worker takes with the complete request, and that
// comes back to the loop for the lingering close.
#pragma once

#include <winsock2.h>

#include <cstdint>
#include <string>
#include <vector>

#include "http/HttpMessage.h"

namespace http {

// Sends all of data; false when the connection fails first.
inline bool SendAll(SOCKET s, const char *data, size_t size)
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

inline bool SendAll(SOCKET s, const std::string &text)
{
    return SendAll(s, text.data(), text.size());
}

// A receive started on a socket, as the completion port hands it back.
struct IoRequest {
    WSAOVERLAPPED Overlapped;
    void *Owner;  // the connection
};

struct Connection {
    enum Phase {
        Head,       // the request line and header lines so far
        Body,       // the body; Left bytes to go, or -1 until the client closes
        Handling,   // with the worker pool
        Lingering,  // answered: what the client still sends is thrown away
        Closing     // cut: waits for its cancelled receive, then is closed
    };

    SOCKET Socket = INVALID_SOCKET;
    Phase State = Head;
    uint64_t Deadline = 0;  // tick after which the loop cuts the connection

    bool OnPort = false;       // tied to the loop's completion port
    IoRequest Io{};            // the one receive of this connection
    bool Pending = false;      // Io is out
    std::vector<char> Buffer;  // where it receives

    std::string In;       // the head so far
    size_t Scanned = 0;   // In is searched for the head's end from here
    Request Req;
    int64_t Left = 0;     // body bytes still to come; -1: until the client closes
    int64_t Received = 0; // body bytes so far
    bool KeepBody = false;
    int64_t Thrown = 0;   // bytes thrown away while lingering
    bool MayHaveMore = true;  // the client may still send: the close lingers
};

}  // namespace http
