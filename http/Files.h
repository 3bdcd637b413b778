// Files of the HTTP server component: the temporary file of a large request
// body, file streams of answers and the table of files opened for sending
// (OpenFiles.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include <windows.h>

#include "http/HttpMessage.h"

namespace http {

// A request body too large to be held in memory: a temporary file beside
// the system's temp files, deleted when its last holder lets it go.
class TempFile {
public:
    // Null when the file cannot be made.
    static std::shared_ptr<TempFile> Create();
    ~TempFile();
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    bool Write(const char *data, size_t size);
    // Open for reading and writing; whoever reads it sets the position first.
    HANDLE Handle() const { return FHandle; }
    const std::string &FileName() const { return FName; }
    int64_t Size() const { return FSize; }

private:
    TempFile() = default;
    HANDLE FHandle = INVALID_HANDLE_VALUE;
    std::string FName;
    int64_t FSize = 0;
};

// The open error of a file stream: "Cannot open file "%s". %s". A read
// that fails raises it too.
class EFOpenError : public std::runtime_error {
public:
    explicit EFOpenError(const std::string &message) : std::runtime_error(message) {}
    // The message for fileName and the system's error err.
    EFOpenError(const std::string &fileName, DWORD err);
};

// A file opened for reading with others allowed to read but not to write.
class FileStream : public ContentStream {
public:
    // Throws EFOpenError with the path and the system's reason.
    explicit FileStream(const std::string &fileName);
    // Takes over a handle opened so.
    FileStream(HANDLE file, const std::string &fileName) : FHandle(file), FName(fileName) {}
    ~FileStream() override;
    FileStream(const FileStream &) = delete;
    FileStream &operator=(const FileStream &) = delete;
    int64_t Size() const override;
    // Throws EFOpenError when the read fails.
    size_t Read(char *buffer, size_t count) override;

private:
    HANDLE FHandle;
    std::string FName;
};

// A stream of a file opened for reading with others allowed to read but not
// to write; throws EFOpenError like FileStream, also when its first read
// fails. Requests that send the same
// file of up to 64 KiB at the same time share one open file, read whole, which
// is closed when the last of them lets it go; a larger file is read in
// pieces by each request on its own.
// With look, the caller's own look at the file just before: a file that it
// shows larger than 64 KiB is streamed without a first whole read. Every
// answer sends the file as it is when it is opened.
std::unique_ptr<ContentStream> OpenFileStream(const std::string &fileName,
                                              const WIN32_FILE_ATTRIBUTE_DATA *look = nullptr);

}  // namespace http
