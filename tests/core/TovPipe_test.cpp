// The child-process runner against real child processes (fixture pipe_child.exe).
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/TovPipe.h"
#include "support/TestPaths.h"
#include "support/TestText.h"

namespace {

std::string Child(const std::string &args)
{
    // Unquoted: the runner derives the working folder from the command line as written.
    return BinDir() + "\\pipe_child.exe " + args;
}

// One whole run: start, optional input, read, free.
std::string RunChild(const std::string &args, bool piped = false, const char *input = nullptr,
                std::string out = "")
{
    TTovPipe pipe;
    EXPECT_TRUE(pipe.RunProcess(Child(args), piped))
        << args << ": start error " << pipe.StartError();
    if (input) pipe.WriteInput(input);
    pipe.ReadOutput(out);
    return out;
}

const char Press[] = "Press any key to continue . . .";

} // namespace

TEST(TovPipe, OutputArrivesExactlyBehindTheCallersText)
{
    struct Case {
        std::string args;
        std::string expected;
    } cases[] = {
        {"bytes 61006200FF63", std::string("a\0b\0\xFF" "c", 6)},
        {"exit 0", ""},
        {"press", ""},                                  // the phrase alone is dropped
        {"press nl", std::string(Press) + "\r\n"},      // with a line break it stays
        {"bytes " + Hex(std::string("x") + Press), std::string("x") + Press},
        {"interleave 6", "out 0\nerr 1\nout 2\nerr 3\nout 4\nerr 5\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(RunChild(c.args, false, nullptr, "before|"), "before|" + c.expected) << c.args;
}

TEST(TovPipe, LargeOutputBeforeLargeInputDoesNotDeadlock)
{
    const long n = 1000000;
    std::string input(n, 'q');
    std::string out = RunChild("bigfirst " + std::to_string(n), true, input.c_str());
    ASSERT_EQ(out.size(), (size_t)n + std::string("\nread 1000002\n").size());
    for (long i = 0; i < n; i += 4099) ASSERT_EQ(out[i], (char)('a' + (i % 4096) % 26)) << i;
    EXPECT_EQ(out.substr(n), "\nread 1000002\n");  // the text, then 0A 0D
}

TEST(TovPipe, InputIsTheTextThenLineFeedCarriageReturnThenEnd)
{
    EXPECT_EQ(RunChild("stdin", true, "abc"), "61 62 63 0A 0D EOF");
    EXPECT_EQ(RunChild("stdin", true, "a\r\n"), "61 0D 0A 0A 0D EOF");
}

TEST(TovPipe, InputNotPipedIsAtItsEndForTheChildOfAWindowedParent)
{
    // A console child of a windowed parent gets a console of its own; its
    // input must still be at its end, not that console's input.
    char tmp[MAX_PATH];
    GetTempPathA(MAX_PATH, tmp);
    const std::string result =
        std::string(tmp) + "pipe_host_" + std::to_string(GetCurrentProcessId()) + ".txt";
    DeleteFileA(result.c_str());
    std::string cmd = "\"" + BinDir() + "\\pipe_host_gui.exe\" " + result + " " + Child("stdin");
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    // Detached, as a program started from the desktop: no console to hand down.
    // In a job, so that a child left waiting is ended with the host.
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    ASSERT_TRUE(CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE,
                               DETACHED_PROCESS | CREATE_SUSPENDED, nullptr, nullptr, &si, &pi));
    AssignProcessToJobObject(job, pi.hProcess);
    ResumeThread(pi.hThread);
    DWORD wait = WaitForSingleObject(pi.hProcess, 60000);
    if (wait != WAIT_OBJECT_0)
        TerminateJobObject(job, 1);
    CloseHandle(job);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    ASSERT_EQ(wait, WAIT_OBJECT_0) << "the child waits for input";
    HANDLE f = CreateFileA(result.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    char buf[64] = {};
    DWORD got = 0;
    ReadFile(f, buf, sizeof buf - 1, &got, nullptr);
    CloseHandle(f);
    DeleteFileA(result.c_str());
    EXPECT_STREQ(buf, "EOF");
}

TEST(TovPipe, WriteInputRefusedWritesNothing)
{
    struct Case {
        bool piped;
        const char *text;
    } cases[] = {{true, ""}, {false, "abc"}};
    for (const Case &c : cases) {
        TTovPipe pipe;
        ASSERT_TRUE(pipe.RunProcess(Child("stdin"), c.piped)) << "start error " << pipe.StartError();
        EXPECT_FALSE(pipe.WriteInput(c.text));
        std::string out;
        pipe.ReadOutput(out);
        EXPECT_EQ(out, "EOF") << c.piped;
    }
    // Only one text per run.
    TTovPipe pipe;
    ASSERT_TRUE(pipe.RunProcess(Child("stdin"), true)) << "start error " << pipe.StartError();
    EXPECT_TRUE(pipe.WriteInput("x"));
    EXPECT_FALSE(pipe.WriteInput("y"));
    std::string out;
    pipe.ReadOutput(out);
    EXPECT_EQ(out, "78 0A 0D EOF");
}

TEST(TovPipe, InputFromAFileIsItsWholeTextThenLineFeedCarriageReturn)
{
    char folder[MAX_PATH], name[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    ASSERT_TRUE(GetTempFileNameA(folder, "tpi", 0, name));
    HANDLE file = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    WriteFile(file, "ab\0c", 4, &done, nullptr);  // the position now stands at the end

    TTovPipe refused;
    ASSERT_TRUE(refused.RunProcess(Child("stdin"), false)) << "start error " << refused.StartError();
    EXPECT_FALSE(refused.WriteInputFile(file));  // input not piped
    std::string none;
    refused.ReadOutput(none);
    EXPECT_EQ(none, "EOF");

    TTovPipe pipe;
    ASSERT_TRUE(pipe.RunProcess(Child("stdin"), true)) << "start error " << pipe.StartError();
    EXPECT_TRUE(pipe.WriteInputFile(file));
    EXPECT_FALSE(pipe.WriteInput("y"));  // one input per run
    CloseHandle(file);  // the runner holds a handle of its own
    std::string out;
    pipe.ReadOutput(out);
    EXPECT_EQ(out, "61 62 00 63 0A 0D EOF");
}

TEST(TovPipe, EnvironmentIsSortedWithTheLastValueOfARepeatedName)
{
    TTovPipe pipe;
    ASSERT_TRUE(pipe.RunProcess(Child("env"), false, "", BinDir(),
                                {"b_x=2", "a=1", "B=4", "A=3", "noname", "c=", "Z=z=z",
                                 std::string("n=1\0INJ=2", 9)}));
    std::string out;
    pipe.ReadOutput(out);
    // Wine adds entries of its own behind the block; keep only ours.
    std::string ours;
    size_t at = 0;
    for (size_t nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1) {
        std::string line = out.substr(at, nl + 1 - at);
        std::string name = line.substr(0, line.find('='));
        for (const char *n : {"A", "a", "B", "b", "b_x", "c", "n", "INJ", "Z", "noname"})
            if (name == n) ours += line;
    }
    // An entry is cut at a zero byte: it cannot smuggle in a second variable.
    EXPECT_EQ(ours, "A=3\nB=4\nb_x=2\nc=\nn=1\nZ=z=z\n") << out;
    EXPECT_NE(out.find("\nCWD=" + BinDir() + "\n"), std::string::npos) << out;
}

TEST(TovPipe, NoEnvironmentGivesTheCallersOwn)
{
    SetEnvironmentVariableA("TOV_PIPE_OWN", "yes");
    std::string out = RunChild("env");
    SetEnvironmentVariableA("TOV_PIPE_OWN", nullptr);
    EXPECT_NE(out.find("\nTOV_PIPE_OWN=yes\n"), std::string::npos) << out;
}

TEST(TovPipe, WorkingFolderIsDerivedFromTheWholeCommandLine)
{
    std::string bin = BinDir();
    std::string sub = bin + "\\pipewd";
    CreateDirectoryA(sub.c_str(), nullptr);
    // The dotted segments of the arguments cut the folder part: .../bin/pipewd.
    const std::string cmd = "pipe_child.exe env C:\\pipewd\\my.data\\ 5";
    {
        TTovPipe pipe;
        ASSERT_TRUE(pipe.RunProcess(cmd, false)) << "start error " << pipe.StartError();
        std::string out;
        pipe.ReadOutput(out);
        EXPECT_NE(out.find("CWD=" + sub + "\n"), std::string::npos) << out;
    }
    RemoveDirectoryA(sub.c_str());
    TTovPipe pipe;
    EXPECT_FALSE(pipe.RunProcess(cmd, false));
}

TEST(TovPipe, FailedStartReadsNothingAndFreesSafely)
{
    struct Case {
        std::string cmd, folder;
    } cases[] = {
        {"no_such_program_here.exe", ""},
        {Child("exit 0"), "C:\\no\\such\\folder"},
    };
    for (const Case &c : cases) {
        auto pipe = std::make_unique<TTovPipe>();
        EXPECT_FALSE(pipe->RunProcess(c.cmd, true, "", c.folder)) << c.cmd;
        // The system's reason is kept.
        EXPECT_TRUE(pipe->StartError() == ERROR_FILE_NOT_FOUND ||
                    pipe->StartError() == ERROR_PATH_NOT_FOUND ||
                    pipe->StartError() == ERROR_DIRECTORY)
            << c.cmd << ": " << pipe->StartError();
        EXPECT_FALSE(pipe->WriteInput("abc"));
        std::string out = "kept";
        pipe->ReadOutput(out);
        EXPECT_EQ(out, "kept");
        EXPECT_TRUE(pipe->KillProcess());
        pipe.reset();
    }
}

TEST(TovPipe, FreeingTerminatesARunningChildWith259)
{
    auto pipe = std::make_unique<TTovPipe>();
    ASSERT_TRUE(pipe->RunProcess(Child("forever"), false)) << "start error " << pipe->StartError();
    HANDLE h = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), pipe->ProcessInfo().hProcess,
                                GetCurrentProcess(), &h, 0, FALSE, DUPLICATE_SAME_ACCESS));
    pipe.reset();
    EXPECT_EQ(WaitForSingleObject(h, 30000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(h, &code));
    EXPECT_EQ(code, 259u);
    CloseHandle(h);

    // A child that has ended is left alone, and its exit code is kept.
    TTovPipe done;
    ASSERT_TRUE(done.RunProcess(Child("exit 7"), false)) << "start error " << done.StartError();
    EXPECT_EQ(done.StartError(), 0u);
    EXPECT_EQ(done.ExitCode(), 259u);  // not seen yet
    std::string out;
    done.ReadOutput(out);
    EXPECT_EQ(done.ExitCode(), 7u);
    EXPECT_TRUE(done.KillProcess());
    EXPECT_TRUE(GetExitCodeProcess(done.ProcessInfo().hProcess, &code));
    EXPECT_EQ(code, 7u);
}

TEST(TovPipe, FreeingAbandonsAWriterThatCannotFinish)
{
    // A child that never reads, and one whose grandchild holds the input open
    // without reading: the writer blocks, and freeing must still return.
    char tmp[MAX_PATH];
    GetTempPathA(MAX_PATH, tmp);
    const std::string marker =
        std::string(tmp) + "pipe_late_" + std::to_string(GetCurrentProcessId());
    for (std::string args : {std::string("forever"), "grandchild 8000 " + marker}) {
        DeleteFileA(marker.c_str());
        auto freed = std::make_shared<std::atomic<bool>>(false);
        std::thread t([freed, args, marker] {
            TTovPipe pipe;
            if (!pipe.RunProcess(Child(args), true)) return;
            pipe.WriteInput(std::string(4 * 1024 * 1024, 'w'));
            // Free only once the grandchild runs (never kill a child while it
            // is still starting one), and the writer has filled the pipe.
            for (int i = 0; args != "forever" && i < 1000; i++) {
                if (GetFileAttributesA(marker.c_str()) != INVALID_FILE_ATTRIBUTES) break;
                Sleep(20);
            }
            Sleep(300);
            DWORD start = GetTickCount();
            pipe.CloseAll();
            if (GetTickCount() - start < 5000) *freed = true;
        });
        t.join();
        EXPECT_TRUE(*freed) << args << ": CloseAll waited for the writer";
    }
    DeleteFileA(marker.c_str());
}

TEST(TovPipe, OutputHeldByAGrandchildIsReadToTheEnd)
{
    EXPECT_EQ(RunChild("grandchild 1500"), "child\nlate\n");
}

TEST(TovPipe, ChildInheritsNoOtherInheritableHandle)
{
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    HANDLE r = nullptr, w = nullptr;
    ASSERT_TRUE(CreatePipe(&r, &w, &sa, 0));
    DWORD done = 0;
    WriteFile(w, "secret", 6, &done, nullptr);
    char hex[32];
    snprintf(hex, sizeof hex, "0x%llx", (unsigned long long)(UINT_PTR)r);
    EXPECT_EQ(RunChild(std::string("probe ") + hex), "clean");
    CloseHandle(r);
    CloseHandle(w);
}

TEST(TovPipe, SixteenThreadsEachReadOnlyUntilTheirOwnChildEnds)
{
    // Thread 0 runs a child that never ends; the others run short children
    // at the same time. Their output must end with their own child, not be
    // held open by the long child through an inherited pipe end.
    const int threads = 16, rounds = 6;
    std::mutex m;
    std::condition_variable cv;
    int shortDone = 0;
    HANDLE longChild = nullptr;
    std::atomic<int> wrong{0}, ready{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++) {
        pool.emplace_back([&, t] {
            ready++;
            while (ready < threads) Sleep(0);
            if (t == 0) {
                TTovPipe pipe;
                if (!pipe.RunProcess(Child("forever"), false)) wrong++;
                {
                    std::lock_guard<std::mutex> lk(m);
                    DuplicateHandle(GetCurrentProcess(), pipe.ProcessInfo().hProcess,
                                    GetCurrentProcess(), &longChild, 0, FALSE,
                                    DUPLICATE_SAME_ACCESS);
                }
                cv.notify_all();
                std::string out;
                pipe.ReadOutput(out);
                if (out != "running\n") wrong++;
                return;
            }
            for (int i = 0; i < rounds; i++) {
                std::string b{(char)('A' + t), (char)('a' + i)};
                if (RunChild("bytes " + Hex(b)) != b) wrong++;
            }
            std::lock_guard<std::mutex> lk(m);
            shortDone++;
            cv.notify_all();
        });
    }
    {
        std::unique_lock<std::mutex> lk(m);
        EXPECT_TRUE(cv.wait_for(lk, std::chrono::seconds(60),
                                [&] { return shortDone == threads - 1 && longChild; }))
            << shortDone << " short threads done";
        if (longChild) TerminateProcess(longChild, 1);
    }
    for (auto &th : pool) th.join();
    if (longChild) CloseHandle(longChild);
    EXPECT_EQ(wrong, 0);
}

TEST(TovPipe, PressAnyKeyIsDroppedOnlyAsAWhole255BytePiece)
{
    // Reads take up to 64 KiB and are walked in 255-byte pieces, cut as
    // reads of 255 bytes would cut the same pipe content: a piece that a
    // full read ends in the middle of goes on in the next read while more
    // waits in the pipe. Each case is one write, or two with a pause.
    const long read = TTovPipe::ReadSize, whole = read - read % 255;
    struct Case {
        long before, after;
        const char *pause;
        bool dropped;
    } cases[] = {
        {0, 0, "", true},              // a piece alone
        {255, 0, "", true},            // the second piece of a longer write
        {whole, 0, "", true},          // a piece that a full read cuts in two
        {read, 0, " 300", true},       // alone after a full read, written later
        {1, 0, "", false},             // inside a longer piece
        {255, 5, "", false},           // at a piece's start, with more behind it
        {510 - 31, 0, "", false},      // at the end of a whole piece
        {240, 0, "", false},           // split over two pieces
        {whole - 10, 0, "", false},    // split over two pieces of two reads
        {read - 10, 0, " 300", true},  // alone after a short read, written later
    };
    for (const Case &c : cases) {
        std::string expected = std::string(c.before, 'a') + (c.dropped ? "" : Press) +
                               std::string(c.after, 'b');
        std::string out = RunChild("pressat " + std::to_string(c.before) + " " +
                                   std::to_string(c.after) + c.pause);
        EXPECT_TRUE(out == expected) << c.before << " a, " << c.after << " b" << c.pause << ": "
                                     << out.size() << " bytes, " << expected.size() << " expected";
    }
}

namespace {

// The id that pipe_child wrote to file; 0 when none came within ms.
DWORD IdFrom(const std::string &file, DWORD ms = 30000)
{
    DWORD start = GetTickCount();
    do {
        HANDLE f = CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               0, nullptr);
        if (f != INVALID_HANDLE_VALUE) {
            char buf[32] = {};
            DWORD got = 0;
            ReadFile(f, buf, sizeof buf - 1, &got, nullptr);
            CloseHandle(f);
            if (got) return strtoul(buf, nullptr, 10);
        }
        Sleep(20);
    } while (GetTickCount() - start < ms);
    return 0;
}

std::string TempName(const std::string &tag)
{
    char tmp[MAX_PATH];
    GetTempPathA(MAX_PATH, tmp);
    return std::string(tmp) + "pipe_" + tag + "_" + std::to_string(GetCurrentProcessId());
}

// A process of the test's tree, ended when the test is done with it.
struct Held {
    HANDLE h = nullptr;
    explicit Held(DWORD pid)
        : h(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION, FALSE, pid))
    {
    }
    ~Held()
    {
        if (h) {
            TerminateProcess(h, 1);
            CloseHandle(h);
        }
    }
    bool EndsWithin(DWORD ms) const { return WaitForSingleObject(h, ms) == WAIT_OBJECT_0; }
};

} // namespace

