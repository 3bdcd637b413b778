// How CGI runs share the server: their part of the handler threads, clients
// that leave, output larger than memory should hold, and processes that
// scripts leave behind. Real sockets, fixture programs as scripts.
#include "webserver/http_server_fixture.h"
#include "support/TestPaths.h"
#include "support/TestText.h"

#include <psapi.h>

#include <thread>

#include "tests/webserver/cgi_tree_support.h"

namespace {

using testhttp::Reply;

class CgiRuns : public ServerFixture {
protected:
    void SetUp() override
    {
        ServerFixture::SetUp();
        frm->WriteStartupCgiVariables();
        auto snap = std::make_shared<TSettingsSnapshot>(TSettingsSnapshot::Defaults());
        snap->ScriptExts.push_back({".hang", FixtureExe("cgi_hang") + " %s"});
        SwapSettingsSnapshot(snap);
    }
    void TearDown() override
    {
        for (SOCKET s : FSockets)
            closesocket(s);
        SwapSettingsSnapshot(std::make_shared<TSettingsSnapshot>(TSettingsSnapshot::Defaults()));
        ServerFixture::TearDown();
    }

    // The server again, with this many handler threads from the start.
    void Restart(size_t threads)
    {
        frm->idhtpsrvr1.SetActive(false);
        frm->idhtpsrvr1.MinThreads = frm->idhtpsrvr1.MaxThreads = threads;
        frm->idhtpsrvr1.Bindings[0].Port = 0;
        frm->idhtpsrvr1.SetActive(true);
        port = frm->idhtpsrvr1.Bindings[0].Port;
        frm->WriteStartupCgiVariables();
    }

    void CopyFixture(const std::string &name, const std::string &rel)
    {
        tree.Dir(rel.substr(0, rel.rfind('\\')));
        ASSERT_TRUE(CopyFileA(FixtureExe(name).c_str(), tree.Path(rel).c_str(), FALSE)) << rel;
    }

