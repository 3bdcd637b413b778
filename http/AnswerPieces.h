// The pieces of an answer, laid out in the connection's Out for the event
// loop to send: the head with the first piece, then each further piece read
// from the answer's stream, on the pool thread while the client takes them
// at once, on the loop's once it has not.
#pragma once

#include <cstddef>

#include "http/Connection.h"

namespace http {

// Pieces of an answer's stream: the largest while the client takes them at
// once, the least for a client that reads slowly, whose piece waits in
// memory. The pieces of all answers together stay within PiecesBudget
// beyond the least piece of each.
constexpr size_t MinPiece = 8 * 1024;
constexpr size_t MaxPiece = 1024 * 1024;
constexpr int64_t PiecesBudget = 64LL << 20;
// A send that may wait carries at most WaitedPiece bytes (no more than the
// socket's send buffer, which a large answer bounds), and once one has
// waited, no more than the client takes in a quarter of the send limit at
// its rate, so that a client that keeps taking bytes is never cut;
// LeastSend is the floor.
constexpr size_t WaitedPiece = 64 * 1024;
constexpr size_t LeastSend = 1024;
// The most send buffer of a large answer's socket.
constexpr size_t MostSendBuffer = 64 * 1024;

// The head and the first piece of the answer; for a HEAD request the head
// alone, with the Content-Length the body would have.
void PrepareAnswer(Connection &c, Response &resp, bool headOnly = false);
// Lets go of Out; a large buffer is kept for the next answers.
void GiveBuffer(std::string &out);

// Reads the next piece of the stream into Out, behind what stands there;
// the stream is closed with its last byte.
void FillAnswer(Connection &c, size_t room);

}  // namespace http
