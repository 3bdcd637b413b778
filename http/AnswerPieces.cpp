#include "http/AnswerPieces.h"

#include <vector>

#include <windows.h>

namespace http {

namespace {

// The first piece of an answer, head included; the loop sizes the others.
constexpr size_t FirstPiece = 16 * 1024;
// Buffers for pieces larger than this are kept for the next answers: under
// Wine every allocation of that size maps fresh memory, which costs more
// than reading the piece.
constexpr size_t LargePiece = 64 * 1024;
constexpr size_t KeptBuffers = 16;

SRWLOCK BuffersLock = SRWLOCK_INIT;
std::vector<std::string> &Buffers()
{
    static std::vector<std::string> buffers;
    return buffers;
}

// Gives out an empty buffer that holds at least need bytes.
void TakeBuffer(std::string &out, size_t need)
{
    if (out.capacity() >= need)
        return;
    AcquireSRWLockExclusive(&BuffersLock);
    if (!Buffers().empty()) {
        out.swap(Buffers().back());
        Buffers().pop_back();
    }
    ReleaseSRWLockExclusive(&BuffersLock);
    out.clear();
    out.reserve(MaxPiece);
}

}  // namespace

void GiveBuffer(std::string &out)
{
    if (out.capacity() >= MaxPiece) {
        out.clear();
        AcquireSRWLockExclusive(&BuffersLock);
        if (Buffers().size() < KeptBuffers)
            Buffers().push_back(std::move(out));
        ReleaseSRWLockExclusive(&BuffersLock);
    }
    std::string().swap(out);
}

// The head and the first piece of the answer.
void PrepareAnswer(Connection &c, Response &resp, bool headOnly)
{
    c.Sent = 0;
    c.Piece = FirstPiece;
    c.SendBound = WaitedPiece;
    if (!resp.Stream || headOnly) {
        int64_t len = resp.Stream ? resp.Stream->Size()
                      : resp.ContentText.empty() ? -1
                                                 : static_cast<int64_t>(resp.ContentText.size());
        resp.Stream.reset();  // a file closes here
        c.Out = BuildResponseHead(resp, len);
        if (!headOnly)
            c.Out += resp.ContentText;
        c.HoldOut();
        return;
    }
    c.Stream = std::move(resp.Stream);
    c.StreamLeft = c.Stream->Size();
    c.Out = BuildResponseHead(resp, c.StreamLeft);
    c.HoldOut();
    if (c.Out.size() < FirstPiece)
        FillAnswer(c, FirstPiece - c.Out.size());
}

// Reads the next piece of the stream into Out, behind what stands there;
// the stream is closed with its last byte.
void FillAnswer(Connection &c, size_t room)
{
    if (c.Sent >= c.Out.size()) {
        c.Out.clear();
        c.Sent = 0;
    }
    size_t used = c.Out.size();
    if (room > MinPiece && c.Counted &&
        c.Counted->Pieces + static_cast<int64_t>(room) > PiecesBudget)
        room = MinPiece;  // many answers wait on their clients
    if (static_cast<int64_t>(room) > c.StreamLeft)
        room = static_cast<size_t>(c.StreamLeft);
    if (used == 0 && c.Out.capacity() > 2 * room && c.Out.capacity() > LargePiece)
        GiveBuffer(c.Out);  // a slow client holds a small piece only
    if (used == 0 && room > LargePiece)
        TakeBuffer(c.Out, room);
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
    c.HoldOut();
    c.StreamLeft -= static_cast<int64_t>(got);
    if (c.StreamLeft <= 0)
        c.Stream.reset();
}

}  // namespace http
