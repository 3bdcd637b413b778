#include "core/TovPipe.h"

#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "core/TvMath.h"

bool TTovPipe::NoJobs = false;

namespace {

// A piece that is exactly this text is what a batch file's "pause" leaves; it is dropped.
const char PressAnyKey[] = "Press any key to continue . . .";
const DWORD WriteChunk = 64 * 1024;
// How long a read or a wait goes on once KillTree has ended the tree.
const DWORD StopLinger = 1000;

void CloseAndZero(HANDLE &h)
{
    if (h) {
        CloseHandle(h);
        h = nullptr;
    }
}

ULONGLONG Ticks(const FILETIME &t)
{
    return (ULONGLONG(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// A job whose processes all end when its last handle is closed.
HANDLE CreateKillOnCloseJob()
{
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    if (!job)
        return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits))
        CloseAndZero(job);
    return job;
}

// What the input writer owns; it frees all of it when it ends, so a runner
// may stop waiting for it.
struct TWriterJob {
    HANDLE Pipe = nullptr;  // the parent's end of the input pipe (overlapped)
    HANDLE File = nullptr;  // the bytes come from this file first, when set
    HANDLE Stop = nullptr;  // set: abandon the rest
    std::string Tail;       // then these bytes
    ~TWriterJob()
    {
        CloseAndZero(Pipe);
        CloseAndZero(File);
        CloseAndZero(Stop);
    }
};

// Writes all bytes; false when the reader has gone or the writer is stopped.
bool WriteAll(TWriterJob &job, OVERLAPPED &ov, const char *data, size_t left)
{
    while (left > 0) {
        DWORD n = (DWORD)std::min<size_t>(left, WriteChunk), done = 0;
        if (!WriteFile(job.Pipe, data, n, nullptr, &ov)) {
            if (GetLastError() != ERROR_IO_PENDING)
                return false;
            HANDLE events[2] = {ov.hEvent, job.Stop};
            if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) {
                CancelIoEx(job.Pipe, &ov);
                GetOverlappedResult(job.Pipe, &ov, &done, TRUE);
                return false;
            }
        }
        if (!GetOverlappedResult(job.Pipe, &ov, &done, FALSE))
            return false;
        data += done;
        left -= done;
    }
    return true;
}

} // namespace

void ClosePipePair(TPipePair &Pipe)
{
    CloseAndZero(Pipe.hRead);
    CloseAndZero(Pipe.hWrite);
}

TTovPipe::TTovPipe(void * /*AOwner*/)
{
    ZeroMemory(&FStartupInfo, sizeof FStartupInfo);
    ZeroMemory(&FProcessInfo, sizeof FProcessInfo);
    ZeroMemory(&FSecurity, sizeof FSecurity);
    FSecurity.nLength = sizeof FSecurity;
    FSecurity.lpSecurityDescriptor = nullptr;
    FSecurity.bInheritHandle = TRUE;
}

TTovPipe::~TTovPipe()
{
    CloseAll();
}

bool TTovPipe::CreatePipePair(TPipePair &Pipe, bool ParentReads)
{
    // A named pipe with a name of its own: unlike CreatePipe's, its parent
    // end can wait with a limit, and it holds PipeSize bytes.
    static volatile LONG counter = 0;
    char name[96];
    snprintf(name, sizeof name, "\\\\.\\pipe\\TovPipe-%lu-%ld", GetCurrentProcessId(),
             InterlockedIncrement(&counter));
    SECURITY_ATTRIBUTES own = {sizeof own, nullptr, FALSE};
    HANDLE parent = CreateNamedPipeA(
        name,
        (ParentReads ? PIPE_ACCESS_INBOUND : PIPE_ACCESS_OUTBOUND) | FILE_FLAG_OVERLAPPED |
            FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, PipeSize,
        PipeSize, 0, &own);
    if (parent == INVALID_HANDLE_VALUE)
        return false;
    // The child's end, as CreatePipe would give it.
    HANDLE child = CreateFileA(name,
                               ParentReads ? GENERIC_WRITE | FILE_READ_ATTRIBUTES
                                           : GENERIC_READ | FILE_WRITE_ATTRIBUTES,
                               0, &FSecurity, OPEN_EXISTING, 0, nullptr);
    if (child == INVALID_HANDLE_VALUE) {
        DWORD e = GetLastError();
        CloseHandle(parent);
        SetLastError(e);
        return false;
    }
    Pipe.hRead = ParentReads ? parent : child;
    Pipe.hWrite = ParentReads ? child : parent;
    return true;
}

