// The pieces of an answer, laid out in the connection's Out for the event
// loop to send: the head with the first piece, then each further piece read
// from the answer's stream on a pool thread.
#pragma once

#include <cstddef>

#include "http/Connection.h"

namespace http {

// The head and the first piece of the answer.
void PrepareAnswer(Connection &c, Response &resp);
// Reads the next piece of the stream into Out, behind what stands there;
// the stream is closed with its last byte.
void FillAnswer(Connection &c, size_t room);

}  // namespace http
