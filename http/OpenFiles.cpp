// Files opened for sending, shared by the requests that send them. Opening a
// file is the dearest step of a small static answer under Wine, so requests
// that send the same small file at the same time share one open file, read
// whole at its open; it is closed as soon as the last of them lets it go, so
// it is open only while an answer sends it. While it is open, others may read
// it but not write it, exactly as while one request sends it.
// No copy of a file outlives its open: telling that a file is still the one
// a copy was read from takes a query of the open file, which costs more
// under Wine than reading a small file again.
#include "http/Files.h"

#include <cstring>
#include <unordered_map>

namespace http {

namespace {

// A file up to this size is read whole with one read that also gives its
// size; a larger one is read in pieces by each request on its own.
constexpr DWORD WholeLimit = 64 * 1024;

struct SharedFile {
    HANDLE File = INVALID_HANDLE_VALUE;
    std::string Data;

    ~SharedFile()
    {
        if (File != INVALID_HANDLE_VALUE)
            CloseHandle(File);
    }
};

using PSharedFile = std::shared_ptr<SharedFile>;

uint64_t SizeOf(const WIN32_FILE_ATTRIBUTE_DATA &a)
{
    return (static_cast<uint64_t>(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
}

// The files being sent, by name; an entry whose file has closed is stale.
SRWLOCK FilesLock = SRWLOCK_INIT;
std::unordered_map<std::string, std::weak_ptr<SharedFile>> &Files()
{
    static std::unordered_map<std::string, std::weak_ptr<SharedFile>> files;
    return files;
}

class SharedFileStream : public ContentStream {
public:
    explicit SharedFileStream(PSharedFile file) : FFile(std::move(file)) {}
    int64_t Size() const override { return static_cast<int64_t>(FFile->Data.size()); }
    size_t Read(char *buffer, size_t count) override
    {
        size_t left = FFile->Data.size() - FPos;
        if (count > left)
            count = left;
        memcpy(buffer, FFile->Data.data() + FPos, count);
        FPos += count;
        return count;
    }
    const char *Data() const override { return FFile->Data.data(); }

private:
    PSharedFile FFile;
    size_t FPos = 0;
};

}  // namespace

std::unique_ptr<ContentStream> OpenFileStream(const std::string &fileName,
                                              const WIN32_FILE_ATTRIBUTE_DATA *look)
{
    // A file that the caller saw larger than a whole read is streamed at once.
    bool large = look && SizeOf(*look) > WholeLimit;
    PSharedFile file;
    if (!large) {
        AcquireSRWLockShared(&FilesLock);
        auto it = Files().find(fileName);
        if (it != Files().end())
            file = it->second.lock();
        ReleaseSRWLockShared(&FilesLock);
    }
    if (file)
        return std::unique_ptr<ContentStream>(new SharedFileStream(file));

    file = std::make_shared<SharedFile>();
    file->File = CreateFileA(fileName.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN,
                             nullptr);
    if (file->File == INVALID_HANDLE_VALUE)
        throw EFOpenError(fileName, GetLastError());
    DWORD got = 0;
    if (!large) {
        file->Data.resize(WholeLimit + 1);
        if (!ReadFile(file->File, &file->Data[0], WholeLimit + 1, &got, nullptr))
            throw EFOpenError(fileName, GetLastError());
    }
    if (large || got > WholeLimit) {
        LARGE_INTEGER start{};
        if (!large)
            SetFilePointerEx(file->File, start, nullptr, FILE_BEGIN);
        HANDLE h = file->File;
        file->File = INVALID_HANDLE_VALUE;
        return std::unique_ptr<ContentStream>(new FileStream(h, fileName));
    }
    file->Data.resize(got);

    PSharedFile use;
    AcquireSRWLockExclusive(&FilesLock);
    std::weak_ptr<SharedFile> &entry = Files()[fileName];
    use = entry.lock();  // another request may have opened it meanwhile
    if (!use) {
        entry = file;
        use = file;
    }
    if (Files().size() > 256)
        for (auto i = Files().begin(); i != Files().end();)
            i = i->second.expired() ? Files().erase(i) : std::next(i);
    ReleaseSRWLockExclusive(&FilesLock);
    file.reset();  // closed here, outside the lock, when another's is used
    return std::unique_ptr<ContentStream>(new SharedFileStream(use));
}

}  // namespace http