TEST(TovPipe, KillTreeEndsWhatTheChildStartedAndTheReadAndTheWriterReturn)
{
    // The last process of each tree holds the output and the input for a
    // minute and never reads; the writer has more than the pipe holds.
    // "orphan" leaves it behind a parent that has ended, which the walk
    // by parent ids cannot follow: the read still returns.
    struct Case {
        bool noJobs;
        const char *mode;
        bool treeEnds;
    } cases[] = {
        {false, "grandchild", true},
        {false, "orphan", true},
        {true, "grandchild", true},
        {true, "orphan", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.noJobs ? "by parent ids, " : "job, ") + c.mode);
        const std::string marker = TempName("tree");
        DeleteFileA(marker.c_str());
        auto pipe = std::make_unique<TTovPipe>();
        pipe->TreeInJob = true;
        TTovPipe::NoJobs = c.noJobs;
        bool started = pipe->RunProcess(Child(std::string(c.mode) + " 60000 " + marker), true);
        TTovPipe::NoJobs = false;
        ASSERT_TRUE(started) << "start error " << pipe->StartError();
        EXPECT_EQ(pipe->HasJob(), !c.noJobs);
        EXPECT_TRUE(pipe->WriteInput(std::string(4 * 1024 * 1024, 'w')));
        DWORD last = IdFrom(marker);
        ASSERT_NE(last, 0u) << "no grandchild";
        Held held(last);
        ASSERT_NE(held.h, nullptr);
        // The child ends by itself once its part is done (for "orphan", once
        // the grandchild's parent has ended).
        ASSERT_EQ(WaitForSingleObject(pipe->ProcessInfo().hProcess, 30000), WAIT_OBJECT_0);

        std::atomic<DWORD> killedAt{0};
        std::thread killer([&] {
            Sleep(300);
            killedAt = GetTickCount();
            pipe->KillTree();
        });
        std::string out;
        pipe->ReadOutput(out);
        DWORD returned = GetTickCount();
        killer.join();
        EXPECT_LT(returned - killedAt, 5000u) << "the read waited for the holder of the pipe";
        EXPECT_EQ(out, "child\n");
        EXPECT_TRUE(pipe->Cut());
        if (c.treeEnds) {
            EXPECT_TRUE(held.EndsWithin(5000)) << "the grandchild still runs";
            DWORD code = 0;
            GetExitCodeProcess(held.h, &code);
            EXPECT_EQ(code, 259u);
        } else {
            EXPECT_FALSE(held.EndsWithin(0)) << "the case no longer shows a holder outside the tree";
        }
        DWORD start = GetTickCount();
        pipe.reset();
        EXPECT_LT(GetTickCount() - start, 5000u) << "freeing waited for the writer";
        DeleteFileA(marker.c_str());
    }

    // Output that had ended is no cut run.
    TTovPipe done;
    done.TreeInJob = true;
    ASSERT_TRUE(done.RunProcess(Child("exit 0"), false)) << "start error " << done.StartError();
    std::string out;
    done.ReadOutput(out);
    EXPECT_TRUE(done.KillTree());
    EXPECT_FALSE(done.Cut());
}

