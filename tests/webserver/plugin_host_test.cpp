// The plug-in host: the menu it builds from the plug-in folder and the runs of
// the programs chosen there.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "../support/TempFolder.h"
#include "core/TvMath.h"
#include "rtl/SysUtils.h"
#include "ui/Forms.h"
#include "ui/Menus.h"
#include "webserver/ExePluginSys.h"
#include "webserver/SettingsSnapshot.h"
#include "webserver/fmDefaultFile.h"
#include "webserver/fmExtend.h"
#include "webserver/fmVirtualPath.h"
#include "webserver/fmmain.h"
#include "support/TestPaths.h"

using namespace ui;

namespace {

std::string Fixture(const std::string &name)
{
    // The helper program built into the test's binary folder, named without its .exe.
    return BinFolder() + name + ".exe";
}

// A program of the system that has icons of its own.
std::string ProgramWithIcon()
{
    char buf[MAX_PATH];
    // The system folder comes back with no trailing backslash, hence the "\\" that is added.
    GetSystemDirectoryA(buf, sizeof buf);
    return std::string(buf) + "\\notepad.exe";
}

std::string Lower(std::string s)
{
    // Paths are compared lower-cased because Windows may report a folder in a different case than
    // the test wrote it.
    return LowerCase(s);
}

std::vector<std::string> GridRowsOf(ui::TStringGrid *g)
{
    std::vector<std::string> v;
    // Always takes the first three columns of each row after the header, joined by "|".
    for (int r = 1; r < g->RowCount(); ++r) v.push_back(g->Cells(0, r) + "|" + g->Cells(1, r) + "|" + g->Cells(2, r));
    return v;
}

// The value of "name=" in the fixture's report.
std::string Reported(const std::string &output, const std::string &name)
{
    // Returns the rest of the first line that starts with "name=", e.g. "cwd=C:\\x\\plugin" gives
    // "C:\\x\\plugin". "<missing>" tells a missing line apart from an empty value.
    for (const std::string &line : SplitLines(output))
        if (line.compare(0, name.size() + 1, name + "=") == 0) return line.substr(name.size() + 1);
    return "<missing>";
}

// The main window's plug-in menu on a form of the test: N8 with N9 and the separator N10.
class TPluginForm : public TForm {
public:
    // N9 and N10 are added before any plug-in items, so the host's items start at index 2. SetMenu
    // puts the bar on this window, which the native menu checks read.
    explicit TPluginForm(TComponent *owner) : TForm(owner)
    {
        mm1 = new TMainMenu(this);
        N8 = new TMenuItem(this);
        N8->SetCaption("插件");
        mm1->Items()->Add(N8);
        N9 = new TMenuItem(this);
        N9->SetCaption("插件接口");
        N8->Add(N9);
        N10 = new TMenuItem(this);
        N10->SetCaption("-");
        N8->Add(N10);
        SetMenu(mm1);
        Loaded();
    }
    TMainMenu *mm1;
    TMenuItem *N8, *N9, *N10;
};

class PluginHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char buf[MAX_PATH];
        GetCurrentDirectoryA(sizeof buf, buf);
        // The old folder is kept because the current folder is process-wide and TearDown must
        // restore it.
        FOldCwd = buf;
        // Listed from "plugin" under the current folder; icons and the working
        // folder come from "plugin" beside the program (the same folder here,
        // unless a test moves the program).
        SetCurrentDirectoryA(Root.Path().c_str());
        // The override makes the program seem to live in Root, so the plug-in folder beside it is
        // the same as the listed one.
        SetAppModuleFileNameOverride(Root.Path() + "TovWebServer.exe");
        Root.MakeFolder("plugin");
        Form = new TPluginForm(Application);
        // The window is created now, before any test sends WM_COMMAND to it or reads its native
        // menu.
        Form->Handle();
    }
    void TearDown() override
    {
        // Deleting the form also removes the menu items it owns, host items included.
        delete Form;
        SetAppModuleFileNameOverride("");
        SetCurrentDirectoryA(FOldCwd.c_str());
    }
    void Put(const TempFolder &where, const std::string &source, const std::string &name,
             const std::string &commands = "")
    {
        // The file is copied under a new name and overwrites any existing one (FALSE). The .txt
        // takes the name minus its last four characters, so names are expected to end in a
        // four-character extension such as ".exe". The echo fixture's output is seen to include
        // that text.
        std::string target = where.Path() + "plugin\\" + name;
        ASSERT_TRUE(CopyFileA(source.c_str(), target.c_str(), FALSE)) << source << " -> " << target;
        if (!commands.empty())
            where.MakeFile("plugin\\" + name.substr(0, name.size() - 4) + ".txt", commands);
    }
    // Builds the items as the main window does.
    TExePluginSys *MakeHost()
    {
        // Setdir comes before SetMenu, because writing the menu is what lists the folder and adds
        // the items. The handler records every sender and output so tests can check both the count
        // and the content.
        auto *host = new TExePluginSys(Form);
        host->Setdir("plugin");
        host->SetMenu(Form->N8);
        host->SetOnPluginStrRead([this](TObject *sender, const std::string &astr) {
            Senders.push_back(sender);
            Reads.push_back(astr);
        });
        return host;
    }
    TMenuItem *Item(const std::string &caption)
    {
        // Only direct children of N8 are searched, and the first exact caption match wins; null if
        // there is none.
        for (int i = 0; i < Form->N8->Count(); ++i)
            if (Form->N8->Items(i)->Caption() == caption) return Form->N8->Items(i);
        return nullptr;
    }
    // Chooses the item as the user does: the menu command reaches the form.
    void Choose(TMenuItem *item)
    {
        // This is the same command a click on the item sends. SendMessage returns only after the
        // form has handled it, and the tests read the output right away, so the run finishes
        // inside that handling.
        SendMessageA(Form->Handle(), WM_COMMAND, MAKEWPARAM(item->Command(), 0), 0);
    }

    TempFolder Root;
    TPluginForm *Form = nullptr;
    std::vector<TObject *> Senders;
    std::vector<std::string> Reads;