bool TTovPipe::CreatePipes()
{
    return CreatePipePair(FInPipe, false) && CreatePipePair(FOutPipe, true);
}

void TTovPipe::ClosePipes()
{
    ClosePipePair(FInPipe);
    ClosePipePair(FOutPipe);
}

std::string TTovPipe::BuildEnvironmentBlock(const std::vector<std::string> &Environment)
{
    std::map<std::string, std::string> byName;  // upper-cased name -> entry
    for (std::string entry : Environment) {
        // A zero byte would end the entry early and start a new one: cut it there.
        size_t nul = entry.find('\0');
        if (nul != std::string::npos) entry.erase(nul);
        // The name may itself begin with "=" (the per-drive folders, "=C:=C:\x").
        size_t eq = entry.find('=', 1);
        if (entry.empty() || eq == std::string::npos) continue;
        byName[UpperCase(entry.substr(0, eq))] = entry;
    }
    std::string block;
    for (const auto &kv : byName) {
        block += kv.second;
        block += '\0';
    }
    if (block.empty()) block += '\0';
    block += '\0';
    return block;
}

bool TTovPipe::RunProcess(const std::string &CmdLine, bool InputPiped,
                          const std::string &ProgramName, const std::string &WorkDir,
                          const std::vector<std::string> &Environment)
{
    if (FProcessInfo.hProcess) return false;  // one child per runner
    FStartError = 0;
    std::string folder = WorkDir;
    if (folder.empty()) {
        std::string full;
        AppPath(CmdLine, full);
        UrlDirPart(full, folder);
    }

    if (!CreatePipes()) {
        FStartError = GetLastError();
        return false;
    }
    FInputPiped = InputPiped;
    // Input that is not piped is the input pipe with its write end closed: the
    // child reads end-of-file at once. A missing handle would give a console
    // child its console's input instead, which blocks for ever.
    if (!InputPiped) CloseAndZero(FInPipe.hWrite);
    if (!FStop) FStop = CreateEventA(nullptr, TRUE, FALSE, nullptr);

    ZeroMemory(&FStartupInfo, sizeof FStartupInfo);
    FStartupInfo.cb = sizeof FStartupInfo;
    FStartupInfo.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
    FStartupInfo.wShowWindow = SW_HIDE;
    FStartupInfo.hStdOutput = FOutPipe.hWrite;
    FStartupInfo.hStdError = FOutPipe.hWrite;
    FStartupInfo.hStdInput = FInPipe.hRead;

    // The child inherits exactly its own pipe ends, whatever else is
    // inheritable in this process at the moment (other runners' pipes).
    HANDLE inherit[2];
    DWORD count = 0;
    inherit[count++] = FOutPipe.hWrite;
    inherit[count++] = FInPipe.hRead;
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> attrBuf(size);
    auto attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
    if (!InitializeProcThreadAttributeList(attrs, 1, 0, &size)) {
        FStartError = GetLastError();
        return false;
    }
    bool ok = UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit,
                                        count * sizeof(HANDLE), nullptr, nullptr) != FALSE;
    if (ok) {
        STARTUPINFOEXA info;
        ZeroMemory(&info, sizeof info);
        info.StartupInfo = FStartupInfo;
        info.StartupInfo.cb = sizeof info;
        info.lpAttributeList = attrs;

        std::string block;
        if (!Environment.empty()) block = BuildEnvironmentBlock(Environment);
        std::string cmd = CmdLine;
        // A tree's child starts suspended, so that it is in its job before
        // it can start anything.
        DWORD flags = NORMAL_PRIORITY_CLASS | EXTENDED_STARTUPINFO_PRESENT;
        if (TreeInJob) flags |= CREATE_SUSPENDED;
        ok = CreateProcessA(ProgramName.empty() ? nullptr : ProgramName.c_str(), &cmd[0],
                            &FSecurity, &FSecurity, TRUE, flags,
                            block.empty() ? nullptr : &block[0],
                            folder.empty() ? nullptr : folder.c_str(), &info.StartupInfo,
                            &FProcessInfo) != FALSE;
    }
    if (!ok) FStartError = GetLastError();
    DeleteProcThreadAttributeList(attrs);
    if (!ok) {
        ZeroMemory(&FProcessInfo, sizeof FProcessInfo);
        return false;
    }
    if (TreeInJob) {
        if (!NoJobs) FJob = CreateKillOnCloseJob();
        if (FJob && !AssignProcessToJobObject(FJob, FProcessInfo.hProcess)) CloseAndZero(FJob);
        FILETIME exited, kernel, user;
        GetProcessTimes(FProcessInfo.hProcess, &FChildCreated, &exited, &kernel, &user);
        ResumeThread(FProcessInfo.hThread);
    }
    // From here the output pipe ends when the child (and whatever inherited
    // the write end from it) has closed it.
    CloseAndZero(FOutPipe.hWrite);
    CloseAndZero(FInPipe.hRead);
    return true;
}