TEST(TovPipe, FreeingEndsTheWholeTreeOfATreeRunnerOnly)
{
    // A tree runner's grandchild ends with the runner, by its job or by
    // parent ids; a plain runner (plug-ins, DbWarden) ends its child alone.
    struct Case {
        bool tree, noJobs;
    } cases[] = {{true, false}, {true, true}, {false, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.tree ? "tree" : "plain") + (c.noJobs ? ", no jobs" : ""));
        const std::string marker = TempName("free");
        DeleteFileA(marker.c_str());
        auto pipe = std::make_unique<TTovPipe>();
        pipe->TreeInJob = c.tree;
        TTovPipe::NoJobs = c.noJobs;
        bool started = pipe->RunProcess(Child("grandchild 60000 " + marker), false);
        TTovPipe::NoJobs = false;
        ASSERT_TRUE(started) << "start error " << pipe->StartError();
        DWORD last = IdFrom(marker);
        ASSERT_NE(last, 0u) << "no grandchild";
        Held held(last);
        ASSERT_NE(held.h, nullptr);
        pipe.reset();
        EXPECT_EQ(held.EndsWithin(c.tree ? 5000 : 500), c.tree);
        DeleteFileA(marker.c_str());
    }
}

TEST(TovPipe, WithAnEndGraceAHolderOfThePipeDoesNotHoldTheReadAndTheTreeIsSeenToLive)
{
    // The grandchild keeps the output for 3 s after the child has ended: the
    // read ends within the grace, and the tree lives until the grandchild
    // ends, by its job or by parent ids.
    for (bool noJobs : {false, true}) {
        SCOPED_TRACE(noJobs ? "by parent ids" : "job");
        const std::string marker = TempName("grace");
        DeleteFileA(marker.c_str());
        TTovPipe pipe;
        pipe.TreeInJob = true;
        pipe.EndGrace = 300;
        TTovPipe::NoJobs = noJobs;
        bool started = pipe.RunProcess(Child("grandchild 3000 " + marker), false);
        TTovPipe::NoJobs = false;
        ASSERT_TRUE(started) << "start error " << pipe.StartError();
        std::string out;
        pipe.ReadOutput(out);
        EXPECT_EQ(out, "child\n");
        EXPECT_FALSE(pipe.Cut());
        DWORD last = IdFrom(marker);
        ASSERT_NE(last, 0u) << "no grandchild";
        Held held(last);
        EXPECT_FALSE(held.EndsWithin(0)) << "the read waited for the holder of the pipe";
        EXPECT_TRUE(pipe.TreeAlive());
        pipe.ClosePipesOnly();
        EXPECT_TRUE(held.EndsWithin(30000));
        EXPECT_FALSE(pipe.TreeAlive());
        DeleteFileA(marker.c_str());
    }
}

TEST(TovPipe, AnAbandonedRunEndsItsTreeAlsoWhileOutputFlows)
{
    // Asked every WatchMs, whether the child writes or waits.
    for (const char *mode : {"forever", "flood"}) {
        SCOPED_TRACE(mode);
        TTovPipe pipe;
        pipe.TreeInJob = true;
        std::atomic<int> asked{0};
        pipe.Abandoned = [&] { return ++asked >= 3; };
        ASSERT_TRUE(pipe.RunProcess(Child(mode), false)) << "start error " << pipe.StartError();
        struct Drop : TOutputSink {
            bool Take(const char *, size_t) override { return true; }
        } drop;
        pipe.ReadOutput(drop);
        EXPECT_TRUE(pipe.Cut());
        EXPECT_EQ(asked, 3);
        EXPECT_EQ(WaitForSingleObject(pipe.ProcessInfo().hProcess, 5000), WAIT_OBJECT_0);
    }
}
