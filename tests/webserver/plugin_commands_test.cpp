// Host command lines of a plug-in's output and what they do to the settings windows.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/Forms.h"
#include "webserver/SettingsSnapshot.h"
#include "webserver/fmDefaultFile.h"
#include "webserver/fmExtend.h"
#include "webserver/fmVirtualPath.h"
#include "webserver/fmmain.h"

using namespace ui;

// Every exchange of the current snapshot is counted: the test program is
// linked with --wrap for SwapSettingsSnapshot, so the library's calls of it
// come here first.
std::atomic<int> Publications{0};
// The asm label binds this declaration to the linker's __real_ symbol for the mangled function
// name, so calling it reaches the library's own SwapSettingsSnapshot and not the wrapper below.
void RealSwapSettingsSnapshot(PSettingsSnapshot snap) __asm__("__real__Z20SwapSettingsSnapshotSt10shared_ptrIK17TSettingsSnapshotE");
// Giving this function the __wrap_ symbol is what routes the library's calls here; its parameter
// type must match the wrapped function, or the mangled names differ and the link fails.
void CountedSwapSettingsSnapshot(PSettingsSnapshot snap) __asm__("__wrap__Z20SwapSettingsSnapshotSt10shared_ptrIK17TSettingsSnapshotE");
void CountedSwapSettingsSnapshot(PSettingsSnapshot snap)
{
    // The count rises before the forward. The snapshot is moved on, so the wrapper keeps no
    // reference to it.
    ++Publications;
    RealSwapSettingsSnapshot(std::move(snap));
}

namespace {

using Rows = std::vector<std::string>;

// Row 0 is skipped as the header. Each later row becomes one string with its cells joined by "|",
// e.g. "cgi", "cgi", "" gives "cgi|cgi|". A blank two-column row gives "|", which the blank-row
// case expects.
Rows GridRows(TTovStringGrid *g)
{
    Rows v;
    for (int r = 1; r < g->RowCount(); ++r) {
        std::string s = g->Cells(0, r);
        for (int c = 1; c < g->ColCount(); ++c) s += "|" + g->Cells(c, r);
        v.push_back(s);
    }
    return v;
}

// The same "|" layout as GridRows, so one expected list checks both the window and the published
// snapshot.
Rows SnapVPaths(const TSettingsSnapshot &s)
{
    Rows v;
    for (const auto &r : s.VirtualPaths) v.push_back(r.VPath + "|" + r.Folder + "|" + r.Hosts);
    return v;
}

Rows SnapExts(const TSettingsSnapshot &s)
{
    Rows v;
    for (const auto &r : s.ScriptExts) v.push_back(r.Ext + "|" + r.Command);
    return v;
}

// base is taken by value, so the constants VP, EX and DF passed in stay unchanged; the result is
// base followed by more.
Rows Plus(Rows base, const Rows &more)
{
    base.insert(base.end(), more.begin(), more.end());
    return base;
}

// The cases assume that freshly created forms hold exactly these rows, in this order; every
// expectation is built on them.
const Rows VP = {"/|wwwroot|", "cgi|cgi|"};
const Rows EX = {".php|ext/php5.3.28/php-cgi.exe", ".asp|ext/asp/AHTML.exe", ".asa|ext/asp/AHTML.exe"};
const Rows DF = {"index.php", "index.asp", "index.html", "index.htm"};

// The row goes after the current last row, default rows included, as a later entry by the user
// would.
void AddRow(TTovStringGrid *g, const Rows &cells)
{
    int r = g->RowCount();
    g->SetRowCount(r + 1);
    g->SetRowCells(r, cells);
}

// setup runs on fresh forms before the output is fed, and a null setup does nothing. vpaths, exts
// and deffiles are the expected contents of both the windows and the snapshot.
struct Case {
    const char *name;
    std::function<void()> setup;
    std::string output;
    Rows vpaths, exts, deffiles;
};

class PluginCommandsTest : public ::testing::Test {
protected:
    // The forms go into the globals frmVPath, frmDftFile and frmExtend, which the command handlers
    // work on. Publishing afterwards makes the snapshot match these fresh forms, so every case
    // starts from the same state.
    void SetUp() override
    {
        frmVPath = new TfrmVPath(Application);
        frmDftFile = new TfrmDftFile(Application);
        frmExtend = new TfrmExtend(Application);
        PublishSettingsSnapshot();
    }
    // The snapshot is reset to the defaults after the forms are deleted, so no rows from a case
    // reach later tests in this program.
    void TearDown() override
    {
        delete frmExtend;
        delete frmDftFile;
        delete frmVPath;
        SwapSettingsSnapshot(std::make_shared<const TSettingsSnapshot>(TSettingsSnapshot::Defaults()));
    }
};

}  // namespace

