// Files opened for sending, shared by the requests that send them. Opening a
// file is the dearest step of a small static answer under Wine, so requests
// that send the same small file at the same time share one open file, read
// whole at its open; it is closed as soon as the last of them lets it go, so
// it is open only while an answer sends it. While it is open, others may read
// it but not write it, exactly as while one request sends it.
// A small file that has not been written for a while is also kept as read,
// by its name with the identity of the open file (volume and file index),
// its size, write time and change time: a request that opens it and finds
// all of them unchanged sends that copy instead of reading it again.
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

// What tells one state of a file from another.
struct Stamp {
    DWORD Volume = 0;
    uint64_t Index = 0, Size = 0, Written = 0, Changed = 0;
    bool operator==(const Stamp &o) const
    {
        return Volume == o.Volume && Index == o.Index && Size == o.Size && Written == o.Written &&
               Changed == o.Changed;
    }
};

struct Copy {
    std::string Data;
    Stamp Of;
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

// The stamp of an open file; false when the system cannot give it.
bool StampOf(HANDLE file, Stamp &stamp)
{
    BY_HANDLE_FILE_INFORMATION info;
    FILE_BASIC_INFO basic;
    if (!GetFileInformationByHandle(file, &info) ||
        !GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic))
        return false;
    stamp.Volume = info.dwVolumeSerialNumber;
    stamp.Index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    stamp.Size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    stamp.Written = Ticks(info.ftLastWriteTime);
    stamp.Changed = static_cast<uint64_t>(basic.ChangeTime.QuadPart);
    return true;
}

bool FindCopy(const std::string &name, const Stamp &stamp, std::string &data)
{
    bool found = false;
    AcquireSRWLockShared(&CopiesLock);
    auto it = Copies().find(name);
    if (it != Copies().end() && it->second.Of == stamp) {
        data = it->second.Data;
        found = true;
    }
    ReleaseSRWLockShared(&CopiesLock);
    return found;
}

// Keeps data, read after the stamp was taken, as the copy of name, when the
// stamp shows a file that has settled.
void KeepCopy(const std::string &name, const Stamp &stamp, const std::string &data)
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    uint64_t touched = stamp.Written > stamp.Changed ? stamp.Written : stamp.Changed;
    if (data.size() != stamp.Size || Ticks(now) < touched ||
        Ticks(now) - touched < SettledMs * 10000)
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
    copies.emplace(name, Copy{data, stamp});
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
        throw EFOpenError(fileName, GetLastError());
    Stamp stamp;
    bool stamped = look && SizeOf(*look) <= WholeLimit && StampOf(file->File, stamp);
    bool copied = stamped && FindCopy(fileName, stamp, file->Data);
    DWORD got = static_cast<DWORD>(file->Data.size());
    if (!copied) {
        file->Data.resize(WholeLimit + 1);
        if (!ReadFile(file->File, &file->Data[0], WholeLimit + 1, &got, nullptr))
            throw EFOpenError(fileName, GetLastError());
    }
    if (got > WholeLimit) {
        LARGE_INTEGER start{};
        SetFilePointerEx(file->File, start, nullptr, FILE_BEGIN);
        HANDLE h = file->File;
        file->File = INVALID_HANDLE_VALUE;
        return std::unique_ptr<ContentStream>(new FileStream(h, fileName));
    }
    file->Data.resize(got);
    if (stamped && !copied)
        KeepCopy(fileName, stamp, file->Data);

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
