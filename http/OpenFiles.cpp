// Files opened for sending, shared by the requests that send them. Opening a
// file is the dearest step of a small static answer under Wine, so requests
// that send the same small file at the same time share one open file, read
// whole at its open; it is closed as soon as the last of them lets it go, so
// it is open only while an answer sends it. While it is open, others may read
// it but not write it, exactly as while one request sends it.
// A small file that has not been written for a while is also kept as read,
// by its name with its size and write time: a request whose own look at the
// file finds both unchanged still opens it, with the same sharing, but sends
// that copy instead of reading it again.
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

// Copies of small files, and their bounds. A file written less than
// SettledMs before the look that found its size and write time is not
// copied: a write within the clock's granule could leave both unchanged.
constexpr size_t CopiesBytes = 16 * 1024 * 1024;
constexpr size_t CopiesMax = 4096;
constexpr uint64_t SettledMs = 2000;

struct Copy {
    std::string Data;
    uint64_t Size;
    FILETIME Written;
};
SRWLOCK CopiesLock = SRWLOCK_INIT;
size_t CopiesHeld = 0;
std::unordered_map<std::string, Copy> &Copies()
{
    static std::unordered_map<std::string, Copy> copies;
    return copies;
}

uint64_t Ticks(const FILETIME &t)
{
    return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

uint64_t SizeOf(const WIN32_FILE_ATTRIBUTE_DATA &a)
{
    return (static_cast<uint64_t>(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
}

bool SameStamp(const Copy &c, const WIN32_FILE_ATTRIBUTE_DATA &a)
{
    return c.Size == SizeOf(a) && Ticks(c.Written) == Ticks(a.ftLastWriteTime);
}

bool FindCopy(const std::string &name, const WIN32_FILE_ATTRIBUTE_DATA &a, std::string &data)
{
    bool found = false;
    AcquireSRWLockShared(&CopiesLock);
    auto it = Copies().find(name);
    if (it != Copies().end() && SameStamp(it->second, a)) {
        data = it->second.Data;
        found = true;
    }
    ReleaseSRWLockShared(&CopiesLock);
    return found;
}

// Keeps data read after the look a as the copy of name, when a shows a file
// that has settled.
void KeepCopy(const std::string &name, const WIN32_FILE_ATTRIBUTE_DATA &a, const std::string &data)
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    uint64_t written = Ticks(a.ftLastWriteTime);
    if (data.size() != SizeOf(a) || Ticks(now) < written ||
        Ticks(now) - written < SettledMs * 10000)
        return;
    AcquireSRWLockExclusive(&CopiesLock);
    auto &copies = Copies();
    auto it = copies.find(name);
    if (it != copies.end()) {
        CopiesHeld -= it->second.Data.size();
        copies.erase(it);
    }
    // Over a bound: the copies go and are made again as asked for.
    while (!copies.empty() &&
           (CopiesHeld + data.size() > CopiesBytes || copies.size() >= CopiesMax)) {
        CopiesHeld -= copies.begin()->second.Data.size();
        copies.erase(copies.begin());
    }
    copies.emplace(name, Copy{data, SizeOf(a), a.ftLastWriteTime});
    CopiesHeld += data.size();
    ReleaseSRWLockExclusive(&CopiesLock);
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

std::string SystemReason(DWORD err)
{
    std::string reason = SystemErrorText(err);
    return reason.empty() ? "Error " + IntToStr(err) : reason;
}

}  // namespace

std::unique_ptr<ContentStream> OpenFileStream(const std::string &fileName,
                                              const WIN32_FILE_ATTRIBUTE_DATA *look)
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
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN,
                             nullptr);
    if (file->File == INVALID_HANDLE_VALUE)
        throw EFOpenError("Cannot open file \"" + fileName + "\". " +
                          SystemReason(GetLastError()));
    if (look && SizeOf(*look) > WholeLimit) {
        // Read in pieces from the start, without a first read to learn the size.
        HANDLE h = file->File;
        file->File = INVALID_HANDLE_VALUE;
        return std::unique_ptr<ContentStream>(new FileStream(h));
    }
    bool copied = look && SizeOf(*look) <= WholeLimit && FindCopy(fileName, *look, file->Data);
    DWORD got = static_cast<DWORD>(file->Data.size());
    if (!copied) {
        file->Data.resize(WholeLimit + 1);
        if (!ReadFile(file->File, &file->Data[0], WholeLimit + 1, &got, nullptr))
            got = 0;
    }
    if (got > WholeLimit) {
        LARGE_INTEGER start{};
        SetFilePointerEx(file->File, start, nullptr, FILE_BEGIN);
        HANDLE h = file->File;
        file->File = INVALID_HANDLE_VALUE;
        return std::unique_ptr<ContentStream>(new FileStream(h));
    }
    file->Data.resize(got);
    if (look && !copied)
        KeepCopy(fileName, *look, file->Data);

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
