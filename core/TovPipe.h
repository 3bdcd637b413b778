// TovPipe: runs one command line as a hidden child process, feeds its
// standard input and collects its standard output and standard error.
#pragma once
#include <windows.h>
#include <functional>
#include <string>
#include <vector>

// The two ends of one pipe; zero while the end does not exist.
struct TPipePair {
    HANDLE hRead = nullptr;
    HANDLE hWrite = nullptr;
};

// Closes the read end, then the write end, and zeroes both; errors are ignored.
void ClosePipePair(TPipePair &Pipe);

// Where ReadOutput puts what the child writes, in order.
class TOutputSink {
public:
    virtual ~TOutputSink() = default;
    // Takes the next bytes; false when it cannot hold them: the read ends
    // and the tree is ended as by KillTree.
    virtual bool Take(const char *Data, size_t Size) = 0;
};

// One runner serves one child. Calling order: construct (Create), RunProcess,
// at most one WriteInput, ReadOutput, then delete (Destroy). A runner is used
// by the thread that created it; only its input writer runs beside it.
class TTovPipe {
public:
    // Create: the owner is ignored; whoever creates a runner frees it.
    explicit TTovPipe(void *AOwner = nullptr);
    // Destroy: CloseAll; a child that still runs is terminated with exit code 259.
    virtual ~TTovPipe();

    TTovPipe(const TTovPipe &) = delete;
    TTovPipe &operator=(const TTovPipe &) = delete;

    // Set before RunProcess: the child and every process it starts run in a
    // job of their own, ended all together by KillTree and by freeing the
    // runner. Where no job can be had, the tree is found by its parent ids.
    bool TreeInJob = false;

    // Starts CmdLine hidden; True when the child has started. Input that is not
    // piped is at its end for the child from the start. An empty WorkDir
    // is derived from the whole command line; an empty Environment gives the
    // child the caller's own environment, otherwise exactly these NAME=value entries.
    bool RunProcess(const std::string &CmdLine, bool InputPiped,
                    const std::string &ProgramName = "", const std::string &WorkDir = "",
                    const std::vector<std::string> &Environment = {});
    // Hands Text, then 0A 0D, to a writer that fills the child's input and then
    // closes it; False when nothing is written.
    bool WriteInput(const std::string &Text);
    // As WriteInput, with the text read by the writer from File (from its
    // start to its end) instead of memory; the runner keeps its own handle.
    bool WriteInputFile(HANDLE File);
    // Appends everything the child writes until the output pipe ends, then waits
    // for the child's end.
    void ReadOutput(std::string &Output);
    // As ReadOutput, each piece handed to Sink as it comes.
    void ReadOutput(TOutputSink &Sink);

    // Set before ReadOutput. Once the child itself has ended, its output is
    // read for EndGrace ms more at most: a process it left behind may hold
    // the pipe open. INFINITE: until every holder has closed it.
    DWORD EndGrace = INFINITE;
    // Set before ReadOutput: asked every WatchMs while the run waits; true
    // ends the tree as KillTree does.
    std::function<bool()> Abandoned;
    static const DWORD WatchMs = 500;
    // Ends a child that still runs; False only when terminating it fails.
    bool KillProcess();
    // Ends the child with every process of its tree (exit code 259), from any
    // thread. A ReadOutput that runs returns within a second, and the run
    // counts as cut unless its output had ended before.
    bool KillTree();
    // KillTree came while the output had not ended.
    bool Cut() const { return FRunState == RunCut; }
    // KillProcess, stop and await the writer, close every handle.
    void CloseAll();
    // Whether a process of the tree still runs: the job's count, else a walk
    // by parent ids.
    bool TreeAlive();
    // Once the output has been read: stops the writer and closes both pipes,
    // keeping the child's handles and job, so that what the tree still
    // writes fails rather than waits.
    void ClosePipesOnly();

    bool CreatePipes();
    // One pipe of PipeSize bytes; the parent's end (the read end when
    // ParentReads, else the write end) is overlapped and not inherited.
    bool CreatePipePair(TPipePair &Pipe, bool ParentReads = true);
    void ClosePipes();

    const PROCESS_INFORMATION &ProcessInfo() const { return FProcessInfo; }
    // Whether the tree runs in a job (false before RunProcess, or where the
    // system gave none).
    bool HasJob() const { return FJob != nullptr; }
    // For tests: no jobs at all, as on a system without them.
    static bool NoJobs;

    // What one pipe holds, and the most that one read takes: whole pieces,
    // so a full read never ends inside one.
    static const DWORD PipeSize = 64 * 1024;
    static const DWORD PieceSize = 255;
    static const DWORD ReadSize = PieceSize * 257;
    // Hands Data to Sink in pieces of PieceSize bytes from its start,
    // leaving out a piece that is "Press any key to continue . . ." whole
    // (runs of kept pieces go as one); false when Sink refused.
    static bool TakePieces(const char *Data, DWORD Size, TOutputSink &Sink);
    // The system error of the last failed RunProcess (0 after a start).
    DWORD StartError() const { return FStartError; }
    // The child's exit code once ReadOutput has seen it end (259 before).
    DWORD ExitCode() const { return FExitCode; }

    // The block CreateProcessA expects: entries sorted by name without regard
    // to case, a repeated name keeping its last value, each entry ended by a
    // zero byte and the block by one more. Entries without a name are left out.
    static std::string BuildEnvironmentBlock(const std::vector<std::string> &Environment);

private:
    static DWORD WINAPI WriterMain(LPVOID Job);
    void StopWriter();
    bool StartWriter(const std::string &Tail, HANDLE File);
    // Ends (Kill) or only finds the processes of the tree by parent ids;
    // Found: whether one of them still runs.
    bool WalkTreeByParentIds(bool Kill, bool *Found = nullptr);

    enum { RunGoing = 0, RunDone = 1, RunCut = 2 };

    TPipePair FInPipe;
    TPipePair FOutPipe;
    PROCESS_INFORMATION FProcessInfo;
    SECURITY_ATTRIBUTES FSecurity;
    STARTUPINFOA FStartupInfo;

    DWORD FStartError = 0;
    DWORD FExitCode = STILL_ACTIVE;
    bool FInputPiped = false;
    bool FInputWritten = false;
    HANDLE FWriter = nullptr;        // the writer thread started by WriteInput
    HANDLE FWriterStop = nullptr;    // set by CloseAll to abandon the rest
    HANDLE FJob = nullptr;           // the child's job (TreeInJob)
    HANDLE FStop = nullptr;          // set by KillTree: ReadOutput ends
    FILETIME FChildCreated{};        // for the walk by parent ids
    volatile LONG FRunState = RunGoing;
};
