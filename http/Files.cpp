/*
 * Opens files for reading as content streams and makes temporary files for request bodies that are
 * deleted when their handle closes. A failure to open or to read a file becomes EFOpenError, whose
 * message joins the path with the system's reason text.
 */
#include "http/Files.h"

namespace http {

namespace {

std::string OpenErrorText(const std::string &fileName, DWORD err)
{
    // When the system has no text for the code, the message carries the bare error number instead.
    std::string reason = SystemErrorText(err);
    if (reason.empty())
        reason = "Error " + IntToStr(static_cast<int>(err));
    return "Cannot open file \"" + fileName + "\". " + reason;
}

}  // namespace

EFOpenError::EFOpenError(const std::string &fileName, DWORD err)
    : std::runtime_error(OpenErrorText(fileName, err))
{
}

FileStream::FileStream(const std::string &fileName) : FName(fileName)
{
    // Other processes may read the file but not write it while it is open; the sequential-scan
    // flag suits the front-to-back reads of Read.
    FHandle = CreateFileA(fileName.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (FHandle == INVALID_HANDLE_VALUE)
        throw EFOpenError(fileName, GetLastError());
}

FileStream::~FileStream()
{
    CloseHandle(FHandle);
}

int64_t FileStream::Size() const
{
    LARGE_INTEGER size;
    // A failed size query reports 0 rather than throwing, so callers cannot tell it apart from an
    // empty file.
    if (!GetFileSizeEx(FHandle, &size))
        return 0;
    return size.QuadPart;
}

size_t FileStream::Read(char *buffer, size_t count)
{
    DWORD got = 0;
    // The count is capped so it fits the DWORD that ReadFile takes; callers must loop, since fewer
    // bytes can come back, and 0 means end of file.
    if (count > 0x40000000)
        count = 0x40000000;
    if (!ReadFile(FHandle, buffer, static_cast<DWORD>(count), &got, nullptr))
        throw EFOpenError(FName, GetLastError());
    return got;
}

std::shared_ptr<TempFile> TempFile::Create()
{
    char folder[MAX_PATH + 1], name[MAX_PATH + 1];
    DWORD n = GetTempPathA(sizeof folder, folder);
    // GetTempPathA returns the size it needs when the buffer is too small, so n > MAX_PATH means
    // the path did not fit; GetTempFileNameA with 0 creates the empty file under a unique name.
    if (n == 0 || n > MAX_PATH || !GetTempFileNameA(folder, "tvb", 0, name))
        return nullptr;
    std::shared_ptr<TempFile> file(new TempFile);
    file->FName = name;
    // Not inherited by children; gone when the last handle closes.
    file->FHandle = CreateFileA(name, GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file->FHandle == INVALID_HANDLE_VALUE) {
        // The file GetTempFileNameA already created is removed by name when reopening it with
        // delete-on-close fails.
        DeleteFileA(name);
        return nullptr;
    }
    return file;
}

TempFile::~TempFile()
{
    // The check matters because Create drops a TempFile whose open failed, and its destructor then
    // runs with the handle still invalid.
    if (FHandle != INVALID_HANDLE_VALUE)
        CloseHandle(FHandle);
}

bool TempFile::Write(const char *data, size_t size)
{
    while (size > 0) {
        DWORD done = 0;
        // Writes go in pieces of at most 0x100000 bytes; a write that takes nothing returns false
        // instead of looping forever, and FSize keeps the bytes already written.
        DWORD n = size > 0x100000 ? 0x100000 : static_cast<DWORD>(size);
        if (!WriteFile(FHandle, data, n, &done, nullptr) || done == 0)
            return false;
        data += done;
        size -= done;
        FSize += done;
    }
    return true;
}

}  // namespace http