private:
    std::string FOldCwd;
};

}  // namespace

TEST_F(PluginHostTest, CreationSetsTheFolderAndTheIconExtractor)
{
    // A host with no owner still gets its defaults: folder "plugin", its own icon extractor, no
    // menu and no output.
    TExePluginSys host(nullptr);
    EXPECT_EQ(host.dir(), "plugin");
    ASSERT_NE(host.Icons, nullptr);
    EXPECT_EQ(host.Icons->Owner(), &host);
    EXPECT_EQ(host.Menu(), nullptr);
    EXPECT_EQ(host.LastOutput, "");
    host.Setdir("other");
    EXPECT_EQ(host.dir(), "other");
}

TEST_F(PluginHostTest, MenuListsTheProgramsAtTheTopOfTheFolderWithTheirIcons)
{
    // Only .exe files at the top of the folder are listed, in any case of extension ("Tool.EXE").
    // readme.txt and tools\\x.exe are not. Captions are the file names without the extension.
    Put(Root, Fixture("plugin_echo"), "DbWarden.exe");
    Put(Root, Fixture("plugin_silent"), "Tool.EXE");
    Put(Root, ProgramWithIcon(), "Pad.exe");
    Root.MakeFile("plugin\\readme.txt", "not a program");
    Root.MakeFolder("plugin\\tools");
    Put(Root, Fixture("plugin_silent"), "tools\\x.exe");

    TExePluginSys *host = MakeHost();
    EXPECT_EQ(host->Menu(), Form->N8);
    // 5 = N9, N10 and the three programs.
    ASSERT_EQ(Form->N8->Count(), 5);
    EXPECT_EQ(Form->N8->Items(0), Form->N9);
    EXPECT_EQ(Form->N8->Items(1), Form->N10);
    std::vector<std::string> captions;
    for (int i = 2; i < 5; ++i) {
        TMenuItem *mi = Form->N8->Items(i);
        captions.push_back(mi->Caption());
        EXPECT_EQ(mi->Owner(), Form) << mi->Caption();
    }
    // Sorted, because the test does not rely on the order of listing.
    std::sort(captions.begin(), captions.end());
    EXPECT_EQ(captions, (std::vector<std::string>{"DbWarden", "Pad", "Tool"}));

    // The program's first icon as the item's image; none for programs without one.
    ASSERT_NE(Item("Pad"), nullptr);
    EXPECT_FALSE(Item("Pad")->Bitmap().Empty());
    EXPECT_GT(Item("Pad")->Bitmap().Width(), 0);
    // The fixtures have no icons, so their items get an empty bitmap.
    EXPECT_TRUE(Item("DbWarden")->Bitmap().Empty());
    EXPECT_TRUE(Item("Tool")->Bitmap().Empty());

    // The window's menu bar shows them with the image.
    HMENU sub = GetSubMenu(GetMenu(Form->Handle()), 0);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(GetMenuItemCount(sub), 5);
    for (int i = 2; i < 5; ++i) {
        char text[64] = {};
        GetMenuStringA(sub, i, text, sizeof text, MF_BYPOSITION);
        MENUITEMINFOA mi{};
        mi.cbSize = sizeof mi;
        mi.fMask = MIIM_BITMAP;
        GetMenuItemInfoA(sub, i, TRUE, &mi);
        // Only the item named Pad has a bitmap handle in the native menu.
        EXPECT_EQ(mi.hbmpItem != nullptr, std::string(text) == "Pad") << text;
    }

    // Writing Menu again appends another set.
    host->SetMenu(Form->N8);
    // Writing the menu again does not clear earlier items: 5 + 3 = 8.
    EXPECT_EQ(Form->N8->Count(), 8);
    delete host;
}

