// The harness itself: code page, exit codes and the program folder.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/TestPaths.h"
#include "support/TestText.h"

TEST(Harness, RunsUnderCodePage936)
{
    EXPECT_EQ(GetACP(), 936u);
}

TEST(Harness, NarrowLiteralsAreGbk)
{
    // "中" is D6 D0 in GBK.
    const char *s = "中";
    ASSERT_EQ(strlen(s), 2u);
    EXPECT_EQ((unsigned char)s[0], 0xD6);
    EXPECT_EQ((unsigned char)s[1], 0xD0);
}

namespace {

std::string ReadWhole(const std::string &file)
{
    HANDLE h = CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return "";
    std::string text;
    char buf[65536];
    DWORD n = 0;
    while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n)
        text.append(buf, n);
    CloseHandle(h);
    return text;
}

// The Linux processes of Wine programs whose command line holds the text
// (and whose environment holds the entry, when one is given), as
// Z:\proc\N. A Wine program's /proc/self is the wineserver's, so programs
// are found by the command line that Wine gives their process. Each comes
// with its maps, read once.
struct WineProcess {
    std::string Dir, Maps;
};
std::vector<WineProcess> WineProcessesWith(const std::string &text, const std::string &entry = "")
{
    std::vector<WineProcess> found;
    WIN32_FIND_DATAA fd;
    HANDLE find = FindFirstFileA("Z:\\proc\\*", &fd);
    if (find == INVALID_HANDLE_VALUE)
        return found;
    do {
        if (fd.cFileName[0] < '0' || fd.cFileName[0] > '9')
            continue;
        std::string dir = std::string("Z:\\proc\\") + fd.cFileName;
        std::string cmdline = ReadWhole(dir + "\\cmdline");
        for (char &c : cmdline)
            if (c == '\0')
                c = ' ';
        if (cmdline.find(text) == std::string::npos)
            continue;
        if (!entry.empty() && ('\0' + ReadWhole(dir + "\\environ")).find('\0' + entry + '\0') == std::string::npos)
            continue;
        std::string maps = ReadWhole(dir + "\\maps");
        if (maps.find("/wine64\n") != std::string::npos)
            found.push_back({dir, maps});
    } while (FindNextFileA(find, &fd));
    FindClose(find);
    return found;
}

// Empty when the heap of the Linux process starts where Wine's loader ends;
// otherwise what its maps showed.
std::string HeapAfterLoader(const WineProcess &process)
{
    const std::string &maps = process.Maps;
    unsigned long long loaderEnd = 0, heap = 0;
    size_t at = 0;
    while (at < maps.size()) {
        size_t eol = maps.find('\n', at);
        std::string line = maps.substr(at, eol == std::string::npos ? std::string::npos : eol - at);
        at = eol == std::string::npos ? maps.size() : eol + 1;
        char *dash = nullptr;
        unsigned long long from = strtoull(line.c_str(), &dash, 16);
        unsigned long long to = dash && *dash == '-' ? strtoull(dash + 1, nullptr, 16) : 0;
        if (line.size() > 7 && line.compare(line.size() - 7, 7, "/wine64") == 0 && to > loaderEnd)
            loaderEnd = to;
        if (!heap && line.size() > 6 && line.compare(line.size() - 6, 6, "[heap]") == 0)
            heap = from;
    }
    if (loaderEnd && heap == loaderEnd)
        return "";
    char text[160];
    snprintf(text, sizeof text, "%s: the loader ends at %llx, the heap starts at %llx", process.Dir.c_str(), loaderEnd,
             heap);
    return text;
}

}  // namespace

TEST(Harness, ProgramsAndTheirChildrenRunWithoutAddressRandomization)
{
    // Wine's loader sits just below the shared user data: with address
    // randomization its heap starts anywhere in the gigabyte above it, and
    // about one start in 7,000 ends at once with code 1.
    if (GetEnvironmentVariableA("TOV_RANDOM_LAYOUT", nullptr, 0))
        GTEST_SKIP() << "address randomization cannot be turned off on this machine";
    std::vector<WineProcess> own = WineProcessesWith("harness_test.exe");
    ASSERT_FALSE(own.empty()) << "no Wine process of harness_test.exe";
    for (const WineProcess &p : own)
        EXPECT_EQ(HeapAfterLoader(p), "");

    // A child of ours, found by the file it is given.
    char tmp[MAX_PATH];
    GetTempPathA(MAX_PATH, tmp);
    const std::string marker = std::string(tmp) + "harness_layout_" + std::to_string(GetCurrentProcessId());
    DeleteFileA(marker.c_str());
    std::string cmd = "\"" + FixtureExe("pipe_child") + "\" late 60000 \"" + marker + "\"";
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    ASSERT_TRUE(CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                               &pi))
        << GetLastError();
    struct Ender {
        PROCESS_INFORMATION &pi;
        ~Ender()
        {
            TerminateProcess(pi.hProcess, 1);
            CloseHandle(pi.hProcess);
            CloseHandle(pi.hThread);
        }
    } ender{pi};
    ASSERT_TRUE(WaitFor([&] { return HostFileExists(marker); }, 60000)) << "the child did not start";
    DeleteFileA(marker.c_str());
    std::vector<WineProcess> child = WineProcessesWith(marker.substr(marker.rfind('\\') + 1));
    ASSERT_EQ(child.size(), 1u) << "Wine processes of the child";
    EXPECT_EQ(HeapAfterLoader(child[0]), "") << "in the child";

    // Wine's own programs of this prefix came from the run's start, not from
    // a test: the service manager, whose children are the services, and the
    // desktop.
    char prefix[MAX_PATH] = {};
    ASSERT_TRUE(GetEnvironmentVariableA("WINEPREFIX", prefix, MAX_PATH));
    for (const char *program : {"services.exe", "explorer.exe"}) {
        std::vector<WineProcess> found = WineProcessesWith(program, std::string("WINEPREFIX=") + prefix);
        ASSERT_FALSE(found.empty()) << "no " << program << " of " << prefix;
        for (const WineProcess &p : found)
            EXPECT_EQ(HeapAfterLoader(p), "") << program;
    }
}
