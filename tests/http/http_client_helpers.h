// Test helpers: a raw HTTP client over 127.0.0.1 and a temporary folder tree.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace testhttp {

// Threads of this process, as the system lists them.
inline int ProcessThreads()
{
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 te{};
    te.dwSize = sizeof te;
    int n = 0;
    for (BOOL ok = Thread32First(snap, &te); ok; ok = Thread32Next(snap, &te))
        if (te.th32OwnerProcessID == GetCurrentProcessId())
            ++n;
    CloseHandle(snap);
    return n;
}

// Handlers that wait for each other: each of n requests of a burst joins and
// waits until all n are inside at once, so that they run on n threads
// together; Busiest is the process's thread count when the last came in.
class Meeting {
public:
    explicit Meeting(int n) : FCount(n) {}
    // Starts a new burst.
    void Reset()
    {
        std::lock_guard<std::mutex> lk(FLock);
        FInside = 0;
        FBusiest = 0;
    }
    // "together" when all n came in within 20 s, else "alone".
    std::string Join()
    {
        std::unique_lock<std::mutex> lk(FLock);
        if (++FInside == FCount)
            FBusiest = ProcessThreads();
        FCame.notify_all();
        bool all = FCame.wait_for(lk, std::chrono::seconds(20), [&] { return FInside >= FCount; });
        return all ? "together" : "alone";
    }
    int Busiest()
    {
        std::lock_guard<std::mutex> lk(FLock);
        return FBusiest;
    }

private:
    std::mutex FLock;
    std::condition_variable FCame;
    int FCount, FInside = 0, FBusiest = 0;
};

inline void InitWinsock()
{
    static bool done = false;
    if (!done) {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        done = true;
    }
}

// Connects s to port on 127.0.0.1.
inline bool ConnectTo(SOCKET s, int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<u_short>(port));
    return connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
}

inline SOCKET Connect(int port)
{
    InitWinsock();
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (!ConnectTo(s, port)) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    DWORD to = 60000;  // generous: children start slowly on a loaded machine
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&to), sizeof to);
    return s;
}

// A connection whose receive buffer is small: a client that reads slowly.
inline SOCKET ConnectSmall(int port, int rcvbuf = 4096)
{
    InitWinsock();
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char *>(&rcvbuf), sizeof rcvbuf);
    if (!ConnectTo(s, port)) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

inline bool SendAll(SOCKET s, const std::string &bytes)
{
    size_t off = 0;
    while (off < bytes.size()) {
        int n = send(s, bytes.data() + off, static_cast<int>(bytes.size() - off), 0);
        if (n <= 0)
            return false;
        off += n;
    }
    return true;
}

// How a read of everything the server sends ended.
enum class ReadEnd { Closed, Reset, TimedOut };

inline const char *ReadEndName(ReadEnd end)
{
    return end == ReadEnd::Closed ? "closed" : end == ReadEnd::Reset ? "reset" : "timed out";
}

struct ReadResult {
    std::string Data;
    ReadEnd End = ReadEnd::Closed;
};

// Everything the server sends until it closes, resets or is silent for timeoutMs.
inline ReadResult ReadToEnd(SOCKET s, DWORD timeoutMs = 60000)
{
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&timeoutMs),
               sizeof timeoutMs);
    ReadResult r;
    char buf[65536];
    for (;;) {
        int n = recv(s, buf, sizeof buf, 0);
        if (n > 0) {
            r.Data.append(buf, n);
            continue;
        }
        if (n == 0)
            r.End = ReadEnd::Closed;
        else
            r.End = WSAGetLastError() == WSAETIMEDOUT ? ReadEnd::TimedOut : ReadEnd::Reset;
        return r;
    }
}

// Everything the server sends until it closes (or 60 s pass).
inline std::string ReadAll(SOCKET s)
{
    return ReadToEnd(s).Data;
}

// Passes when the server sends nothing and closes in order within timeoutMs.
inline ::testing::AssertionResult ClosedWithoutAnswer(SOCKET s, DWORD timeoutMs = 5000)
{
    ReadResult r = ReadToEnd(s, timeoutMs);
    if (r.Data.empty() && r.End == ReadEnd::Closed)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "expected an orderly close without an answer, got " << r.Data.size()
           << " bytes, then " << ReadEndName(r.End) << ": " << r.Data.substr(0, 80);
}

// True when the server neither sends nor closes on s within ms.
inline bool StaysOpen(SOCKET s, long ms)
{
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(s, &ready);
    timeval wait{ms / 1000, (ms % 1000) * 1000};
    return select(0, &ready, nullptr, nullptr, &wait) == 0;
}

// Sends bytes on a new connection; passes when the server closes it in order
// within a few seconds and answers nothing.
inline ::testing::AssertionResult NoAnswer(int port, const std::string &bytes)
{
    SOCKET s = Connect(port);
    if (s == INVALID_SOCKET)
        return ::testing::AssertionFailure() << "no connection";
    SendAll(s, bytes);
    ::testing::AssertionResult r = ClosedWithoutAnswer(s);
    closesocket(s);
    return r;
}