TEST_F(PluginHostTest, NoFolderGivesNoItems)
{
    // Removal succeeds here because the plug-in folder is still empty.
    RemoveDirectoryA((Root.Path() + "plugin").c_str());
    std::unique_ptr<TExePluginSys> host(MakeHost());
    // Only N9 and N10 remain.
    EXPECT_EQ(Form->N8->Count(), 2);
}

TEST_F(PluginHostTest, ChoosingAnItemRunsItHiddenInThePluginFolderAndHandsOverAllItWrote)
{
    Put(Root, Fixture("plugin_echo"), "DbWarden.exe", "addVPath,phpadmin,plugin/phpmyadmin\r\n");
    std::unique_ptr<TExePluginSys> host(MakeHost());
    ASSERT_NE(Item("DbWarden"), nullptr);

    Choose(Item("DbWarden"));
    ASSERT_EQ(Reads.size(), 1u);
    EXPECT_EQ(Senders[0], host.get());
    EXPECT_EQ(Reads[0], host->LastOutput);
    const std::string out = Reads[0];
    // The fixture reports its show state, working folder and own path; SW_HIDE shows it was
    // started hidden.
    EXPECT_EQ(Reported(out, "show"), std::to_string(SW_HIDE));
    EXPECT_EQ(Lower(Reported(out, "cwd")), Lower(Root.Path() + "plugin"));
    EXPECT_EQ(Lower(Reported(out, "self")), Lower(Root.Path() + "plugin\\DbWarden.exe"));
    // Standard error lands in the same output as standard output.
    EXPECT_NE(out.find("stderr-line\r\n"), std::string::npos) << out;
    // The leading "\r\n" shows the command sits on its own line after the report lines.
    EXPECT_NE(out.find("\r\naddVPath,phpadmin,plugin/phpmyadmin\r\n"), std::string::npos) << out;

    // Each run replaces the last output: nothing of the first run is left.
    Root.MakeFile("plugin\\DbWarden.txt", "second");
    Choose(Item("DbWarden"));
    ASSERT_EQ(Reads.size(), 2u);
    EXPECT_EQ(host->LastOutput, Reads[1]);
    EXPECT_NE(host->LastOutput.find("second"), std::string::npos) << host->LastOutput;
    EXPECT_EQ(host->LastOutput.find("addVPath"), std::string::npos) << host->LastOutput;
    // find equal to rfind means one stderr-line only, so the output was replaced and not appended.
    EXPECT_EQ(host->LastOutput.find("stderr-line"), host->LastOutput.rfind("stderr-line"))
        << host->LastOutput;
}

