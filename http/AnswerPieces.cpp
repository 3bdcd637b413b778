#include "http/AnswerPieces.h"

namespace http {

namespace {

// The first piece of an answer, head included; the loop sizes the others.
constexpr size_t FirstPiece = 16 * 1024;

}  // namespace

// The head and the first piece of the answer.
void PrepareAnswer(Connection &c, Response &resp)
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
