// CGI children of the real, windowed program (build\dist\TovWebServer.exe run
// as a process of its own): what a console child of a GUI parent meets.
#include "support/RealServer.h"

#include <thread>

#include "tests/webserver/cgi_tree_support.h"

namespace {

void Copy(real::RealServer &server, const std::string &fixture, const std::string &rel)
{
    ASSERT_TRUE(server.CopyIn(FixtureExe(fixture), rel)) << rel;
}

// Starts the copy with auto-start on a free port and waits until it answers.
void StartServing(real::RealServer &server,
                  const std::vector<std::pair<std::string, std::string>> &extraExts = {})
{
    ASSERT_TRUE(server.Copied);
    server.WriteState(mw::FreePort(), true, extraExts);
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(real::RealServer::WaitForPort(server.Port));
}

TEST(WindowedCgi, GetAnswersAndEveryChildSharesTheServersHiddenConsole)
{
    real::RealServer server;
    Copy(server, "cgi_env", "wwwroot\\env.exe");
    Copy(server, "cgi_head", "wwwroot\\head.exe");
    StartServing(server);
    if (HasFatalFailure())
        return;
    const std::string serverPid = std::to_string(server.Pid());

    for (int i = 0; i < 3; i++) {
        // cgi_env reads its input to the end: on a GET that is end-of-file at once.
        testhttp::Reply r = server.Get("/env.exe?n=" + std::to_string(i));
        ASSERT_EQ(r.Status, 200) << r.Raw;
        EXPECT_EQ(ReportLine(r.Body, "STDIN"), "EOF") << r.Raw;
        EXPECT_EQ(ReportLine(r.Body, "ENV:QUERY_STRING"), "n=" + std::to_string(i));
        // The child is attached to the server's console, which has no window.
        std::string ids = " " + ReportLine(r.Body, "CONSOLE") + " ";
        EXPECT_NE(ids.find(" " + serverPid + " "), std::string::npos)
            << "server " << serverPid << ", console of the child:" << ids;
        EXPECT_EQ(ReportLine(r.Body, "CONSOLEWINDOW"), "0");
    }

    // Status is a plain decimal number: hex and other forms are 500.
    struct Case {
        std::string head, statusLine, body;
    } cases[] = {
        {"Status: $19\r\n\r\nx", "HTTP/1.1 500 Internal Server Error",
         "'$19' is not a valid integer value"},
        {"Status: 0x1\r\n\r\nx", "HTTP/1.1 500 Internal Server Error",
         "'0x1' is not a valid integer value"},
        {"Status: 1e2\r\n\r\nx", "HTTP/1.1 500 Internal Server Error",
         "'1e2' is not a valid integer value"},
        {"Status: - 4\r\n\r\nx", "HTTP/1.1 500 Internal Server Error",
         "'- 4' is not a valid integer value"},
        {"Status: +\r\n\r\nx", "HTTP/1.1 500 Internal Server Error",
         "'+\r\n' is not a valid integer value"},
        {"Status: 404 Not Found\r\n\r\nx", "HTTP/1.1 404 Not Found", "x"},
        {"Status: +20\r\n\r\nx", "HTTP/1.1 20 Unknown Response Code", "x"},
    };
    for (const Case &c : cases) {
        testhttp::Reply r = server.Get("/head.exe?" + Hex(c.head));
        EXPECT_EQ(r.StatusLine, c.statusLine) << c.head << "\n" << r.Raw;
        EXPECT_EQ(r.Body, c.body) << c.head;
    }
    EXPECT_TRUE(server.Close(30000));
}

std::string Listed(const std::vector<std::string> &items)
{
    std::string text;
    for (const std::string &item : items)
        text += " [" + item + "]";
    return text;
}

// The hidden console comes from a helper that the server ends as soon as it
// shares the helper's console: no helper runs beside the window, and once
// the window is closed nothing that the server started is left running.
TEST(WindowedCgi, ConsoleHelperIsEndedAndNothingOutlivesTheClose)
{
    real::RealServer server;
    Copy(server, "cgi_env", "wwwroot\\env.exe");
    StartServing(server);
    if (HasFatalFailure())
        return;
    const DWORD pid = server.Pid();
    struct Ender {
        DWORD Parent;
        ~Ender() { real::EndChildrenOf(Parent); }
    } ender{pid};
    // The console is there: a CGI child shares it.
    testhttp::Reply r = server.Get("/env.exe");
    ASSERT_EQ(r.Status, 200) << r.Raw;
    EXPECT_NE((" " + ReportLine(r.Body, "CONSOLE") + " ").find(" " + std::to_string(pid) + " "),
              std::string::npos)
        << r.Body;
    EXPECT_TRUE(WaitFor([&] { return real::ChildrenOf(pid).empty(); }, 5000))
        << "beside the window:" << Listed(real::ChildrenOf(pid));
    ASSERT_TRUE(server.Close(30000));
    EXPECT_TRUE(WaitFor([&] { return real::ChildrenOf(pid).empty(); }, 5000))
        << "after the close:" << Listed(real::ChildrenOf(pid));
}

TEST(WindowedCgi, ClosingWhileAChildHangsEndsTheChildAndSavesTheState)
{
    real::RealServer server;
    server.File("wwwroot\\x.hang", "script");
    StartServing(server, {{".hang", FixtureExe("cgi_hang") + " %s"}});
    if (HasFatalFailure())
        return;
    const std::string pidFile = server.Path("wwwroot\\x.hang.pid");

    testhttp::Reply answer;
    std::thread client([&] { answer = server.Get("/x.hang"); });
    struct Join {
        std::thread &t;
        ~Join() { t.join(); }
    } join{client};
    ASSERT_TRUE(WaitFor([&] { return HostFileExists(pidFile); }, 60000)) << "no child started";
    DWORD pid = std::stoul(mw::ReadFile(pidFile));
    HANDLE child = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION | PROCESS_TERMINATE,
                               FALSE, pid);
    ASSERT_NE(child, nullptr) << pid;
    struct Ender {
        HANDLE h;
        ~Ender()
        {
            TerminateProcess(h, 1);
            CloseHandle(h);
        }
    } ender{child};