TEST_F(PluginHostTest, EmptyOrNoOutputIsStillHandedOver)
{
    Put(Root, Fixture("plugin_silent"), "Quiet.exe");
    Put(Root, Fixture("plugin_echo"), "Gone.exe");
    Put(Root, Fixture("plugin_echo"), "Tool.EXE", "tool ran");
    std::unique_ptr<TExePluginSys> host(MakeHost());
    // The item was made before the file was deleted, so it exists but its program cannot start.
    ASSERT_TRUE(DeleteFileA((Root.Path() + "plugin\\Gone.exe").c_str()));

    struct Case {
        const char *caption;
        bool output;
    } cases[] = {{"Quiet", false}, {"Gone", false}, {"Tool", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.caption);
        ASSERT_NE(Item(c.caption), nullptr);
        // "stale" shows that LastOutput is overwritten even when the run yields nothing.
        host->LastOutput = "stale";
        size_t before = Reads.size();
        Choose(Item(c.caption));
        ASSERT_EQ(Reads.size(), before + 1);
        EXPECT_EQ(Reads.back(), host->LastOutput);
        if (c.output)
            EXPECT_NE(Reads.back().find("tool ran"), std::string::npos);
        else
            EXPECT_EQ(Reads.back(), "");
    }
}

TEST_F(PluginHostTest, AccessKeyMarksAreDroppedAndANameWithBlanksRunsThatProgram)
{
    // "My.exe" must not run in place of "My Tool.exe".
    Put(Root, Fixture("plugin_silent"), "My.exe");
    Put(Root, Fixture("plugin_echo"), "My Tool.exe", "whole name");
    std::unique_ptr<TExePluginSys> host(MakeHost());
    TMenuItem *item = Item("My Tool");
    ASSERT_NE(item, nullptr);
    Choose(item);
    ASSERT_EQ(Reads.size(), 1u);
    EXPECT_NE(Reads[0].find("whole name"), std::string::npos) << Reads[0];

    // An access-key mark in the caption must not end up in the program name: the same program
    // still runs.
    item->SetCaption("&My Tool");
    Choose(item);
    ASSERT_EQ(Reads.size(), 2u);
    EXPECT_NE(Reads[1].find("whole name"), std::string::npos) << Reads[1];
}

TEST_F(PluginHostTest, ItemsComeFromTheCurrentFolderIconsAndWorkingFolderFromBesideTheProgram)
{
    TempFolder beside;
    beside.MakeFolder("plugin");
    // The program now seems to live in beside, while Root stays the current folder.
    SetAppModuleFileNameOverride(beside.Path() + "TovWebServer.exe");
    Put(Root, Fixture("plugin_echo"), "Tool.exe");
    Put(beside, ProgramWithIcon(), "Tool.exe");
    Put(beside, ProgramWithIcon(), "Other.exe");

    std::unique_ptr<TExePluginSys> host(MakeHost());
    // 3 = N9, N10 and Tool; Other.exe in beside is not listed, because items come from the current
    // folder only.
    ASSERT_EQ(Form->N8->Count(), 3);
    ASSERT_NE(Item("Tool"), nullptr);
    // The icon comes from beside's Tool.exe, a copy of a program with icons, since Root's fixture
    // has none.
    EXPECT_FALSE(Item("Tool")->Bitmap().Empty());

    Choose(Item("Tool"));
    ASSERT_EQ(Reads.size(), 1u);
    EXPECT_EQ(Lower(Reported(Reads[0], "cwd")), Lower(beside.Path() + "plugin"));
}

