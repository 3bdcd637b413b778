// The web server program end to end: build\dist\TovWebServer.exe copied to a
// folder of its own, started as a windowed process with a state file that
// gives it a free port, driven through its window and asked over HTTP.
#include "support/RealServer.h"

#include <future>

namespace {

using real::RealServer;

std::string BoxTexts(const std::vector<mw::Box> &boxes)
{
    std::string s;
    for (const mw::Box &b : boxes)
        s += "[" + b.Caption + ": " + b.Text + "]";
    return s;
}

TEST(RealServer, AutoStartFromTheStateFileServesAPageAndACgiAnswer)
{
    RealServer srv;
    ASSERT_TRUE(srv.Copied);
    srv.File("wwwroot\\real.html", "<html>the real program</html>");
    srv.File("wwwroot\\docs\\index.html", "docs");
    srv.File("wwwroot\\docs\\docs.css", "body{}");
    ASSERT_TRUE(srv.CopyIn(FixtureExe("cgi_env"), "cgi\\cgi_env.exe"));
    int port = mw::FreePort();
    srv.WriteState(port, true);
    ASSERT_TRUE(srv.Start());
    EXPECT_EQ(real::TextOf(srv.PortField()), std::to_string(port));
    // Started by the auto-start box alone.
    ASSERT_TRUE(RealServer::WaitForPort(port)) << BoxTexts(srv.Boxes());

    testhttp::Reply page = testhttp::Request(port, "GET", "/real.html");
    EXPECT_EQ(page.Status, 200) << page.Raw;
    EXPECT_EQ(page.Body, "<html>the real program</html>");
    // What a browser needs of a page: its folder's "/", its style sheet's type, HEAD.
    testhttp::Reply folder = testhttp::Request(port, "GET", "/docs?x=1");
    EXPECT_EQ(folder.Status, 302) << folder.Raw;
    EXPECT_EQ(folder.Header("Location"), "/docs/?x=1");
    EXPECT_EQ(testhttp::Request(port, "GET", "/docs/docs.css").Header("Content-Type"), "text/css");
    testhttp::Reply head = testhttp::Request(port, "HEAD", "/real.html");
    EXPECT_EQ(head.Header("Content-Length"), "29") << head.Raw;
    EXPECT_EQ(head.Body, "");

    testhttp::Reply cgi = testhttp::Request(port, "GET", "/cgi/cgi_env.exe?a=1");
    EXPECT_EQ(cgi.Status, 200) << cgi.Raw;
    EXPECT_EQ(cgi.Header("Content-Type"), "text/plain");
    EXPECT_EQ(ReportLine(cgi.Body, "ENV:QUERY_STRING"), "a=1") << cgi.Body;
    EXPECT_EQ(ReportLine(cgi.Body, "ENV:REQUEST_METHOD"), "GET");
    // The start-up variables the window wrote before it listened.
    EXPECT_EQ(ReportLine(cgi.Body, "ENV:SERVER_PORT"), std::to_string(port));
    EXPECT_EQ(ReportLine(cgi.Body, "ENV:SERVER_SOFTWARE"), "TovWebServer/1.3");
    EXPECT_TRUE(real::SameFolder(ReportLine(cgi.Body, "ENV:DOCUMENT_ROOT"), srv.Path("wwwroot")))
        << ReportLine(cgi.Body, "ENV:DOCUMENT_ROOT");

    EXPECT_TRUE(srv.Close());
    EXPECT_EQ(testhttp::Connect(port), INVALID_SOCKET);
    EXPECT_TRUE(srv.Boxes().empty()) << BoxTexts(srv.Boxes());
}

TEST(RealServer, SettingsChangedInItsWindowOutliveACloseAndARestart)
{
    RealServer srv;
    ASSERT_TRUE(srv.Copied);
    srv.File("wwwroot\\real.html", "<html>first default</html>");
    int first = mw::FreePort();
    srv.WriteState(first, false);
    ASSERT_TRUE(srv.Start());
    // The auto-start box is clear: the window is up and nothing listens.
    EXPECT_EQ(testhttp::Connect(first), INVALID_SOCKET);

    // Another port, auto-start ticked, and real.html first among the
    // default documents, all typed into the program's own controls.
    int second = mw::FreePort();
    ASSERT_TRUE(RealServer::SetText(srv.PortField(), std::to_string(second)));
    HWND autoStart = srv.Button("自动启动");
    ASSERT_NE(autoStart, nullptr);
    EXPECT_EQ(SendMessageA(autoStart, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    ASSERT_TRUE(RealServer::Click(autoStart));
    EXPECT_EQ(SendMessageA(autoStart, BM_GETCHECK, 0, 0), BST_CHECKED);
    ASSERT_TRUE(RealServer::TypeAtStart(srv.DefaultFileList(), "real.html\r"));
    ASSERT_TRUE(RealServer::Click(srv.Button("启动")));
    ASSERT_TRUE(RealServer::WaitForPort(second)) << BoxTexts(srv.Boxes());
    // The change already reached the requests.
    EXPECT_EQ(testhttp::Request(second, "GET", "/").Body, "<html>first default</html>");
    ASSERT_TRUE(srv.Close());
    EXPECT_EQ(testhttp::Connect(second), INVALID_SOCKET);

    mw::SavedState saved = mw::LoadStateFile(srv.StateFile());
    EXPECT_TRUE(saved.Loaded);
    EXPECT_TRUE(saved.SameLines);
    EXPECT_EQ(saved.Port, std::to_string(second));
    EXPECT_TRUE(saved.AutoStart);
    EXPECT_EQ(saved.DefaultFiles,
              (std::vector<std::string>{"real.html", "index.php", "index.asp", "index.html", "index.htm"}));

    // The next run comes up with all of it and starts by itself.
    ASSERT_TRUE(srv.Start());
    ASSERT_TRUE(RealServer::WaitForPort(second)) << BoxTexts(srv.Boxes());
    EXPECT_EQ(real::TextOf(srv.PortField()), std::to_string(second));
    EXPECT_EQ(SendMessageA(srv.Button("自动启动"), BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(real::TextOf(srv.DefaultFileList()).compare(0, 11, "real.html\r\n"), 0)
        << real::TextOf(srv.DefaultFileList());
    EXPECT_EQ(testhttp::Request(second, "GET", "/").Body, "<html>first default</html>");
    EXPECT_TRUE(srv.Close());
    EXPECT_TRUE(srv.Boxes().empty()) << BoxTexts(srv.Boxes());
}

TEST(RealServer, ARequestInFlightKeepsItsSnapshotWhileAChangeIsPublished)
{
    RealServer srv;
    ASSERT_TRUE(srv.Copied);
    srv.File("wwwroot\\real.html", "<html>after the change</html>");
    ASSERT_TRUE(srv.CopyIn(FixtureExe("cgi_wait"), "cgi\\cgi_wait.exe"));
    int port = mw::FreePort();
    srv.WriteState(port, true);
    ASSERT_TRUE(srv.Start());
    ASSERT_TRUE(RealServer::WaitForPort(port)) << BoxTexts(srv.Boxes());
    testhttp::Reply before = testhttp::Request(port, "GET", "/");
    ASSERT_EQ(before.Status, 200);
    ASSERT_NE(before.Body, "<html>after the change</html>");

    // A request whose CGI program waits until it is released.
    std::future<testhttp::Reply> inFlight = std::async(std::launch::async, [port] {
        return testhttp::Request(port, "GET", "/cgi/cgi_wait.exe?held");
    });
    struct Release {
        const RealServer &Srv;
        ~Release() { Srv.File("cgi\\held.release", ""); }  // also when the test stops early
    } release{srv};
    ASSERT_TRUE(WaitFor([&] { return HostFileExists(srv.Path("cgi\\held.started")); }, 60000));

    // The change is published while that request runs: the window takes it
    // at once, and a new request is answered with it at once.
    ASSERT_TRUE(RealServer::TypeAtStart(srv.DefaultFileList(), "real.html\r"));
    testhttp::Reply after = testhttp::Request(port, "GET", "/");
    EXPECT_EQ(after.Body, "<html>after the change</html>");
    EXPECT_EQ(inFlight.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the held request ended before it was released";

    // Released, the held request ends with its own answer.
    srv.File("cgi\\held.release", "");
    ASSERT_EQ(inFlight.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    testhttp::Reply held = inFlight.get();
    EXPECT_EQ(held.Status, 200) << held.Raw;
    EXPECT_EQ(held.Body, "released held");
    EXPECT_TRUE(srv.Close());
    EXPECT_TRUE(srv.Boxes().empty()) << BoxTexts(srv.Boxes());
}

}  // namespace
