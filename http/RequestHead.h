// The judging of a request head: where it ends, whether it is complete or
// too long, its parsing, and what the component does with the request.
#pragma once

#include <cstdint>
#include <string>

#include "http/HttpMessage.h"

namespace http {

// The path of a request target: "\" read as "/", then "+" as a blank and
// percent escapes decoded, except from the first "=" on.
std::string DecodeTargetPath(const std::string &rawPath);

// Limits of a request head.
constexpr size_t MaxHeaderLine = 16 * 1024;
constexpr size_t MaxHead = 64 * 1024;
// A longer request body goes to a temporary file.
constexpr int64_t MaxMemoryBody = 1024 * 1024;

// End of a request head in buf: the position behind its closing blank line
// (searched from "from" on), or npos.
size_t FindHeadEnd(const std::string &buf, size_t from);

// How far a request head has come in in: Complete sets headEnd (the position
// behind its closing blank line); More and TooLong move scanned on to where
// the next search for the end starts.
enum class HeadProgress { More, TooLong, Complete };
HeadProgress ScanHead(const std::string &in, size_t &scanned, size_t &headEnd);

// Parses a request head (request line and header lines, with or without the
// closing blank line) into req. False when it cannot be parsed.
bool ParseRequestHead(const std::string &head, Request &req);

// What the component does with a request, by its head.
enum class HeadVerdict {
    Bad,         // cannot be parsed, is too long, or its Content-Length is not one plain number: 400
    Unanswered,  // a method or an authorization it does not serve: no answer
    LengthRequired,  // a Transfer-Encoding: bodies are read by length or to the close only: 411
    TooLarge,    // a body over the limit: 413
    Served       // its body is read, then it goes to the handler
};
// Parses the head, the bytes of in before headEnd, into req and judges it.
// Served sets bodyLength: -1 for a body that runs until the client closes.
HeadVerdict JudgeRequestHead(const std::string &in, size_t headEnd, int64_t maxBody, Request &req,
                             int64_t &bodyLength);

}  // namespace http