// Chinese plug-in names, and a program folder whose name ends in 誠 (D5 5C: its
// second byte has the code of "\\"). Wine makes such names only under the
// zh_CN.UTF-8 locale of the test prefix.
TEST_F(PluginHostTest, ChineseNamesAreListedAndRunBesideAProgramInAFolderEndingIn5C)
{
    const std::string cheng = "誠";
    TempFolder beside(cheng.c_str());
    beside.MakeFolder("plugin");
    SetCurrentDirectoryA(beside.Path().c_str());
    SetAppModuleFileNameOverride(beside.Path() + "TovWebServer.exe");
    std::string plugins;
    // The plug-in path must be built from the whole program folder name.
    AppPath("plugin", plugins);
    EXPECT_EQ(plugins, beside.Path() + "plugin");

    Put(beside, Fixture("plugin_echo"), cheng + ".exe", "addvpath," + cheng + ",x\r\n");
    Put(beside, Fixture("plugin_echo"), "中文插件.exe", "zh\r\n");
    beside.MakeFolder("plugin\\" + cheng);
    // A subfolder with a program inside must not be listed.
    Put(beside, Fixture("plugin_silent"), cheng + "\\sub.exe");

    std::unique_ptr<TExePluginSys> host(MakeHost());
    std::vector<std::string> captions;
    for (int i = 2; i < Form->N8->Count(); ++i) captions.push_back(Form->N8->Items(i)->Caption());
    std::sort(captions.begin(), captions.end());
    EXPECT_EQ(captions, (std::vector<std::string>{cheng, "中文插件"}));  // D55C before D6D0

    ASSERT_NE(Item(cheng), nullptr);
    Choose(Item(cheng));
    ASSERT_EQ(Reads.size(), 1u);
    EXPECT_EQ(Lower(Reported(Reads[0], "cwd")), Lower(beside.Path() + "plugin"));
    EXPECT_EQ(Lower(Reported(Reads[0], "self")), Lower(beside.Path() + "plugin\\" + cheng + ".exe"));
    EXPECT_NE(Reads[0].find("\r\naddvpath," + cheng + ",x\r\n"), std::string::npos) << Reads[0];

    ASSERT_NE(Item("中文插件"), nullptr);
    Choose(Item("中文插件"));
    ASSERT_EQ(Reads.size(), 2u);
    EXPECT_NE(Reads[1].find("\r\nzh\r\n"), std::string::npos) << Reads[1];
    // The current folder is moved off beside before the temporary folder is destroyed at the end
    // of the scope, because Windows does not delete a process's current folder.
    SetCurrentDirectoryA(Root.Path().c_str());
}

// A dot in the program's folder (D:\web.server) takes nothing from the
// plug-ins: they run, in the plug-in folder beside the program.
TEST_F(PluginHostTest, PluginsRunBesideAProgramInADottedFolder)
{
    TempFolder beside("web.server");
    beside.MakeFolder("plugin");
    SetCurrentDirectoryA(beside.Path().c_str());
    SetAppModuleFileNameOverride(beside.Path() + "TovWebServer.exe");
    Put(beside, Fixture("plugin_echo"), "DbWarden.exe", "addvpath,db,x\r\n");

    std::unique_ptr<TExePluginSys> host(MakeHost());
    ASSERT_NE(Item("DbWarden"), nullptr);
    Choose(Item("DbWarden"));
    ASSERT_EQ(Reads.size(), 1u);
    EXPECT_EQ(Lower(Reported(Reads[0], "cwd")), Lower(beside.Path() + "plugin"));
    EXPECT_NE(Reads[0].find("\r\naddvpath,db,x\r\n"), std::string::npos) << Reads[0];
    SetCurrentDirectoryA(Root.Path().c_str());
}

