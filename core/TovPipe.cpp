#include "core/TovPipe.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "core/TvMath.h"

namespace {

// A chunk that is exactly this text is what a batch file's "pause" leaves; it is dropped.
const char PressAnyKey[] = "Press any key to continue . . .";
const DWORD ReadChunk = 255;
const DWORD WriteChunk = 64 * 1024;

void CloseAndZero(HANDLE &h)
{
    if (h) {
        CloseHandle(h);
        h = nullptr;
    }
}

void NotInherited(HANDLE h)
{
    if (h) SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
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

bool TTovPipe::CreatePipePair(TPipePair &Pipe)
{
    return CreatePipe(&Pipe.hRead, &Pipe.hWrite, &FSecurity, 0) != FALSE;
}

bool TTovPipe::CreatePipes()
{
    return CreatePipePair(FInPipe) && CreatePipePair(FOutPipe);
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
    // The parent's own ends never reach a child.
    NotInherited(FInPipe.hWrite);
    NotInherited(FOutPipe.hRead);
    // Input that is not piped is the input pipe with its write end closed: the
    // child reads end-of-file at once. A missing handle would give a console
    // child its console's input instead, which blocks for ever.
    if (!InputPiped) CloseAndZero(FInPipe.hWrite);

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
        ok = CreateProcessA(ProgramName.empty() ? nullptr : ProgramName.c_str(), &cmd[0],
                            &FSecurity, &FSecurity, TRUE,
                            NORMAL_PRIORITY_CLASS | EXTENDED_STARTUPINFO_PRESENT,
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
    // From here the output pipe ends when the child (and whatever inherited
    // the write end from it) has closed it.
    CloseAndZero(FOutPipe.hWrite);
    CloseAndZero(FInPipe.hRead);
    return true;
}

namespace {

bool WriteAllTo(HANDLE Pipe, const char *data, size_t left, volatile LONG &Stop)
{
    while (left > 0 && !Stop) {
        DWORD done = 0;
        DWORD n = (DWORD)std::min<size_t>(left, WriteChunk);
        if (!WriteFile(Pipe, data, n, &done, nullptr)) return false;  // reader gone
        data += done;
        left -= done;
    }
    return !Stop;
}

} // namespace

DWORD WINAPI TTovPipe::WriterMain(LPVOID Self)
{
    TTovPipe *p = static_cast<TTovPipe *>(Self);
    bool ok = true;
    if (p->FPendingFile) {
        // The file's bytes first, then FPending (the closing 0A 0D).
        std::vector<char> buf(WriteChunk);
        LARGE_INTEGER zero{};
        ok = SetFilePointerEx(p->FPendingFile, zero, nullptr, FILE_BEGIN) != FALSE;
        while (ok && !p->FWriterStop) {
            DWORD got = 0;
            if (!ReadFile(p->FPendingFile, buf.data(), WriteChunk, &got, nullptr) || got == 0)
                break;
            ok = WriteAllTo(p->FInPipe.hWrite, buf.data(), got, p->FWriterStop);
        }
    }
    if (ok) WriteAllTo(p->FInPipe.hWrite, p->FPending.data(), p->FPending.size(), p->FWriterStop);
    CloseAndZero(p->FInPipe.hWrite);
    return 0;
}

bool TTovPipe::WriteInput(const std::string &Text)
{
    if (Text.empty() || !FProcessInfo.hProcess || !FInputPiped || FInputWritten ||
        !FInPipe.hWrite)
        return false;
    FInputWritten = true;
    FPending = Text;
    FPending += "\x0A\x0D";
    FWriter = CreateThread(nullptr, 0, WriterMain, this, 0, nullptr);
    if (!FWriter) {
        CloseAndZero(FInPipe.hWrite);
        return false;
    }
    return true;
}

bool TTovPipe::WriteInputFile(HANDLE File)
{
    if (!File || File == INVALID_HANDLE_VALUE || !FProcessInfo.hProcess || !FInputPiped ||
        FInputWritten || !FInPipe.hWrite)
        return false;
    if (!DuplicateHandle(GetCurrentProcess(), File, GetCurrentProcess(), &FPendingFile, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        return false;
    FInputWritten = true;
    FPending = "\x0A\x0D";
    FWriter = CreateThread(nullptr, 0, WriterMain, this, 0, nullptr);
    if (!FWriter) {
        CloseAndZero(FInPipe.hWrite);
        return false;
    }
    return true;
}

void TTovPipe::ReadOutput(std::string &Output)
{
    if (!FProcessInfo.hProcess) return;
    if (FInputPiped && !FInputWritten) CloseAndZero(FInPipe.hWrite);

    char buf[ReadChunk];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(FOutPipe.hRead, buf, ReadChunk, &got, nullptr)) break;  // pipe ended
        if (got == 0) continue;
        if (got == sizeof PressAnyKey - 1 && memcmp(buf, PressAnyKey, got) == 0) continue;
        Output.append(buf, got);
    }
    WaitForSingleObject(FProcessInfo.hProcess, INFINITE);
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

void TTovPipe::StopWriter()
{
    if (!FWriter) return;
    if (WaitForSingleObject(FWriter, 0) != WAIT_OBJECT_0) {
        // Abandon the pending write; the cancel is repeated in case it came
        // before the writer entered its next WriteFile.
        InterlockedExchange(&FWriterStop, 1);
        do
            CancelSynchronousIo(FWriter);
        while (WaitForSingleObject(FWriter, 20) == WAIT_TIMEOUT);
    }
    CloseAndZero(FWriter);
}

void TTovPipe::CloseAll()
{
    KillProcess();
    StopWriter();
    CloseAndZero(FPendingFile);
    CloseAndZero(FProcessInfo.hProcess);
    CloseAndZero(FProcessInfo.hThread);
    ClosePipes();
}