    ASSERT_TRUE(DeleteFileA(server.StateFile().c_str()));
    DWORD start = GetTickCount();
    ASSERT_TRUE(server.Close(60000)) << "the program did not end";
    DWORD took = GetTickCount() - start;
    EXPECT_GE(took, 4500u);  // the child had its grace time
    ASSERT_EQ(WaitForSingleObject(child, 5000), WAIT_OBJECT_0) << "the child still runs";
    DWORD code = 0;
    GetExitCodeProcess(child, &code);
    EXPECT_EQ(code, 259u);
    EXPECT_TRUE(HostFileExists(server.StateFile())) << "the state file was not saved";
}

// A stop answers every script it ends: 503 with the fixed headers, for each
// of several hanging scripts, by the stop button and by the window's close.
TEST(WindowedCgi, StopAnswersEveryScriptItEnds503)
{
    const int n = 6;
    for (bool button : {true, false}) {
        const char *how = button ? "stop button" : "window's close";
        real::RealServer server;
        for (int i = 0; i < n; i++)
            server.File("wwwroot\\h" + std::to_string(i) + ".hang", "script");
        StartServing(server, {{".hang", FixtureExe("cgi_hang") + " %s"}});
        if (HasFatalFailure())
            return;
        std::vector<std::string> raw(n);
        std::vector<std::thread> clients;
        tree::Joiner join{clients};
        for (int i = 0; i < n; i++)
            clients.emplace_back([&, i] {
                raw[i] = testhttp::Exchange(server.Port, "GET /h" + std::to_string(i) +
                                                             ".hang HTTP/1.1\r\n\r\n");
            });
        std::vector<std::unique_ptr<tree::Held>> children;
        for (int i = 0; i < n; i++) {
            std::string name = "h" + std::to_string(i) + ".hang";
            children.emplace_back(new tree::Held(name, tree::IdFrom(server.Path("wwwroot\\" + name + ".pid"))));
            ASSERT_TRUE(children.back()->Opened()) << how << ": " << name << " did not start";
        }
        if (button)
            ASSERT_TRUE(real::RealServer::Click(server.Button("停止"))) << how;
        else
            ASSERT_TRUE(server.Close(30000)) << how << ": the program did not end";
        for (auto &c : clients)
            c.join();
        clients.clear();
        for (int i = 0; i < n; i++) {
            testhttp::Reply r = testhttp::ParseReply(raw[i]);
            EXPECT_EQ(r.StatusLine, "HTTP/1.1 503 Service Unavailable") << how << " " << i << ":\n" << raw[i];
            EXPECT_EQ(r.Header("Connection"), "close") << how << " " << i;
            EXPECT_EQ(r.Header("Server"), "tovwebserver/6.0") << how << " " << i;
            EXPECT_EQ(r.Header("Cache-control"), "no-cache") << how << " " << i;
            EXPECT_EQ(r.Header("Pragma"), "no-cache") << how << " " << i;
            EXPECT_TRUE(children[i]->EndsWithin(5000)) << how << " " << i << " still runs";
        }
        if (button)
            EXPECT_TRUE(server.Close(30000)) << how;
    }
}