TEST_F(PluginHostTest, ItemsOutlivingTheHostDoNothing)
{
    Put(Root, Fixture("plugin_echo"), "Tool.exe");
    TExePluginSys *host = MakeHost();
    TMenuItem *item = Item("Tool");
    ASSERT_NE(item, nullptr);
    // The item is owned by the form and outlives the host; choosing it afterwards must not call
    // the handler.
    delete host;
    Choose(item);
    EXPECT_TRUE(Reads.empty());
}

TEST_F(PluginHostTest, PluginOutputChangesTheSettingsWindowsAndIsPublishedOnce)
{
    // The settings forms are created because ExePluginStrRead changes them; the fixture does not
    // make them in this suite.
    frmVPath = new TfrmVPath(Application);
    frmDftFile = new TfrmDftFile(Application);
    frmExtend = new TfrmExtend(Application);
    PublishSettingsSnapshot();
    PSettingsSnapshot before = TakeSettingsSnapshot();

    Put(Root, Fixture("plugin_echo"), "DbWarden.exe",
        "addVPath,phpadmin,plugin/phpmyadmin\r\naddDefFile,Default.htm\r\naddExt,.py,ext/python/python.exe \"%s\" %s");
    std::unique_ptr<TExePluginSys> host(MakeHost());
    // The recording handler is replaced with the main window's handler, so the output flows into
    // the settings.
    host->SetOnPluginStrRead([](TObject *s, const std::string &a) { Tfrmmain::ExePluginStrRead(s, a); });
    Choose(Item("DbWarden"));

    PSettingsSnapshot after = TakeSettingsSnapshot();
    EXPECT_NE(after, before);
    // 3 = the two default rows plus the new one.
    ASSERT_EQ(after->VirtualPaths.size(), 3u);
    EXPECT_EQ(after->VirtualPaths[2].VPath, "phpadmin");
    EXPECT_EQ(after->VirtualPaths[2].Folder, "plugin/phpmyadmin");
    // The name is stored lower-cased, as the command tests also show.
    EXPECT_EQ(after->DefaultFiles.back(), "default.htm");
    ASSERT_EQ(after->ScriptExts.size(), 4u);
    EXPECT_EQ(after->ScriptExts[3].Ext, ".py");
    EXPECT_EQ(after->ScriptExts[3].Command, "ext/python/python.exe \"%s\" %s");

    // Cleanup matches the other suite's TearDown, so no forms or rows reach later tests.
    delete frmExtend;
    delete frmDftFile;
    delete frmVPath;
    SwapSettingsSnapshot(std::make_shared<const TSettingsSnapshot>(TSettingsSnapshot::Defaults()));
}

