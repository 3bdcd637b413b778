// Files opened for sending, shared by the requests that send them. Opening a
// file is the dearest step of a small static answer under Wine, so requests
// that send the same small file at the same time share one open and mapped
// file; it is closed as soon as the last of them lets it go, so it is open
// only while an answer sends it. While it is open, others may read it but not
// write it, exactly as while one request sends it.
#include "http/HttpMessage.h"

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
        file = it->second.lock();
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