    // A connection that has sent its GET and is left open; closed at the end.
    SOCKET Open(const std::string &target, int receiveBuffer = 0)
    {
        testhttp::InitWinsock();
        SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (receiveBuffer)
            setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char *>(&receiveBuffer),
                       sizeof receiveBuffer);
        EXPECT_TRUE(testhttp::ConnectTo(s, port)) << target;
        EXPECT_TRUE(testhttp::SendAll(s, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        FSockets.push_back(s);
        return s;
    }
    void Leave(SOCKET s)
    {
        for (auto it = FSockets.begin(); it != FSockets.end(); ++it)
            if (*it == s) {
                FSockets.erase(it);
                break;
            }
        closesocket(s);
    }

    // The id a fixture wrote to rel; 0 when none came.
    DWORD IdIn(const std::string &rel) { return tree::IdFrom(tree.Path(rel)); }

    std::vector<SOCKET> FSockets;
};

// The server's answer to a script that got no place: 503 with the fixed headers.
void Expect503(const Reply &r, const std::string &what)
{
    EXPECT_EQ(r.StatusLine, "HTTP/1.1 503 Service Unavailable") << what << "\n" << r.Raw;
    EXPECT_EQ(r.Header("Cache-control"), "no-cache") << what;
    EXPECT_EQ(r.Header("Pragma"), "no-cache") << what;
    EXPECT_EQ(r.Header("Server"), "tovwebserver/6.0") << what;
}

TEST_F(CgiRuns, HungScriptsTakeHalfTheThreadsQueueBehindAndEndWhenTheirClientsLeave)
{
    // 8 threads: 4 scripts run, 2 wait, the others get 503 at once.
    Restart(8);
    frm->FCgiRunners.QueueWait = 15000;
    for (int i = 0; i < 8; i++)
        tree.File("wwwroot\\h" + std::to_string(i) + ".hang", "script");
    std::string download;
    for (int i = 0; download.size() < 4 * 1024 * 1024; i++)
        download += static_cast<char>(i * 31 >> 4);
    tree.File("wwwroot\\d.bin", download);

    std::vector<SOCKET> s;
    std::vector<std::unique_ptr<tree::Held>> running;
    for (int i = 0; i < 4; i++) {
        s.push_back(Open("/h" + std::to_string(i) + ".hang"));
        std::string pid = "wwwroot\\h" + std::to_string(i) + ".hang.pid";
        running.emplace_back(new tree::Held(pid, IdIn(pid)));
        ASSERT_TRUE(running.back()->Opened()) << pid << "\n" << frm->FCgiRunners.Report();
    }
    for (size_t i = 4; i < 6; i++) {
        s.push_back(Open("/h" + std::to_string(i) + ".hang"));
        ASSERT_TRUE(WaitFor([&] { return frm->FCgiRunners.Waiting() == i - 3; }, 20000))
            << "h" << i << " does not wait for a place\n" << frm->FCgiRunners.Report();
    }
    for (int i = 6; i < 8; i++) {
        SOCKET late = Open("/h" + std::to_string(i) + ".hang");
        Expect503(testhttp::ParseReply(testhttp::ReadAll(late)), "h" + std::to_string(i));
    }
    EXPECT_EQ(GetFileAttributesA(tree.Path("wwwroot\\h4.hang.pid").c_str()), INVALID_FILE_ATTRIBUTES);

    // Static answers and the pieces of downloads go on beside the scripts.
    for (int round = 0; round < 3; round++) {
        Reply page = Get("/index.html");
        EXPECT_EQ(page.Status, 200) << page.Raw;
        EXPECT_EQ(page.Body, "<html>home</html>");
        Reply file = Get("/d.bin");
        EXPECT_EQ(file.Status, 200);
        EXPECT_TRUE(file.Body == download) << file.Body.size() << " bytes of " << download.size();
    }

    // A client leaves: its script's tree ends, and the first that waits runs.
    Leave(s[0]);
    EXPECT_TRUE(running[0]->EndsWithin(20000)) << "the script of a client that left still runs";
    running.emplace_back(new tree::Held("h4", IdIn("wwwroot\\h4.hang.pid")));
    EXPECT_TRUE(running.back()->Opened()) << "the first waiting script did not start";
    // The other waits out its time.
    Expect503(testhttp::ParseReply(testhttp::ReadAll(s[5])), "h5");
    EXPECT_EQ(GetFileAttributesA(tree.Path("wwwroot\\h5.hang.pid").c_str()), INVALID_FILE_ATTRIBUTES);

    // Clients that are still there keep their scripts; those that leave end them.
    EXPECT_FALSE(running[1]->EndsWithin(1500));
    for (int i = 1; i < 5; i++)
        Leave(s[i]);
    for (size_t i = 1; i < running.size(); i++)
        EXPECT_TRUE(running[i]->EndsWithin(20000)) << running[i]->Name << " still runs";
}

TEST_F(CgiRuns, ProcessesAScriptLeavesBehindOutliveItsAnswerUntilTheyEndOrTheStop)
{
    CopyFixture("cgi_tree", "cgi\\tree.exe");
    // A detached worker finishes its work after its request has been answered.
    Reply bg = Get("/cgi/tree.exe?bg-w");
    EXPECT_EQ(bg.Status, 200) << bg.Raw;
    EXPECT_EQ(bg.Body, "started");
    tree::Held worker("worker", IdIn("cgi\\w.grand"));
    ASSERT_TRUE(worker.Opened());
    EXPECT_TRUE(WaitFor([&] { return GetFileAttributesA(tree.Path("cgi\\w.done").c_str()) !=
                                     INVALID_FILE_ATTRIBUTES; },
                        30000))
        << "the background work was ended with its request";
    EXPECT_TRUE(worker.EndsWithin(10000));
    EXPECT_EQ(worker.ExitCode(), 0u);
    EXPECT_TRUE(WaitFor([&] { return frm->FCgiRunners.LeftBehind() == 0; }, 10000))
        << frm->FCgiRunners.Report();

    // A grandchild that keeps the output pipe does not hold the answer; it
    // stays behind, as does a worker of a minute, until the stop.
    Reply out = Get("/cgi/tree.exe?out-g");
    EXPECT_EQ(out.Status, 200) << out.Raw;
    EXPECT_EQ(out.Body, "PART1-");
    tree::Held holder("holder", IdIn("cgi\\g.grand"));
    Reply wait = Get("/cgi/tree.exe?bgwait-v");
    EXPECT_EQ(wait.Body, "started") << wait.Raw;
    tree::Held longWorker("long worker", IdIn("cgi\\v.grand"));
    for (const tree::Held *p : {&holder, &longWorker}) {
        ASSERT_TRUE(p->Opened()) << p->Name;
        EXPECT_FALSE(p->EndsWithin(0)) << p->Name << " ended with its request";
    }
    EXPECT_EQ(frm->FCgiRunners.LeftBehind(), 2u) << frm->FCgiRunners.Report();
    frm->StopServer();
    for (const tree::Held *p : {&holder, &longWorker}) {
        EXPECT_TRUE(p->EndsWithin(10000)) << p->Name << " outlived the stop";
        EXPECT_EQ(p->ExitCode(), 259u) << p->Name;
    }
    EXPECT_EQ(frm->FCgiRunners.LeftBehind(), 0u);
    EXPECT_EQ(GetFileAttributesA(tree.Path("cgi\\v.done").c_str()), INVALID_FILE_ATTRIBUTES);
}

// What cgi_big writes behind its head: a to z from the start of each 64 KiB.
std::string BigBody(size_t size)
{
    std::string body(size, 0);
    for (size_t i = 0; i < size; i++)
        body[i] = static_cast<char>('a' + (i % 65536) % 26);
    return body;
}

SIZE_T WorkingSet()
{
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return counters.WorkingSetSize;
}

TEST_F(CgiRuns, LargeOutputGoesThroughATemporaryFileWithinItsBudget)
{
    CopyFixture("cgi_big", "wwwroot\\big.exe");
    const size_t head = 28, MiB = 1024 * 1024;
    // Whole and in order: all in memory, one byte beyond it, and 10 MiB.
    for (size_t size : {MiB - head, MiB - head + 1, 10 * MiB}) {
        Reply r = Get("/big.exe?" + std::to_string(size));
        EXPECT_EQ(r.Status, 200) << size;
        EXPECT_EQ(r.Header("Content-Length"), std::to_string(size));
        EXPECT_TRUE(r.Body == BigBody(size)) << size << ": " << r.Body.size() << " bytes";
    }

    // Clients that do not read 10 MiB answers: the server's memory stays flat.
    const int clients = 8;
    const size_t size = 10 * MiB + 1;
    const std::string done = std::to_string(size + head) + " bytes of output";
    SIZE_T before = WorkingSet();
    for (int i = 0; i < clients; i++)
        Open("/big.exe?" + std::to_string(size), 4096);
    auto ended = [&] {
        std::string report = frm->FCgiRunners.Report();
        int n = 0;
        for (size_t at = report.find(done); at != std::string::npos; at = report.find(done, at + 1))
            n++;
        return n == clients;
    };
    ASSERT_TRUE(WaitFor(ended, 120000)) << frm->FCgiRunners.Report();
    SIZE_T after = WorkingSet();
    EXPECT_LT(after, before + 3 * MiB * clients)
        << "from " << before / MiB << " MiB to " << after / MiB << " MiB";
    for (SOCKET s : std::vector<SOCKET>(FSockets))
        Leave(s);

    // Output beyond the temporary-file budget: 503, and the tree ends.
    frm->idhtpsrvr1.MaxFileBodies = 4 * MiB;
    Expect503(Get("/big.exe?" + std::to_string(size)), "beyond the budget");
    frm->idhtpsrvr1.MaxFileBodies = 1LL << 30;
    Reply r = Get("/big.exe?" + std::to_string(size));
    EXPECT_EQ(r.Status, 200);
    EXPECT_EQ(r.Body.size(), size) << "the budget was not given back";
}

}  // namespace
