// One client connection: the record the event loop keeps while the client
// sends its request, that a worker takes with the complete request, and that
// comes back to the loop with its answer, to be sent and closed.
#pragma once

#include <winsock2.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "http/HttpMessage.h"

namespace http {

// What all connections of an active server hold together, against the
// budget's bounds.
struct Census {
    std::atomic<int> Connections{0};  // records alive
    std::atomic<int> Answers{0};      // answers handed over and not yet done
    std::atomic<int64_t> MemoryBodies{0}, FileBodies{0};  // request body bytes held
    std::atomic<int64_t> Pieces{0};   // answer bytes held for sending
    std::atomic<int> Shed{0};         // records cut to make room, not yet gone
    // Unfinished heads and receive buffers; with MemoryBodies within
    // MaxMemory (0: no bound).
    std::atomic<int64_t> MemoryHeads{0};
    int64_t MaxMemory = 0;
};

// The body bytes a request has taken from the census: in memory and in
// temporary files.
class BodyHold {
public:
    ~BodyHold() { Release(); }
    void Bind(Census *census) { FCensus = census; }
    // Makes the part held in memory (or in files) at least total bytes;
    // false when that goes beyond the bound.
    bool GrowMemory(int64_t total, int64_t bound) { return Grow(FMemory, &Census::MemoryBodies, total, bound); }
    bool GrowFiles(int64_t total, int64_t bound) { return Grow(FFiles, &Census::FileBodies, total, bound); }
    void ReleaseMemory() { Take(FMemory, &Census::MemoryBodies); }
    void Release()
    {
        Take(FMemory, &Census::MemoryBodies);
        Take(FFiles, &Census::FileBodies);
    }

private:
    using Counter = std::atomic<int64_t> Census::*;
    bool Grow(int64_t &mine, Counter which, int64_t total, int64_t bound)
    {
        if (total <= mine || !FCensus)
            return true;
        int64_t more = total - mine;
        if ((FCensus->*which).fetch_add(more) + more > bound) {
            (FCensus->*which).fetch_sub(more);
            return false;
        }
        // Bodies in memory share one bound with the heads.
        if (which == &Census::MemoryBodies && FCensus->MaxMemory > 0 &&
            FCensus->MemoryBodies + FCensus->MemoryHeads > FCensus->MaxMemory) {
            FCensus->MemoryBodies -= more;
            return false;
        }
        mine = total;
        return true;
    }
    void Take(int64_t &mine, Counter which)
    {
        if (FCensus && mine)
            (FCensus->*which).fetch_sub(mine);
        mine = 0;
    }
    Census *FCensus = nullptr;
    int64_t FMemory = 0, FFiles = 0;
};

// A receive or send started on a socket, as the completion port hands it back.
struct IoRequest {
    WSAOVERLAPPED Overlapped;
    void *Owner;  // the connection
};

struct Connection {
    enum Phase {
        Head,       // the request line and header lines so far
        Body,       // the body; Left bytes to go, or -1 until the client closes
        Handling,   // with the worker pool, for the handler
        Sending,    // the loop sends Out, and reads the next pieces of Stream
        Lingering,  // answered: what the client still sends is thrown away
        Closing     // cut: waits for its cancelled operation, then is closed
    };

    Connection(SOCKET s, Census *census) : Socket(s), Counted(census)
    {
        if (Counted)
            ++Counted->Connections;
        Hold.Bind(census);
    }
    // Every path ends here: the socket is closed once.
    ~Connection()
    {
        CloseSocket();
        std::string().swap(Out);
        HoldOut();
        std::vector<char>().swap(Buffer);
        std::string().swap(In);
        HoldHead(0, true);
        if (Counted) {
            if (Shed)
                --Counted->Shed;
            if (Answering)
                --Counted->Answers;
            --Counted->Connections;
        }
    }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
    // Counts Out, as it stands now, in the census.
    void HoldOut()
    {
        int64_t now = static_cast<int64_t>(Out.size());
        if (Counted && now != OutHeld)
            Counted->Pieces += now - OutHeld;
        OutHeld = now;
    }
    // Counts Buffer and In, and extra bytes about to join In, as head
    // memory; false, and nothing more counted, when that goes beyond the
    // bound and is not forced.
    bool HoldHead(size_t extra = 0, bool forced = false)
    {
        int64_t now = static_cast<int64_t>(Buffer.size() + In.size() + extra);
        int64_t more = now - HeadHeld;
        if (Counted && more != 0) {
            int64_t heads = Counted->MemoryHeads.fetch_add(more) + more;
            if (more > 0 && !forced && Counted->MaxMemory > 0 &&
                heads + Counted->MemoryBodies > Counted->MaxMemory) {
                Counted->MemoryHeads -= more;
                return false;
            }
        }
        HeadHeld = now;
        return true;
    }
    void CloseSocket()
    {
        if (Socket != INVALID_SOCKET)
            closesocket(Socket);
        Socket = INVALID_SOCKET;
    }

    SOCKET Socket = INVALID_SOCKET;
    Census *Counted = nullptr;
    Phase State = Head;
    uint64_t Deadline = 0;  // tick after which the loop cuts the connection

    bool OnPort = false;       // tied to the loop's completion port
    bool Skips = false;        // an operation that completes at once posts nothing to the port
    bool NonBlocking = false;  // the socket's plain calls never wait
    IoRequest Io{};            // the one operation out on this connection
    bool Pending = false;      // Io is out
    std::vector<char> Buffer;  // where it receives
    bool LastFull = false;     // the last receive filled Buffer
    int64_t HeadHeld = 0;      // Buffer and In as counted in Census::MemoryHeads
    // Among the loop's connections that have not sent a whole head, oldest
    // first: the ones shed to make room.
    bool InHeads = false;
    std::list<Connection *>::iterator HeadsAt;
    bool Shed = false;         // cut to make room: counted in Census::Shed
    size_t Parked = 0;         // bytes in Buffer that wait for room in the memory bound

    std::string In;       // the head so far
    size_t Scanned = 0;   // In is searched for the head's end from here
    Request Req;
    int64_t Left = 0;     // body bytes still to come; -1: until the client closes
    int64_t Received = 0; // body bytes so far
    bool KeepBody = false;
    bool BodyToFile = false;  // the body goes to a temporary file from its first byte
    uint64_t RateSince = 0;   // start of the body rate's current window
    int64_t RateFrom = 0;     // Received at that start
    BodyHold Hold;
    int64_t Thrown = 0;   // bytes thrown away while lingering
    bool MayHaveMore = true;  // the client may still send: the close lingers
    bool Shut = false;        // the sending side is shut

    // The answer: Out is the piece being sent, Stream what follows it.
    bool Answering = false;   // counted in Census::Answers
    std::string Out;
    size_t Sent = 0;
    std::unique_ptr<ContentStream> Stream;
    int64_t StreamLeft = 0;
    size_t Piece = 0;         // size of the next piece read from Stream
    uint64_t SendStarted = 0;
    // A send to this client has waited: the loop alone sends the rest, and
    // no send that may wait carries more than SendBound bytes, which follows
    // what the client took: Taken bytes since TakenSince.
    bool Waited = false;
    size_t SendBound = 0;
    uint64_t TakenSince = 0;
    int64_t Taken = 0;
    size_t SendBuffer = 0;    // the send buffer set on the socket; 0: the system's own
    uint64_t CutAt = 0;       // made or sent on after a stop cut the answers: ends by this tick
    int64_t OutHeld = 0;      // Out's size as counted in Census::Pieces
};

}  // namespace http