// Sends bytes (then closes the sending side when asked) and reads the whole answer.
inline std::string Exchange(int port, const std::string &bytes, bool closeSend = false)
{
    SOCKET s = Connect(port);
    if (s == INVALID_SOCKET)
        return "<no connection>";
    SendAll(s, bytes);
    if (closeSend)
        shutdown(s, SD_SEND);
    std::string out = ReadAll(s);
    closesocket(s);
    return out;
}

struct Reply {
    std::string Raw;
    std::string StatusLine;
    int Status = 0;
    std::vector<std::pair<std::string, std::string>> Headers;  // in order
    std::string Body;

    bool Has(const std::string &name) const
    {
        for (const auto &h : Headers)
            if (_stricmp(h.first.c_str(), name.c_str()) == 0)
                return true;
        return false;
    }
    std::string Header(const std::string &name) const
    {
        for (const auto &h : Headers)
            if (_stricmp(h.first.c_str(), name.c_str()) == 0)
                return h.second;
        return std::string();
    }
    std::vector<std::string> Names() const
    {
        std::vector<std::string> n;
        for (const auto &h : Headers)
            n.push_back(h.first);
        return n;
    }
};

inline Reply ParseReply(const std::string &raw)
{
    Reply r;
    r.Raw = raw;
    size_t end = raw.find("\r\n\r\n");
    if (end == std::string::npos)
        return r;
    r.Body = raw.substr(end + 4);
    std::string head = raw.substr(0, end + 2);
    size_t pos = head.find("\r\n");
    r.StatusLine = head.substr(0, pos);
    if (r.StatusLine.size() > 9)
        r.Status = atoi(r.StatusLine.c_str() + 9);
    pos += 2;
    while (pos < head.size()) {
        size_t nl = head.find("\r\n", pos);
        std::string line = head.substr(pos, nl - pos);
        size_t colon = line.find(':');
        std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
        if (!value.empty() && value[0] == ' ')
            value.erase(0, 1);
        r.Headers.emplace_back(line.substr(0, colon), value);
        pos = nl + 2;
    }
    return r;
}

inline Reply Request(int port, const std::string &method, const std::string &target,
                     const std::string &extraHeaders = "")
{
    return ParseReply(Exchange(port, method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                         extraHeaders + "\r\n"));
}

// A fresh folder under the temporary folder, removed with its contents at the end.
class TempTree {
public:
    explicit TempTree(const std::string &tag)
    {
        char tmp[MAX_PATH];
        GetTempPathA(MAX_PATH, tmp);
        Root = std::string(tmp) + tag + "_" + std::to_string(GetCurrentProcessId()) + "_" +
               std::to_string(GetTickCount());
        CreateDirectoryA(Root.c_str(), nullptr);
    }
    ~TempTree() { Remove(Root); }

    // Full path of a name relative to the root ("\" separators).
    std::string Path(const std::string &rel) const { return Root + "\\" + rel; }

    void Dir(const std::string &rel) const
    {
        std::string p = Root;
        size_t start = 0;
        while (start <= rel.size()) {
            size_t end = rel.find('\\', start);
            p += "\\" + rel.substr(start, end == std::string::npos ? std::string::npos
                                                                    : end - start);
            CreateDirectoryA(p.c_str(), nullptr);
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
    }

    void File(const std::string &rel, const std::string &content = "x") const
    {
        size_t slash = rel.rfind('\\');
        if (slash != std::string::npos)
            Dir(rel.substr(0, slash));
        HANDLE h = CreateFileA(Path(rel).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD done = 0;
        if (!content.empty())
            WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &done, nullptr);
        CloseHandle(h);
    }

    // Sets a file's last-write time from local calendar fields; true when set.
    bool SetLocalWriteTime(const std::string &rel, WORD y, WORD mo, WORD d, WORD h, WORD mi,
                           WORD s, WORD ms = 0) const
    {
        SYSTEMTIME st{};
        st.wYear = y;
        st.wMonth = mo;
        st.wDay = d;
        st.wHour = h;
        st.wMinute = mi;
        st.wSecond = s;
        st.wMilliseconds = ms;
        FILETIME local, utc;
        SystemTimeToFileTime(&st, &local);
        LocalFileTimeToFileTime(&local, &utc);
        HANDLE f = CreateFileA(Path(rel).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        bool set = f != INVALID_HANDLE_VALUE && SetFileTime(f, nullptr, nullptr, &utc);
        if (f != INVALID_HANDLE_VALUE)
            CloseHandle(f);
        return set;
    }

    std::string Root;

private:
    static void Remove(const std::string &dir)
    {
        WIN32_FIND_DATAA fd;
        HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &fd);
        if (h != INVALID_HANDLE_VALUE) {
            do {
                std::string n = fd.cFileName;
                if (n == "." || n == "..")
                    continue;
                std::string p = dir + "\\" + n;
                if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    Remove(p);
                else
                    DeleteFileA(p.c_str());
            } while (FindNextFileA(h, &fd));
            FindClose(h);
        }
        RemoveDirectoryA(dir.c_str());
    }
};

}  // namespace testhttp