TEST_F(PluginCommandsTest, LinesChangeTheTablesAsTheirVerbsSay)
{
    auto vgrid = [] { return frmVPath->tovgrid1; };
    auto egrid = [] { return frmExtend->tovgrid1; };
    const std::vector<Case> cases = {
        {"plug-in's own line appends a row", nullptr, "addVPath,phpadmin,plugin/phpmyadmin\r\n",
         Plus(VP, {"phpadmin|plugin/phpmyadmin|"}), EX, DF},
        {"the same line again keeps host names entered meanwhile",
         [&] { AddRow(vgrid(), {"phpadmin", "elsewhere", "a.com"}); },
         "addVPath,phpadmin,plugin/phpmyadmin\r\n", Plus(VP, {"phpadmin|plugin/phpmyadmin|a.com"}), EX, DF},
        {"host names given, fields after them ignored", nullptr,
         "AddVPath,Docs,D:\\Site\\Docs,WWW.Example.com;b.org,extra",
         Plus(VP, {"docs|d:\\site\\docs|www.example.com;b.org"}), EX, DF},
        {"host names given replace those of the row", [&] { AddRow(vgrid(), {"docs", "old", "x.com"}); },
         "addvpath,docs,new,y.com", Plus(VP, {"docs|new|y.com"}), EX, DF},
        {"comma at the end: an existing row keeps its host names",
         [&] { AddRow(vgrid(), {"docs", "old", "x.com"}); }, "addvpath,docs,d:\\site\\docs,",
         Plus(VP, {"docs|d:\\site\\docs|x.com"}), EX, DF},
        {"comma at the end: a new row has no host names", nullptr, "addvpath,docs,d:\\site\\docs,",
         Plus(VP, {"docs|d:\\site\\docs|"}), EX, DF},
        {"the root row changes in place", nullptr, "addvpath,/,site", {"/|site|", "cgi|cgi|"}, EX, DF},
        {"upper-case line changes the .php template", nullptr, "ADDEXT,.PHP,C:\\PHP\\PHP-CGI.EXE", VP,
         {".php|c:\\php\\php-cgi.exe", ".asp|ext/asp/AHTML.exe", ".asa|ext/asp/AHTML.exe"}, DF},
        {"a default file is added once", nullptr, "addDefFile,Default.htm\r\nADDDEFFILE,DEFAULT.HTM\r\n",
         VP, EX, Plus(DF, {"default.htm"})},
        {"a default file already listed adds nothing", nullptr, "adddeffile,index.html", VP, EX, DF},
        {"a listed name with a capital is another name",
         [] { frmDftFile->mmo1->Lines().SetText("index.php\r\nindex.asp\r\nIndex.html\r\nindex.htm\r\n"); },
         "adddeffile,index.html", VP, EX, {"index.php", "index.asp", "Index.html", "index.htm", "index.html"}},
        {"too few fields and unknown verbs change nothing; later lines still run", nullptr,
         "addvpath,docs\r\naddext,.py\r\nadddeffile\r\nadddeffile,\r\n,\r\nremovevpath,/,x\r\n"
         "addvpath\r\nbogus\r\naddext,.rb,ruby.exe\r\n",
         VP, Plus(EX, {".rb|ruby.exe"}), DF},
        {"one comma in front is dropped", nullptr, ",addext,.py,x", VP, Plus(EX, {".py|x"}), DF},
        {"blanks inside fields stay", nullptr, "addext,.pl, perl.exe\r\naddext, .rb ,y",
         VP, Plus(EX, {".pl| perl.exe", " .rb |y"}), DF},
        {"a line is trimmed before it is cut", nullptr, "  \taddext,.py,x \t ", VP, Plus(EX, {".py|x"}), DF},
        {"the same key twice: appended, then changed", nullptr, "addext,.py,a\r\naddext,.py,b",
         VP, Plus(EX, {".py|b"}), DF},
        {"a template is cut at its first comma", nullptr, "addext,.py,python.exe,-u",
         VP, Plus(EX, {".py|python.exe"}), DF},
        {"a key with a capital is never found", [&] { AddRow(vgrid(), {"Docs", "x", "h"}); },
         "addvpath,docs,y", Plus(VP, {"Docs|x|h", "docs|y|"}), EX, DF},
        {"new rows come after blank rows at the end", [&] { egrid()->SetRowCount(egrid()->RowCount() + 1); },
         "addext,.py,x", VP, Plus(EX, {"|", ".py|x"}), DF},
        {"only line ends and blanks", nullptr, "\r\n\n\r \t\r\n\x01\r\n", VP, EX, DF},
        {"empty output", nullptr, "", VP, EX, DF},
        {"the text ends at its first NUL", nullptr, std::string("addext,.py,a\r\n\0addext,.rb,b\r\n", 30),
         VP, Plus(EX, {".py|a"}), DF},
        {"LF CR ends two lines; a last line without its end counts", nullptr, "addext,.py,a\n\raddext,.rb,b",
         VP, Plus(EX, {".py|a", ".rb|b"}), DF},
        {"double-byte characters keep their bytes", nullptr, "addVPath,網站,D:\\網站\\Docs,資料.COM",
         Plus(VP, {"網站|d:\\網站\\docs|資料.com"}), EX, DF},
    };

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // TearDown and then SetUp give each case new forms and a new snapshot inside one test
        // body. The first TearDown deletes the forms that the framework's own SetUp call made.
        TearDown();
        SetUp();
        if (c.setup) c.setup();
        // No sender is given; one output string may carry many lines, and each is run in order.
        Tfrmmain::ExePluginStrRead(nullptr, c.output);
        EXPECT_EQ(GridRows(frmVPath->tovgrid1), c.vpaths);
        EXPECT_EQ(GridRows(frmExtend->tovgrid1), c.exts);
        EXPECT_EQ(frmDftFile->mmo1->Lines().ToVector(), c.deffiles);
        // What the requests see afterwards is the whole batch.
        PSettingsSnapshot s = TakeSettingsSnapshot();
        // Comparing the snapshot with the same rows shows that the whole batch was published, not
        // a part of it.
        EXPECT_EQ(SnapVPaths(*s), c.vpaths);
        EXPECT_EQ(SnapExts(*s), c.exts);
        EXPECT_EQ(s->DefaultFiles, c.deffiles);
    }
}