DWORD WINAPI TTovPipe::WriterMain(LPVOID Job)
{
    std::unique_ptr<TWriterJob> job(static_cast<TWriterJob *>(Job));
    OVERLAPPED ov = {};
    ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!ov.hEvent) return 0;
    bool ok = true;
    if (job->File) {
        std::vector<char> buf(WriteChunk);
        LARGE_INTEGER zero{};
        ok = SetFilePointerEx(job->File, zero, nullptr, FILE_BEGIN) != FALSE;
        while (ok && WaitForSingleObject(job->Stop, 0) == WAIT_TIMEOUT) {
            DWORD got = 0;
            if (!ReadFile(job->File, buf.data(), WriteChunk, &got, nullptr) || got == 0)
                break;
            ok = WriteAll(*job, ov, buf.data(), got);
        }
    }
    if (ok) WriteAll(*job, ov, job->Tail.data(), job->Tail.size());
    CloseHandle(ov.hEvent);
    return 0;  // the job closes the input, so the child reads its end
}

bool TTovPipe::StartWriter(const std::string &Tail, HANDLE File)
{
    std::unique_ptr<TWriterJob> job(new TWriterJob);
    job->Tail = Tail;
    job->File = File;
    FWriterStop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!FWriterStop ||
        !DuplicateHandle(GetCurrentProcess(), FWriterStop, GetCurrentProcess(), &job->Stop, 0,
                         FALSE, DUPLICATE_SAME_ACCESS))
        return false;  // the job closes the input
    job->Pipe = FInPipe.hWrite;  // the writer's from now on
    FInPipe.hWrite = nullptr;
    FWriter = CreateThread(nullptr, 0, WriterMain, job.get(), 0, nullptr);
    if (!FWriter) return false;
    job.release();
    return true;
}

bool TTovPipe::WriteInput(const std::string &Text)
{
    if (Text.empty() || !FProcessInfo.hProcess || !FInputPiped || FInputWritten ||
        !FInPipe.hWrite)
        return false;
    FInputWritten = true;
    return StartWriter(Text + "\x0A\x0D", nullptr);
}

bool TTovPipe::WriteInputFile(HANDLE File)
{
    if (!File || File == INVALID_HANDLE_VALUE || !FProcessInfo.hProcess || !FInputPiped ||
        FInputWritten || !FInPipe.hWrite)
        return false;
    HANDLE own = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), File, GetCurrentProcess(), &own, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        return false;
    FInputWritten = true;
    return StartWriter("\x0A\x0D", own);
}

bool TTovPipe::TakePieces(const char *Data, DWORD Size, TOutputSink &Sink)
{
    const DWORD phrase = sizeof PressAnyKey - 1;
    DWORD from = 0;  // the run of kept pieces so far
    for (DWORD at = 0; at < Size; at += PieceSize) {
        DWORD n = std::min(PieceSize, Size - at);
        if (n != phrase || memcmp(Data + at, PressAnyKey, n) != 0) continue;
        if (at > from && !Sink.Take(Data + from, at - from)) return false;
        from = at + n;
    }
    return from >= Size || Sink.Take(Data + from, Size - from);
}

namespace {

// The reads' pieces, kept apart until the end: one large copy, not one
// each time a growing text moves.
class TPartsSink : public TOutputSink {
public:
    bool Take(const char *Data, size_t Size) override
    {
        FParts.emplace_back(Data, Size);
        FTotal += Size;
        return true;
    }
    void AppendTo(std::string &Output)
    {
        Output.reserve(Output.size() + FTotal);
        for (const std::string &part : FParts) Output += part;
    }

private:
    std::vector<std::string> FParts;
    size_t FTotal = 0;
};

} // namespace

void TTovPipe::ReadOutput(std::string &Output)
{
    TPartsSink parts;
    ReadOutput(parts);
    parts.AppendTo(Output);
}