namespace {

// The top-level window of that caption whose process runs the given program
// (other tests run their own copies at the same time), waited for up to about ten seconds.
HWND WaitForWindow(const char *caption, const std::string &program)
{
    struct Search {
        const char *caption;
        std::string program;
        HWND found;
    } search{caption, LowerCase(program), nullptr};
    // 200 tries with a 50 ms pause between them is about ten seconds.
    for (int i = 0; i < 200 && !search.found; ++i) {
        EnumWindows(
            [](HWND w, LPARAM p) -> BOOL {
                auto *s = reinterpret_cast<Search *>(p);
                // Windows of this process are left alone: asking their text
                // would wait for the thread that waits for the plug-in.
                DWORD pid = 0;
                GetWindowThreadProcessId(w, &pid);
                if (pid == GetCurrentProcessId()) return TRUE;
                char text[128] = {};
                GetWindowTextA(w, text, sizeof text);
                if (std::string(text) != s->caption) return TRUE;
                // Processes that cannot be opened are skipped, not treated as errors.
                HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
                if (!h) return TRUE;
                char image[MAX_PATH] = {};
                DWORD n = sizeof image;
                // On success, n is changed to the length written, which sets the size of the
                // string.
                BOOL ok = QueryFullProcessImageNameA(h, 0, image, &n);
                CloseHandle(h);
                if (ok && LowerCase(std::string(image, n)) == s->program) {
                    s->found = w;
                    // Returning FALSE stops the enumeration at the first match.
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
        if (!search.found) Sleep(50);
    }
    return search.found;
}

// Ends the run of this program that the test started, should it not end by itself.
void EndProgram(const std::string &program)
{
    // Every process in the snapshot whose image path matches the program, in any case, is ended.
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return;
    PROCESSENTRY32 pe{};
    pe.dwSize = sizeof pe;
    for (BOOL more = Process32First(snap, &pe); more; more = Process32Next(snap, &pe)) {
        HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, pe.th32ProcessID);
        if (!h) continue;
        char image[MAX_PATH] = {};
        DWORD n = sizeof image;
        if (QueryFullProcessImageNameA(h, 0, image, &n) && LowerCase(std::string(image, n)) == LowerCase(program))
            TerminateProcess(h, 1);
        CloseHandle(h);
    }
    CloseHandle(snap);
}

}  // namespace

TEST_F(PluginHostTest, TheDbWardenWindowIsSeenAndItsButtonPublishesTheSite)
{
    // The real plug-in is taken from the dist folder relative to the test binary. The test stops
    // at once if it is not there.
    std::string dbwarden = BinFolder() + "..\\..\\dist\\plugin\\DbWarden.exe";
    ASSERT_NE(GetFileAttributesA(dbwarden.c_str()), INVALID_FILE_ATTRIBUTES) << dbwarden;
    Put(Root, dbwarden, "DbWarden.exe");
    frmVPath = new TfrmVPath(Application);
    frmDftFile = new TfrmDftFile(Application);
    frmExtend = new TfrmExtend(Application);
    std::unique_ptr<TExePluginSys> host(MakeHost());
    std::vector<std::string> seen;
    host->SetOnPluginStrRead([&](TObject *s, const std::string &a) {
        seen.push_back(a);
        Tfrmmain::ExePluginStrRead(s, a);
    });

    // The user works with the plug-in's window while the host waits for it.
    std::atomic<bool> visible{false}, clicked{false};
    // A second thread plays the user, because Choose blocks this thread until the plug-in exits.
    std::thread user([&] {
        std::string program = Root.Path() + "plugin\\DbWarden.exe";
        HWND w = WaitForWindow("DbWarden Config", program);
        if (!w) {
            // If the window never shows, the program is ended so that Choose returns and the test
            // cannot hang.
            EndProgram(program);
            return;
        }
        // Waits up to 100 × 50 ms = 5 s for the window to become visible.
        for (int i = 0; i < 100 && !IsWindowVisible(w); ++i) Sleep(50);
        visible = IsWindowVisible(w) != FALSE;
        if (HWND b = FindWindowExA(w, nullptr, "Button", "配置web")) {
            SendMessageA(b, BM_CLICK, 0, 0);
            clicked = true;
        }
        // Posted rather than sent, so this thread does not wait. Closing the window lets the
        // program exit and the host's run end.
        PostMessageA(w, WM_CLOSE, 0, 0);
    });
    Choose(Item("DbWarden"));
    user.join();

    EXPECT_TRUE(visible);
    EXPECT_TRUE(clicked);
    ASSERT_EQ(seen.size(), 1u);
    // The whole output is exactly the one line that the button writes.
    EXPECT_EQ(seen[0], "addVPath,phpadmin,plugin/phpmyadmin\r\n");
    EXPECT_EQ(GridRowsOf(frmVPath->tovgrid1).back(), "phpadmin|plugin/phpmyadmin|");
    EXPECT_EQ(TakeSettingsSnapshot()->VirtualPaths.back().Folder, "plugin/phpmyadmin");

    delete frmExtend;
    delete frmDftFile;
    delete frmVPath;
    SwapSettingsSnapshot(std::make_shared<const TSettingsSnapshot>(TSettingsSnapshot::Defaults()));
}