TEST(WindowedCgi, ProgramFolderWithADotRunsProgramsAndScriptsAsAnyOther)
{
    // The same program and script, from a copy in a plain folder and from
    // copies in folders with dots; the interpreter lies inside the copy.
    for (const char *folder : {"webserver", "web.server", "site.AbCd"}) {
        SCOPED_TRACE(folder);
        real::RealServer server(folder);
        ASSERT_TRUE(server.Copied);
        CreateDirectoryA(server.Path("ext").c_str(), nullptr);
        CreateDirectoryA(server.Path("ext\\envi").c_str(), nullptr);
        Copy(server, "cgi_env", "cgi\\env.exe");
        Copy(server, "cgi_env", "ext\\envi\\cgi_env.exe");
        server.File("wwwroot\\a.tst", "script");
        StartServing(server, {{".tst", "ext/envi/cgi_env.exe %s"}});
        if (HasFatalFailure())
            return;

        testhttp::Reply program = server.Get("/cgi/env.exe?p=1");
        ASSERT_EQ(program.Status, 200) << program.Raw;
        EXPECT_EQ(ReportLine(program.Body, "ENV:QUERY_STRING"), "p=1") << program.Raw;
        EXPECT_TRUE(real::SameFolder(ReportLine(program.Body, "CWD"), server.Path("cgi")))
            << ReportLine(program.Body, "CWD");

        testhttp::Reply script = server.Get("/a.tst?s=2");
        ASSERT_EQ(script.Status, 200) << script.Raw;
        EXPECT_EQ(ReportLine(script.Body, "ARG1"), server.Path("wwwroot\\a.tst")) << script.Raw;
        EXPECT_EQ(ReportLine(script.Body, "ENV:QUERY_STRING"), "s=2");
        EXPECT_TRUE(real::SameFolder(ReportLine(script.Body, "CWD"), server.Path("ext\\envi")))
            << ReportLine(script.Body, "CWD");
        EXPECT_TRUE(server.Close(30000));
    }
}

// A request to the fixture cgi_tree of the copy, on a thread of its own.
struct TreeCase {
    const char *Method;
    const char *Name;   // the fixture's MODE-NAME
    size_t Body;        // bytes of a POST body
    bool Grandchild;    // the run starts a copy of itself
    const char *Answer; // the body of its answer; null: cut by the stop
};

std::string TreeRequest(const TreeCase &c)
{
    std::string body(c.Body, 'p');
    return std::string(c.Method) + " /cgi/tree.exe?" + c.Name + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(WindowedCgi, ClosingEndsEveryCgiTreeWithinTheGraceAndAnswersNoCutRunWithSuccess)
{
    real::RealServer server;
    Copy(server, "cgi_tree", "cgi\\tree.exe");
    StartServing(server);
    if (HasFatalFailure())
        return;
    // A grandchild that keeps the output pipe, and one that keeps standard
    // input behind a POST larger than the pipe, which nobody reads: their
    // requests are answered once the child has ended, and they are left
    // behind until the stop. A child that has written part of its answer and
    // never ends holds the stop.
    const TreeCase cases[] = {
        {"GET", "out-a", 0, true, "PART1-"},
        {"POST", "in-b", 1024 * 1024, true, ""},
        {"GET", "slow-c", 0, false, nullptr},
    };
    std::vector<std::string> raw(3);
    std::vector<std::thread> clients;
    tree::Joiner join{clients};
    for (size_t i = 0; i < 3; i++)
        clients.emplace_back([&, i] { raw[i] = testhttp::Exchange(server.Port, TreeRequest(cases[i])); });
    std::vector<std::unique_ptr<tree::Held>> processes;
    for (const TreeCase &c : cases) {
        std::string name = std::string(c.Name).substr(std::string(c.Name).find('-') + 1);
        tree::Collect(server.Path("cgi\\"), name, c.Grandchild, processes);
    }
    for (const auto &p : processes)
        ASSERT_TRUE(p->Opened()) << p->Name << " did not start";
    clients[0].join();
    clients[1].join();
    for (const auto &p : processes) {
        if (p->Name.find(".grand") != std::string::npos) {
            EXPECT_FALSE(p->EndsWithin(0)) << p->Name << " ended with its request";
        }
    }

    ASSERT_TRUE(DeleteFileA(server.StateFile().c_str()));
    DWORD start = GetTickCount();
    // The grace of 5 s, a second for the handlers, and a margin.
    ASSERT_TRUE(server.Close(15000)) << "the program did not end";
    EXPECT_GE(GetTickCount() - start, 4500u);  // the children had their grace time
    for (const auto &p : processes)
        EXPECT_TRUE(p->EndsWithin(5000)) << p->Name << " still runs";
    EXPECT_TRUE(HostFileExists(server.StateFile())) << "the state file was not saved";

    clients[2].join();
    clients.clear();
    for (size_t i = 0; i < 3; i++) {
        testhttp::Reply r = testhttp::ParseReply(raw[i]);
        if (cases[i].Answer) {
            EXPECT_EQ(r.Status, 200) << cases[i].Name << ":\n" << raw[i];
            EXPECT_EQ(r.Body, cases[i].Answer) << cases[i].Name;
            continue;
        }
        // 503 without a word of the output.
        EXPECT_EQ(r.Status, 503) << cases[i].Name << ":\n" << raw[i];
        EXPECT_EQ(raw[i].find("PART1-"), std::string::npos) << cases[i].Name;
    }
}

}  // namespace