void TTovPipe::ReadOutput(TOutputSink &Sink)
{
    if (!FProcessInfo.hProcess) return;
    if (FInputPiped && !FInputWritten) CloseAndZero(FInPipe.hWrite);

    // Once KillTree has come, reads and waits go on StopLinger ms at most;
    // once the child itself has ended (with an EndGrace), EndGrace ms.
    const bool graced = EndGrace != INFINITE;
    bool stopping = false, ended = false;
    DWORD stopAt = 0, graceAt = 0, watchAt = GetTickCount() + WatchMs;
    auto late = [&](DWORD now) {
        return (stopping && (LONG)(now - stopAt) >= 0) || (ended && (LONG)(now - graceAt) >= 0);
    };
    // Every WatchMs, also while output flows: whether the child has ended,
    // and whether the run is abandoned.
    auto watch = [&](DWORD now) {
        if ((LONG)(now - watchAt) < 0) return;
        watchAt = now + WatchMs;
        if (graced && !ended && WaitForSingleObject(FProcessInfo.hProcess, 0) == WAIT_OBJECT_0) {
            ended = true;
            graceAt = now + EndGrace;
        }
        if (Abandoned && !ended && !stopping && Abandoned()) KillTree();
    };
    auto await = [&](HANDLE h) {
        for (;;) {
            DWORD now = GetTickCount();
            watch(now);
            if (late(now)) return WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
            DWORD limit = INFINITE;
            auto until = [&](DWORD at) {
                LONG left = (LONG)(at - now);
                limit = std::min(limit, left > 0 ? (DWORD)left : 0);
            };
            if (Abandoned) until(watchAt);
            if (stopping) until(stopAt);
            if (ended) until(graceAt);
            HANDLE events[3] = {h, FStop, FProcessInfo.hProcess};
            DWORD count = stopping ? 1 : graced && !ended && h != FProcessInfo.hProcess ? 3 : 2;
            DWORD r = WaitForMultipleObjects(count, events, FALSE, limit);
            if (r == WAIT_OBJECT_0) return true;
            if (r == WAIT_OBJECT_0 + 1) {
                stopping = true;
                stopAt = GetTickCount() + StopLinger;
            } else if (r == WAIT_OBJECT_0 + 2) {
                ended = true;
                graceAt = GetTickCount() + EndGrace;
            } else if (r != WAIT_TIMEOUT) {
                return false;
            }
        }
    };

    // Each read takes what the pipe holds, in whole pieces when it is full,
    // so its pieces are those that reads of 255 bytes would give.
    std::vector<char> buf(ReadSize);
    OVERLAPPED ov = {};
    ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    for (bool reading = ov.hEvent != nullptr; reading;) {
        DWORD got = 0;
        if (!ReadFile(FOutPipe.hRead, buf.data(), ReadSize, nullptr, &ov)) {
            if (GetLastError() != ERROR_IO_PENDING) break;  // every write end closed, or failed
            if (!await(ov.hEvent)) {
                CancelIoEx(FOutPipe.hRead, &ov);
                reading = false;  // what the cancelled read got is still taken
            }
        }
        if (!GetOverlappedResult(FOutPipe.hRead, &ov, &got, TRUE)) break;
        if (got > 0 && !TakePieces(buf.data(), got, Sink)) {
            KillTree();  // nothing reads the rest
            break;
        }
        DWORD now = GetTickCount();
        watch(now);
        if (late(now)) reading = false;
    }
    if (ov.hEvent) CloseHandle(ov.hEvent);
    InterlockedCompareExchange(&FRunState, RunDone, RunGoing);
    await(FProcessInfo.hProcess);
    if (!GetExitCodeProcess(FProcessInfo.hProcess, &FExitCode)) FExitCode = STILL_ACTIVE;
}

bool TTovPipe::KillProcess()
{
    if (!FProcessInfo.hProcess) return true;
    DWORD code = STILL_ACTIVE;
    if (!GetExitCodeProcess(FProcessInfo.hProcess, &code)) code = STILL_ACTIVE;
    if (code != STILL_ACTIVE) return true;
    // 259 again, so a child ended this way still reads as 259.
    return TerminateProcess(FProcessInfo.hProcess, STILL_ACTIVE) != FALSE;
}