TEST_F(PluginCommandsTest, ABatchIsPublishedOnceAfterItsLastLine)
{
    int changes = 0;
    // Every change event would be counted. The expected count is zero, so the batch must fill the
    // grids and the memo without firing their OnChange handlers.
    frmVPath->tovgrid1->OnChange = [&](TObject *) { ++changes; };
    frmExtend->tovgrid1->OnChange = [&](TObject *) { ++changes; };
    frmDftFile->mmo1->OnChange = [&](TObject *) { ++changes; };
    // The windows shown, as when the user has them open.
    frmVPath->Show();
    frmDftFile->Show();
    frmExtend->Show();

    // Three outputs: three real lines, blank lines only, and empty. Even the last two must publish
    // exactly one snapshot each.
    for (const std::string &output : {std::string("addvpath,docs,d:\\docs\r\naddDefFile,home.htm\r\naddext,.py,py.exe\r\n"),
                                     std::string("\r\n  \r\n"), std::string()}) {
        SCOPED_TRACE(output);
        PSettingsSnapshot before = TakeSettingsSnapshot();
        int published = Publications;
        Tfrmmain::ExePluginStrRead(nullptr, output);
        PSettingsSnapshot after = TakeSettingsSnapshot();
        // shared_ptr comparison checks identity, not content, so a batch that changes nothing must
        // still install a new snapshot object.
        EXPECT_NE(after, before);
        EXPECT_EQ(Publications - published, 1);
        EXPECT_EQ(changes, 0);
    }
    // Only the first output added rows, so the end state holds one new row per table.
    PSettingsSnapshot s = TakeSettingsSnapshot();
    EXPECT_EQ(SnapVPaths(*s), Plus(VP, {"docs|d:\\docs|"}));
    EXPECT_EQ(s->DefaultFiles, Plus(DF, {"home.htm"}));
    EXPECT_EQ(SnapExts(*s), Plus(EX, {".py|py.exe"}));
    // The memo shown on screen holds the new line.
    char text[256] = {};
    // The text is read from the native control, which shows that the control on screen was updated
    // and not only the stored lines.
    GetWindowTextA(frmDftFile->mmo1->Handle(), text, sizeof text);
    EXPECT_EQ(std::string(text), "index.php\r\nindex.asp\r\nindex.html\r\nindex.htm\r\nhome.htm\r\n");
}

TEST_F(PluginCommandsTest, OneLineAtATime)
{
    // Each call takes one line. The second line is trimmed and its verb matched in any case, so it
    // changes the existing .py row to "b". The empty line and the lone comma change nothing.
    Tfrmmain::ExecPluginCommand("addext,.py,a");
    Tfrmmain::ExecPluginCommand("  ADDEXT,.PY,B  ");
    Tfrmmain::ExecPluginCommand("");
    Tfrmmain::ExecPluginCommand(",");
    EXPECT_EQ(GridRows(frmExtend->tovgrid1), Plus(EX, {".py|b"}));
}
