// The plain reader of the output benchmark, built as a console program: runs
// a command with its standard output on a 64 KiB pipe and QUERY_STRING set to
// BYTES, reads the pipe in 64 KiB pieces to its end and waits for the child,
// RUNS times. Usage: pipe_reader.exe RESULT_FILE RUNS BYTES COMMAND...
// RESULT_FILE gets "runs=N bytes=B ms=M failed=F".
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char **argv)
{
    if (argc < 5)
        return 2;
    int runs = atoi(argv[2]);
    SetEnvironmentVariableA("QUERY_STRING", argv[3]);
    std::string cmdline;
    for (int i = 4; i < argc; i++)
        cmdline += std::string(i > 4 ? " " : "") + argv[i];
    const DWORD piece = 64 * 1024;
    std::vector<char> buf(piece);
    long long bytes = 0;
    int failed = 0;
    DWORD start = GetTickCount();
    for (int r = 0; r < runs; r++) {
        SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
        HANDLE rd = nullptr, wr = nullptr;
        if (!CreatePipe(&rd, &wr, &sa, piece)) {
            failed++;
            continue;
        }
        SetHandleInformation(rd, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOA si = {};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
        si.wShowWindow = SW_HIDE;
        si.hStdOutput = wr;
        si.hStdError = wr;
        PROCESS_INFORMATION pi = {};
        std::string cmd = cmdline;
        BOOL ok = CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, TRUE, NORMAL_PRIORITY_CLASS,
                                 nullptr, nullptr, &si, &pi);
        CloseHandle(wr);
        if (!ok) {
            failed++;
            CloseHandle(rd);
            continue;
        }
        DWORD got = 0;
        while (ReadFile(rd, buf.data(), piece, &got, nullptr))
            bytes += got;
        WaitForSingleObject(pi.hProcess, INFINITE);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
        CloseHandle(rd);
    }
    DWORD ms = GetTickCount() - start;
    FILE *f = fopen(argv[1], "w");
    if (!f)
        return 3;
    fprintf(f, "runs=%d bytes=%lld ms=%lu failed=%d\n", runs, bytes, (unsigned long)ms, failed);
    fclose(f);
    return 0;
}
