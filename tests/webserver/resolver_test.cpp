// ResolvePath and FindDefaultFile against a real folder tree; the program
// folder is the tree's root (through the AppPath seam).
#include "http/http_client_helpers.h"

#include <gtest/gtest.h>

#include "core/TvMath.h"
#include "webserver/fmmain.h"

namespace {

class Resolver : public ::testing::Test {
protected:
    void SetUp() override
    {
        tree.File("wwwroot\\index.html");
        tree.File("wwwroot\\docs\\index.html");
        tree.File("cgi\\index.php");
        tree.File("cgi\\test.php");
        tree.File("wwwroot\\x.y\\sub\\p.php");
        tree.Dir("wwwroot\\empty");
        tree.Dir("cgi\\sub");
        tree.File("secret.txt");
        SetAppModuleFileNameOverride(tree.Path("server.exe"));
        frm.reset(new Tfrmmain);
    }
    void TearDown() override
    {
        frm.reset();
        SetAppModuleFileNameOverride("");
    }

    std::string Resolve(const std::string &url, bool &folder,
                        const TSettingsSnapshot &snap = TSettingsSnapshot::Defaults())
    {
        folder = true;  // must be cleared on refusal
        return frm->ResolvePath(url, snap, folder);
    }

    testhttp::TempTree tree{"http_resolver"};
    std::unique_ptr<Tfrmmain> frm;
};

TEST_F(Resolver, DocRootIsProgramFolderWwwroot)
{
    EXPECT_EQ(frm->FDocRoot, tree.Root + "\\wwwroot");
}

TEST_F(Resolver, WorkedExamples)
{
    const std::string R = tree.Root + "\\";  // the program folder
    struct Case {
        const char *url;
        std::string file;
        bool folder;
    } cases[] = {
        {"/", R + "wwwroot\\index.html", false},
        {"/docs", R + "wwwroot\\docs\\index.html", true},  // a folder without its "/"
        {"/docs/", R + "wwwroot\\docs\\index.html", false},
        {"/cgi", R + "cgi\\index.php", true},
        {"/cgi/", R + "cgi\\index.php", false},
        {"/cgi/test.php", R + "cgi\\test.php", false},
        {"/CGI/Test.php", R + "cgi\\Test.php", false},
        {"/x.y/sub/p.php", R + "wwwroot/x.y/sub/p.php", false},
        {"/a/x.php/b/c.txt", R + "wwwroot/a/x.php/b/c.txt", false},
        {"/missing.html", R + "wwwroot\\missing.html", false},
        {"/empty", R + "wwwroot\\empty\\index.htm", true},
        {"/empty/", R + "wwwroot\\empty\\index.htm", false},
        {"/cgi/sub", R + "cgi\\sub\\index.htm", true},
        {"/x.y", R + "wwwroot\\x.y\\index.htm", true},
        {"/x.y/sub", R + "wwwroot\\x.y\\sub\\index.htm", true},
        {"/nofile", R + "wwwroot\\nofile\\index.htm", true},
        {"/x.php/foo", "", false},
        {"/../x.txt", "", false},
        {"/index.html.", "", false},
    };
    for (const Case &c : cases) {
        bool folder;
        EXPECT_EQ(Resolve(c.url, folder), c.file) << c.url;
        EXPECT_EQ(folder, c.folder) << c.url;
    }
}

TEST_F(Resolver, NofileRedirectsOnceThenEndsInAPathWithExtension)
{
    bool folder;
    EXPECT_EQ(Resolve("/nofile/", folder), tree.Root + "\\wwwroot\\nofile\\index.htm");
    EXPECT_FALSE(folder);
}

TEST_F(Resolver, TableVariations)
{
    const std::string R = tree.Root + "\\";
    tree.File("site\\x.html");
    tree.File("cgi\\sub\\x.php");
    bool folder;

    TSettingsSnapshot noRoot = TSettingsSnapshot::Defaults();
    noRoot.VirtualPaths.erase(noRoot.VirtualPaths.begin());
    EXPECT_EQ(Resolve("/", folder, noRoot), R + "wwwroot\\index.html");

    // A capitalised virtual name never matches: the document root serves.
    TSettingsSnapshot caps = TSettingsSnapshot::Defaults();
    caps.VirtualPaths[1].VPath = "CGI";
    EXPECT_EQ(Resolve("/cgi/test.php", folder, caps), R + "wwwroot/cgi/test.php");

    // An absolute real folder, and bound host names change nothing.
    TSettingsSnapshot abs = TSettingsSnapshot::Defaults();
    abs.VirtualPaths.push_back({"name", R + "site", "a.example;b.example"});
    EXPECT_EQ(Resolve("/name/x.html", folder, abs), R + "site\\x.html");

    // The folder part below a virtual path is lower-cased.
    EXPECT_EQ(Resolve("/cgi/Sub/x.php", folder), R + "cgi\\sub\\x.php");

    TSettingsSnapshot none = TSettingsSnapshot::Defaults();
    none.DefaultFiles.clear();
    EXPECT_EQ(Resolve("/", folder, none), "");
    EXPECT_FALSE(folder);

    TSettingsSnapshot blankLast = TSettingsSnapshot::Defaults();
    blankLast.DefaultFiles = {"nothere.html", "  "};
    EXPECT_EQ(Resolve("/docs/", folder, blankLast), "");

    TSettingsSnapshot padded = TSettingsSnapshot::Defaults();
    padded.DefaultFiles = {" index.html "};
    EXPECT_EQ(Resolve("/", folder, padded), R + "wwwroot\\index.html");
}

// 丄 is 81 41 and 誠 D5 5C in code page 936: the second bytes have the codes of
// "A" and "\\". Virtual names, splits and lower-casing take them whole.
TEST_F(Resolver, DoubleByteNamesAreTakenWhole)
{
    const std::string R = tree.Root + "\\";
    const std::string shang = "丄", cheng = "誠";
    tree.File("site\\x.html");
    // Made directly: the tree's helpers cut names at every byte 5C.
    ASSERT_TRUE(CreateDirectoryA(tree.Path(cheng).c_str(), nullptr));
    HANDLE h = CreateFileA(tree.Path(cheng + "\\index.html").c_str(), GENERIC_WRITE, 0, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    bool folder;

    TSettingsSnapshot snap = TSettingsSnapshot::Defaults();
    snap.VirtualPaths.push_back({shang, "site", ""});
    snap.VirtualPaths.push_back({cheng, cheng, ""});
    EXPECT_EQ(Resolve("/" + shang + "/x.html", folder, snap), R + "site\\x.html");
    EXPECT_EQ(Resolve("/" + shang + "/Sub/X.html", folder, snap), R + "site\\sub\\X.html");
    EXPECT_EQ(Resolve("/" + cheng + "/", folder, snap), R + cheng + "\\index.html");
    EXPECT_FALSE(folder);
    EXPECT_EQ(Resolve("/" + cheng, folder, snap), R + cheng + "\\index.html");
    EXPECT_TRUE(folder);
    // Under the document root the URL path is appended as it came.
    EXPECT_EQ(Resolve("/a/" + cheng + ".html", folder, snap), R + "wwwroot/a/" + cheng + ".html");
    EXPECT_EQ(Resolve("/" + cheng + "x/" + shang + ".txt", folder, snap),
              R + "wwwroot/" + cheng + "x/" + shang + ".txt");
}

TEST_F(Resolver, FindDefaultFileFallsBackToTheLastCandidate)
{
    std::vector<std::string> names = {"a.html", "b.htm"};
    EXPECT_EQ(frm->FindDefaultFile(tree.Path("wwwroot\\empty"), names),
              tree.Path("wwwroot\\empty\\b.htm"));
    EXPECT_EQ(frm->FindDefaultFile(tree.Path("wwwroot\\empty"), {}), "");
    EXPECT_EQ(frm->FindDefaultFile(tree.Path("wwwroot\\docs\\"), {"x", "index.html"}),
              tree.Path("wwwroot\\docs\\index.html"));
}

// Decoded request paths that try to leave the roots or to reach names that the
// file system reads differently: all refused.
TEST_F(Resolver, TraversalAttemptsAreRefused)
{
    const char *urls[] = {
        "/../secret.txt",      "/..\\secret.txt",     "/cgi/../secret.txt",
        "/cgi/..\\secret.txt", "/docs/../../secret.txt", "/a/..",
        "/index.html ",        "/index.html\t",        "/docs./index.html",
        "/docs /index.html",   "/*.html",              "/index.ht?",
        "/cgi/*",              "/..",                  "/x/../../secret.txt",
    };
    for (const char *u : urls) {
        bool folder;
        EXPECT_EQ(Resolve(u, folder), "") << u;
        EXPECT_FALSE(folder) << u;
    }
    // Control characters and NUL never reach the file system.
    std::string withNul = std::string("/index.html") + '\0' + ".txt";
    std::string withCtl = "/ind\x01" "ex.html";
    for (const std::string &u : {withNul, withCtl}) {
        bool folder;
        EXPECT_EQ(Resolve(u, folder), "");
    }
}

TEST_F(Resolver, ContainmentRefusesPathsOutsideTheRoot)
{
    // Without the row "/", a URL path without its leading "/" would run into
    // the root's own name.
    TSettingsSnapshot noRoot = TSettingsSnapshot::Defaults();
    noRoot.VirtualPaths.erase(noRoot.VirtualPaths.begin());
    tree.File("wwwrootx.html");
    bool folder;
    EXPECT_EQ(Resolve("x.html", folder, noRoot), "");
    EXPECT_EQ(Resolve("/x.html", folder, noRoot), tree.Root + "\\wwwroot/x.html");
}

}  // namespace
