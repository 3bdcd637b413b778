// Files opened for sending, shared by the requests that send them. Opening a
// file is the dearest step of a small static answer under Wine, so a small
// file that is asked for again and again is opened once and mapped; it is
// closed once no request has used it for a moment. While it is open, others
// may read it but not write it, exactly as while one request sends it.
#include "http/HttpMessage.h"

#include <atomic>
#include <cstring>
#include <unordered_map>

namespace http {

namespace {

// Larger files are not mapped: memory stays flat while they stream.
constexpr int64_t MapLimit = 1024 * 1024;

struct SharedFile {
    HANDLE File = INVALID_HANDLE_VALUE;
    HANDLE Mapping = nullptr;
    const char *View = nullptr;
    int64_t Size = 0;
    std::atomic<uint64_t> LastUse{0};

    ~SharedFile()
    {
        if (View)
            UnmapViewOfFile(View);
        if (Mapping)
            CloseHandle(Mapping);
        if (File != INVALID_HANDLE_VALUE)
            CloseHandle(File);
    }
};

using PSharedFile = std::shared_ptr<SharedFile>;

SRWLOCK FilesLock = SRWLOCK_INIT;
std::unordered_map<std::string, PSharedFile> &Files()
{
    static std::unordered_map<std::string, PSharedFile> files;
    return files;
}

class SharedFileStream : public ContentStream {
public:
    explicit SharedFileStream(PSharedFile file) : FFile(std::move(file))
    {
        FFile->LastUse = GetTickCount64();
    }
    ~SharedFileStream() override { FFile->LastUse = GetTickCount64(); }
    int64_t Size() const override { return FFile->Size; }
    size_t Read(char *buffer, size_t count) override
    {
        int64_t left = FFile->Size - FPos;
        if (left <= 0)
            return 0;
        if (static_cast<int64_t>(count) > left)
            count = static_cast<size_t>(left);
        memcpy(buffer, FFile->View + FPos, count);
        FPos += static_cast<int64_t>(count);
        return count;
    }
    const char *Data() const override { return FFile->Size > 0 ? FFile->View : ""; }

private:
    PSharedFile FFile;
    int64_t FPos = 0;
};

std::string SystemReason(DWORD err)
{
    std::string reason = SystemErrorText(err);
    return reason.empty() ? "Error " + IntToStr(err) : reason;
}

}  // namespace

std::unique_ptr<ContentStream> OpenFileStream(const std::string &fileName)
{
    PSharedFile file;
    AcquireSRWLockShared(&FilesLock);
    auto it = Files().find(fileName);
    if (it != Files().end())
        file = it->second;
    ReleaseSRWLockShared(&FilesLock);
    if (file)
        return std::unique_ptr<ContentStream>(new SharedFileStream(file));

    file = std::make_shared<SharedFile>();
    file->File = CreateFileA(fileName.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file->File == INVALID_HANDLE_VALUE)
        throw EFOpenError("Cannot open file \"" + fileName + "\". " +
                          SystemReason(GetLastError()));
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file->File, &size))
        size.QuadPart = 0;
    file->Size = size.QuadPart;
    if (file->Size > MapLimit) {
        HANDLE h = file->File;
        file->File = INVALID_HANDLE_VALUE;
        return std::unique_ptr<ContentStream>(new FileStream(h));
    }
    if (file->Size > 0) {
        file->Mapping = CreateFileMappingA(file->File, nullptr, PAGE_READONLY, 0, 0, nullptr);
        if (file->Mapping)
            file->View = static_cast<const char *>(
                MapViewOfFile(file->Mapping, FILE_MAP_READ, 0, 0, 0));
        if (!file->View) {
            // Not mappable: this request reads the file on its own.
            file.reset();
            return std::unique_ptr<ContentStream>(new FileStream(fileName));
        }
    }

    AcquireSRWLockExclusive(&FilesLock);
    auto ins = Files().emplace(fileName, file);
    PSharedFile use = ins.first->second;  // another request may have opened it meanwhile
    ReleaseSRWLockExclusive(&FilesLock);
    return std::unique_ptr<ContentStream>(new SharedFileStream(use));
}

void CloseIdleFiles(uint64_t idleMs)
{
    std::vector<PSharedFile> closing;
    uint64_t now = GetTickCount64();
    AcquireSRWLockExclusive(&FilesLock);
    for (auto it = Files().begin(); it != Files().end();) {
        // Only the table holds it: no request is sending it.
        if (it->second.use_count() == 1 && now - it->second->LastUse >= idleMs) {
            closing.push_back(std::move(it->second));
            it = Files().erase(it);
        } else {
            ++it;
        }
    }
    ReleaseSRWLockExclusive(&FilesLock);
    // closed here, outside the lock
}

}  // namespace http