bool TTovPipe::WalkTreeByParentIds(bool Kill, bool *Found)
{
    // A process belongs to the tree when its parent id is that of a member
    // and it started after that member did (and before it ended): ids are
    // reused once a process has gone. The child's own id stays ours while
    // we hold its handle.
    struct TMember {
        DWORD Pid;
        ULONGLONG Created, Ended;
    };
    std::vector<TMember> tree;
    FILETIME created, exited, kernel, user;
    ULONGLONG ended = ~0ULL;
    if (GetProcessTimes(FProcessInfo.hProcess, &created, &exited, &kernel, &user) &&
        WaitForSingleObject(FProcessInfo.hProcess, 0) == WAIT_OBJECT_0)
        ended = Ticks(exited);
    tree.push_back({FProcessInfo.dwProcessId, Ticks(FChildCreated), ended});
    if (Found) *Found = ended == ~0ULL;
    bool ok = Kill ? KillProcess() : true;
    // Rounds until one finds nobody new: a member may start another
    // process until it is ended.
    for (int round = 0; round < 10; round++) {
        HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        if (snap == INVALID_HANDLE_VALUE) return false;
        std::vector<PROCESSENTRY32> all;
        PROCESSENTRY32 pe = {};
        pe.dwSize = sizeof pe;
        for (BOOL more = Process32First(snap, &pe); more; more = Process32Next(snap, &pe))
            all.push_back(pe);
        CloseHandle(snap);
        bool found = false;
        for (bool added = true; added;) {
            added = false;
            for (const PROCESSENTRY32 &p : all) {
                bool parentInTree = false, known = false;
                for (const TMember &m : tree) {
                    if (m.Pid == p.th32ProcessID) known = true;
                    if (m.Pid == p.th32ParentProcessID) parentInTree = true;
                }
                if (known || !parentInTree || p.th32ProcessID == GetCurrentProcessId()) continue;
                HANDLE h = OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION,
                                       FALSE, p.th32ProcessID);
                if (!h) continue;
                bool member = false;
                if (GetProcessTimes(h, &created, &exited, &kernel, &user)) {
                    ULONGLONG c = Ticks(created);
                    for (const TMember &m : tree)
                        if (m.Pid == p.th32ParentProcessID && c >= m.Created && c <= m.Ended)
                            member = true;
                }
                if (member) {
                    tree.push_back({p.th32ProcessID, Ticks(created), ~0ULL});
                    if (Found && WaitForSingleObject(h, 0) != WAIT_OBJECT_0) *Found = true;
                    if (Kill && !TerminateProcess(h, STILL_ACTIVE) &&
                        WaitForSingleObject(h, 0) != WAIT_OBJECT_0)
                        ok = false;
                    added = found = true;
                }
                CloseHandle(h);
            }
        }
        if (!found || !Kill) break;  // a walk that only looks needs one round
    }
    return ok;
}

bool TTovPipe::KillTree()
{
    if (!FProcessInfo.hProcess) return true;
    InterlockedCompareExchange(&FRunState, RunCut, RunGoing);
    bool ok = FJob ? TerminateJobObject(FJob, STILL_ACTIVE) != FALSE : WalkTreeByParentIds(true);
    SetEvent(FStop);
    return ok;
}

void TTovPipe::StopWriter()
{
    if (!FWriter) return;
    // The writer owns what it uses: a write that does not give up within
    // the linger time is left to end by itself.
    if (WaitForSingleObject(FWriter, 0) != WAIT_OBJECT_0) {
        SetEvent(FWriterStop);
        WaitForSingleObject(FWriter, StopLinger);
    }
    CloseAndZero(FWriter);
}

bool TTovPipe::TreeAlive()
{
    if (!FProcessInfo.hProcess) return false;
    if (FJob) {
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info = {};
        if (QueryInformationJobObject(FJob, JobObjectBasicAccountingInformation, &info,
                                      sizeof info, nullptr))
            return info.ActiveProcesses > 0;
    }
    if (!TreeInJob) return WaitForSingleObject(FProcessInfo.hProcess, 0) != WAIT_OBJECT_0;
    bool found = false;
    WalkTreeByParentIds(false, &found);
    return found;
}

void TTovPipe::ClosePipesOnly()
{
    StopWriter();
    CloseAndZero(FWriterStop);
    ClosePipes();
}

void TTovPipe::CloseAll()
{
    if (TreeInJob && !FJob && FProcessInfo.hProcess)
        WalkTreeByParentIds(true);
    else
        KillProcess();
    CloseAndZero(FJob);  // whatever is left of the tree ends with it
    StopWriter();
    CloseAndZero(FWriterStop);
    CloseAndZero(FStop);
    CloseAndZero(FProcessInfo.hProcess);
    CloseAndZero(FProcessInfo.hThread);
    ClosePipes();
}
