// The database control window of DbWarden.exe, run as a program of its own in
// a folder of its own and driven from outside: design, state file, host
// command lines on standard output, the service, install and password commands.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/TvMath.h"
#include "rtl/SysUtils.h"
#include "dbwarden_drive.h"

using dbw::Field;
using dbw::Lower;

using namespace dbw;

namespace {

bool Contains(const std::string &s, const std::string &part)
{
    return s.find(part) != std::string::npos;
}

// The lines of the log after the given log line, up to the next empty line.
std::vector<std::string> After(const std::vector<std::string> &log, const std::string &line)
{
    std::vector<std::string> out;
    auto it = std::find(log.begin(), log.end(), line);
    if (it == log.end()) return {"<no " + line + ">"};
    for (++it; it != log.end() && !it->empty(); ++it) out.push_back(*it);
    return out;
}

const char Reminder[] = "修改完成之后请重新启动MySQL服务！";

}  // namespace

TEST(DbWardenWindow, ShowsItsDesignAndInitialValuesWhenStartedHidden)
{
    Folder folder;
    Session run(folder);  // the runner asks for a hidden window, as the web server does
    ASSERT_TRUE(run.Started());
    EXPECT_TRUE(IsWindowVisible(run.Main));

    const char *classes[] = {"BUTTON", "EDIT", "BUTTON", "BUTTON", "EDIT", "BUTTON", "BUTTON",
                             "BUTTON", "BUTTON", "EDIT", "EDIT", "EDIT"};
    for (int i = 0; i < CtlCount; ++i) EXPECT_STREQ(UpperCase(ClassOf(run.Controls[i])).c_str(), classes[i]) << i;
    struct {
        Ctl ctl;
        const char *text;
    } texts[] = {
        {btn1, "配置web"}, {btnChagePasswd, "修改"}, {btnSQLDir, "..."}, {txtSQLDir, "MySQL-5.1.50"},
        {btnStart, "启动"}, {btnStop, "停止"}, {btnInstall, "安装"}, {btnUninstall, "卸载"},
        {txtVPath, "addVPath,phpadmin,plugin/phpmyadmin"}, {txtOldPasswd, "582"}, {mmo1, ""},
    };
    for (auto &t : texts) EXPECT_EQ(run.Text(t.ctl), t.text) << t.ctl;

    // The new password is typed masked; the one set last is read-only.
    LONG pwStyle = GetWindowLongA(run[txtpasswd], GWL_STYLE);
    EXPECT_TRUE(pwStyle & ES_PASSWORD);
    EXPECT_TRUE(GetWindowLongA(run[txtOldPasswd], GWL_STYLE) & ES_READONLY);
    EXPECT_FALSE(GetWindowLongA(run[txtSQLDir], GWL_STYLE) & ES_READONLY);
    LONG memo = GetWindowLongA(run[mmo1], GWL_STYLE);
    EXPECT_TRUE((memo & WS_VSCROLL) && (memo & WS_HSCROLL) && (memo & ES_MULTILINE));
    // No default button.
    for (Ctl b : {btn1, btnChagePasswd, btnSQLDir, btnStart, btnStop, btnInstall, btnUninstall})
        EXPECT_EQ(GetWindowLongA(run[b], GWL_STYLE) & 0xF, BS_PUSHBUTTON) << b;

    // The log memo lies along the bottom edge of the client area, full width.
    RECT client, m;
    GetClientRect(run.Main, &client);
    GetWindowRect(run[mmo1], &m);
    MapWindowPoints(nullptr, run.Main, (POINT *)&m, 2);
    EXPECT_EQ(m.bottom, client.bottom);
    EXPECT_EQ(m.left, 0);
    EXPECT_EQ(m.right, client.right);

    // Placed in the middle of the screen.
    RECT w;
    GetWindowRect(run.Main, &w);
    int screen = GetSystemMetrics(SM_CXSCREEN);
    EXPECT_LE(std::abs((w.left + w.right) / 2 - screen / 2), 2);

    ASSERT_TRUE(run.Close());
    EXPECT_EQ(run.Output, "");  // nothing on standard output without a press of btn1
}

TEST(DbWardenWindow, StateFileKeepsFolderAndHostLineButNoPassword)
{
    Folder folder;
    {
        Session run(folder);
        ASSERT_TRUE(run.Started());
        run.SetText(txtSQLDir, "D:\\db\\my data\\");
        run.SetText(txtVPath, "addExt,.py,ext/python/python.exe");
        run.SetText(txtpasswd, "Typed9pw");
        ASSERT_TRUE(run.Close());
    }
    std::string stat = ReadFileText(folder.StateFile());
    std::vector<std::string> lines = CrLfLines(stat);
    ASSERT_EQ(lines.size(), 19u) << stat;
    EXPECT_EQ(stat.substr(stat.size() - 2), "\r\n");
    SetStampFormat(StampFormatDbWarden);
    std::string stamp;
    GetFileTimeString(folder.Exe, 0, stamp);
    EXPECT_EQ(lines[0], stamp);
    EXPECT_EQ(lines[0][4], '/');
    EXPECT_EQ(lines[9], "D:\\db\\my data\\");
    EXPECT_EQ(lines[14], "addExt,.py,ext/python/python.exe");
    for (int i : {1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 15, 16, 17, 18})
        EXPECT_TRUE(!lines[i].empty() && lines[i].find_first_not_of("-0123456789") == std::string::npos)
            << i << ": " << lines[i];
    EXPECT_FALSE(Contains(stat, "Typed9pw"));
    EXPECT_FALSE(Contains(stat, "582"));

    {
        Session run(folder);
        ASSERT_TRUE(run.Started());
        EXPECT_EQ(run.Text(txtSQLDir), "D:\\db\\my data\\");
        EXPECT_EQ(run.Text(txtVPath), "addExt,.py,ext/python/python.exe");
        EXPECT_EQ(run.Text(txtOldPasswd), "582");
        ASSERT_TRUE(run.Close());
    }

    // A file from another build is ignored and overwritten at the close.
    lines[0] = "2001/01/01 00:00:00";
    std::string old;
    for (auto &l : lines) old += l + "\r\n";
    WriteFileText(folder.StateFile(), old);
    {
        Session run(folder);
        ASSERT_TRUE(run.Started());
        EXPECT_EQ(run.Text(txtSQLDir), "MySQL-5.1.50");
        EXPECT_EQ(run.Text(txtVPath), "addVPath,phpadmin,plugin/phpmyadmin");
        ASSERT_TRUE(run.Close());
    }
    EXPECT_EQ(CrLfLines(ReadFileText(folder.StateFile()))[0], stamp);
}

TEST(DbWardenWindow, EveryPressOfTheHostButtonWritesOneLine)
{
    Folder folder;
    Session run(folder);
    ASSERT_TRUE(run.Started());
    run.Click(btn1);
    run.SetText(txtVPath, "addDefFile,default.htm");
    run.Click(btn1);
    run.SetText(txtVPath, "");
    run.Click(btn1);
    run.SetText(txtVPath, "ADDEXT,.PY,C:\\PY\\PY.EXE");
    run.Click(btn1);
    EXPECT_EQ(run.Log(), (std::vector<std::string>{"执行宿主命令：addVPath,phpadmin,plugin/phpmyadmin",
                                                   "执行宿主命令：addDefFile,default.htm", "执行宿主命令：",
                                                   "执行宿主命令：ADDEXT,.PY,C:\\PY\\PY.EXE"}));
    ASSERT_TRUE(run.Close());
    EXPECT_EQ(run.Output,
              "addVPath,phpadmin,plugin/phpmyadmin\r\naddDefFile,default.htm\r\n\r\nADDEXT,.PY,C:\\PY\\PY.EXE\r\n");
}

TEST(DbWardenWindow, HostButtonReportsAnUnusableStandardOutput)
{
    struct Case {
        StdOut out;
        std::vector<std::string> messages;  // one of these
    } cases[] = {
        {StdOut::None, {"I/O error 105"}},
        // A pipe without reader: the system's error number.
        {StdOut::Broken, {"I/O error 109", "I/O error 232"}},
    };
    for (const Case &c : cases) {
        Folder folder;
        Session run(folder, c.out);
        ASSERT_TRUE(run.Started());
        for (int press = 0; press < 2; ++press) {  // the next press tries again
            PostMessageA(run[btn1], BM_CLICK, 0, 0);
            HWND box = run.WaitForMessageBox();
            ASSERT_TRUE(box) << press;
            std::string text = TextOf(GetDlgItem(box, 0xFFFF));
            EXPECT_NE(std::find(c.messages.begin(), c.messages.end(), text), c.messages.end()) << text;
            EXPECT_EQ(TextOf(box), "DbWarden");
            PostMessageA(box, WM_COMMAND, IDOK, 0);
            for (int i = 0; i < 100 && IsWindow(box); ++i) Sleep(50);
        }
        EXPECT_EQ(run.Log(), (std::vector<std::string>{"执行宿主命令：addVPath,phpadmin,plugin/phpmyadmin",
                                                       "执行宿主命令：addVPath,phpadmin,plugin/phpmyadmin"}));
        EXPECT_TRUE(run.Close());
    }
}

// What a command line prints when this program runs it.
std::string ReportOf(const std::string &commandLine)
{
    TTovPipe pipe(nullptr);
    pipe.RunProcess(commandLine, false, "", "");
    std::string out;
    pipe.ReadOutput(out);
    return out;
}

TEST(DbWardenWindow, ServiceButtonsRunNetAndLogItsReport)
{
    // MySQL5_qz is no service here: net reports that, and the report is logged as it came.
    Folder folder;
    {
        Session run(folder);
        ASSERT_TRUE(run.Started());
        run.Click(btnStart);
        run.Click(btnStop);
        std::vector<std::string> log = run.Log();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log[0], "net start ...");
        std::vector<std::string> started = CrLfLines(ReportOf("net start MySQL5_qz"));
        std::vector<std::string> stopped = CrLfLines(ReportOf("net stop MySQL5_qz"));
        ASSERT_FALSE(started.empty());
        ASSERT_FALSE(stopped.empty());
        EXPECT_EQ(After(log, "net start ..."), started) << run.Text(mmo1);
        EXPECT_EQ(After(log, "net stop ..."), stopped) << run.Text(mmo1);
        EXPECT_EQ(log.back(), "");  // the report ends with its line break, the addition with one more
        ASSERT_TRUE(run.Close());
    }
    // The lines run are net's verbs on the database service: a stand-in net
    // beside the program, which is found before the system's, reports them.
    ASSERT_TRUE(CopyFileA((BinDir() + "\\db_mysqld.exe").c_str(), (folder.Dir + "\\net.exe").c_str(), FALSE));
    Session run(folder);
    ASSERT_TRUE(run.Started());
    run.Click(btnStart);
    run.Click(btnStop);
    std::vector<std::string> log = run.Log();
    EXPECT_EQ(Lower(Field(After(log, "net start ..."), "exe")), Lower(folder.Dir + "\\net.exe")) << run.Text(mmo1);
    EXPECT_EQ(Field(After(log, "net start ..."), "cmd"), "net start MySQL5_qz") << run.Text(mmo1);
    EXPECT_EQ(Field(After(log, "net stop ..."), "cmd"), "net stop MySQL5_qz") << run.Text(mmo1);
    ASSERT_TRUE(run.Close());
}

TEST(DbWardenWindow, InstallAndRemoveRunMysqldOfTheDatabaseFolder)
{
    Folder folder;
    folder.AddMysqld("MySQL-5.1.50");
    folder.AddMysqld("");
    folder.AddMysqld("abs");
    folder.AddMysqld("My DB");
    // A program that an unquoted "My DB" path would start in place of mysqld.
    CopyFileA((BinDir() + "\\db_mysqld.exe").c_str(), (folder.Dir + "\\My.exe").c_str(), FALSE);
    std::string d = folder.Dir;
    struct Case {
        std::string folderText;
        Ctl button;
        std::string log;
        std::string exe, cmd, cwd;  // as the stand-in reports them
    } cases[] = {
        // The default relative folder: beside the program; the run happens in the program's folder.
        {"MySQL-5.1.50", btnInstall, "--install ...", d + "\\MySQL-5.1.50\\bin\\mysqld.exe",
         d + "\\MySQL-5.1.50\\bin\\mysqld --install MySQL5_qz", d},
        {"MySQL-5.1.50", btnUninstall, "--remove ...", d + "\\MySQL-5.1.50\\bin\\mysqld.exe",
         d + "\\MySQL-5.1.50\\bin\\mysqld --remove MySQL5_qz", d},
        // Empty: the program's own folder, then a second backslash.
        {"", btnInstall, "--install ...", d + "\\bin\\mysqld.exe", d + "\\\\bin\\mysqld --install MySQL5_qz",
         d + "\\bin"},
        // A folder as the folder dialog gives it, with its closing backslash: the line runs as it is.
        {d + "\\abs\\", btnUninstall, "--remove ...", d + "\\abs\\bin\\mysqld.exe",
         d + "\\abs\\\\bin\\mysqld --remove MySQL5_qz", d + "\\abs\\bin"},
        // A blank in the folder: the program path is quoted, so My.exe does not run.
        {"My DB", btnInstall, "--install ...", d + "\\My DB\\bin\\mysqld.exe",
         "\"" + d + "\\My DB\\bin\\mysqld\" --install MySQL5_qz", d + "\\My DB\\bin"},
    };
    Session run(folder);
    ASSERT_TRUE(run.Started());
    for (const Case &c : cases) {
        run.SetText(mmo1, "");
        run.SetText(txtSQLDir, c.folderText);
        run.Click(c.button);
        std::vector<std::string> log = run.Log();
        ASSERT_GE(log.size(), 4u) << c.folderText << "\n" << run.Text(mmo1);
        EXPECT_EQ(log[0], c.log);
        std::vector<std::string> report = After(log, c.log);
        EXPECT_EQ(Lower(Field(report, "exe")), Lower(c.exe)) << c.folderText;
        EXPECT_EQ(Field(report, "cmd"), c.cmd) << c.folderText;
        EXPECT_EQ(Lower(Field(report, "cwd")), Lower(c.cwd)) << c.folderText;
    }

    // No mysqld in the folder: the log line and one empty line.
    run.SetText(mmo1, "");
    run.SetText(txtSQLDir, "nothing-here");
    run.Click(btnInstall);
    EXPECT_EQ(run.Text(mmo1), "--install ...\r\n\r\n");

    // A quote in the folder could reshape the line: nothing runs.
    run.SetText(mmo1, "");
    run.SetText(txtSQLDir, "x\" --remove MySQL5_qz \"");
    run.Click(btnInstall);
    std::vector<std::string> log = run.Log();
    ASSERT_EQ(log.size(), 2u) << run.Text(mmo1);
    EXPECT_EQ(log[0], "--install ...");
    EXPECT_TRUE(Contains(log[1], "命令没有执行")) << log[1];
    ASSERT_TRUE(run.Close());
}

namespace {

// Reports its arguments and working folder, keeps its arguments in args.txt,
// and writes a second paragraph that the window does not show.
const char ResetBatch[] =
    "@echo off\r\n"
    "echo folder=%1 password=%2\r\n"
    "echo cwd=%CD%\r\n"
    "echo [%*]>args.txt\r\n"
    "echo.\r\n"
    "echo second paragraph\r\n";

}  // namespace

TEST(DbWardenWindow, PasswordResetPassesFolderAndPasswordToTheBatch)
{
    Folder folder;
    WriteFileText(folder.Dir + "\\resetpass.bat", ResetBatch);
    std::string d = folder.Dir;
    struct Case {
        std::string folderText, password;
        std::string args;       // what the batch received, as %*
        std::string reported;   // its first report line, as logged
        std::string lastSet;    // txtOldPasswd afterwards
    } cases[] = {
        {"MySQL-5.1.50", "New_pw1", "MySQL-5.1.50 New_pw1", "folder=MySQL-5.1.50 password=******", "New_pw1"},
        // Blanks around the password go as typed; the edit shows it trimmed.
        {"MySQL-5.1.50", "  Spaced2  ", "MySQL-5.1.50   Spaced2  ", "folder=MySQL-5.1.50 password=******",
         "Spaced2"},
        // An empty password: the line ends with the folder and one blank.
        {"MySQL-5.1.50", "", "MySQL-5.1.50 ", "folder=MySQL-5.1.50 password=", ""},
        // Characters that cmd.exe leaves alone reach the batch unchanged.
        {"MySQL-5.1.50", "a)b(c@#$*?~", "MySQL-5.1.50 a)b(c@#$*?~", "folder=MySQL-5.1.50 password=******",
         "a)b(c@#$*?~"},
        // A folder with a blank or an ampersand is quoted, so it stays one argument.
        {"my db&x", "pw5", "\"my db&x\" pw5", "folder=\"my db&x\" password=******", "pw5"},
        // So is one with a sign at which cmd.exe splits a line or an argument, without any blank.
        {"db&x", "pw7", "\"db&x\" pw7", "folder=\"db&x\" password=******", "pw7"},
        {"db^x", "pw8", "\"db^x\" pw8", "folder=\"db^x\" password=******", "pw8"},
        {"db,x;y=z", "pw9", "\"db,x;y=z\" pw9", "folder=\"db,x;y=z\" password=******", "pw9"},
        {"db(x)", "pw10", "\"db(x)\" pw10", "folder=\"db(x)\" password=******", "pw10"},
        // Double-byte characters whose second byte is "|" or "^" are characters, not operators.
        {"数据库", "pw亅乛", "数据库 pw亅乛", "folder=数据库 password=******", "pw亅乛"},
        // A password that also stands inside other words is masked only as the value.
        {"MySQL-5.1.50", "1", "MySQL-5.1.50 1", "folder=MySQL-5.1.50 password=******", "1"},
        // An absolute folder: the batch still runs beside the program.
        {d + "\\abs\\", "pw6", d + "\\abs\\ pw6", "folder=" + d + "\\abs\\ password=******", "pw6"},
    };
    Session run(folder);
    ASSERT_TRUE(run.Started());
    for (const Case &c : cases) {
        DeleteFileA((d + "\\args.txt").c_str());
        run.SetText(mmo1, "");
        run.SetText(txtSQLDir, c.folderText);
        run.SetText(txtpasswd, c.password);
        run.Click(btnChagePasswd);
        EXPECT_EQ(ReadFileText(d + "\\args.txt"), "[" + c.args + "]\r\n") << c.password;
        std::vector<std::string> log = run.Log();
        ASSERT_EQ(log.size(), 4u) << run.Text(mmo1);
        EXPECT_EQ(log[0], "reset passwd ...");
        EXPECT_EQ(log[1], c.reported);
        EXPECT_EQ(Lower(log[2]), Lower("cwd=" + d));
        EXPECT_EQ(log[3], Reminder);
        if (!Trim(c.password).empty() && !Contains(c.reported, Trim(c.password))) {
            EXPECT_FALSE(Contains(run.Text(mmo1), Trim(c.password)));
        }
        EXPECT_EQ(run.Text(txtOldPasswd), c.lastSet);
        EXPECT_EQ(run.Text(txtpasswd), "");
    }
    ASSERT_TRUE(run.Close());
    std::string stat = ReadFileText(folder.StateFile());
    EXPECT_EQ(CrLfLines(stat).size(), 19u);
    for (const Case &c : cases)
        if (!Trim(c.password).empty() && !Contains(c.reported, Trim(c.password))) {
            EXPECT_FALSE(Contains(stat, Trim(c.password))) << c.password;
        }

    // After a restart both password edits show the default again.
    Session again(folder);
    ASSERT_TRUE(again.Started());
    EXPECT_EQ(again.Text(txtOldPasswd), "582");
    EXPECT_EQ(again.Text(txtSQLDir), d + "\\abs\\");
    ASSERT_TRUE(again.Close());
}

namespace {

// The control of the window's thread that has the focus.
HWND FocusOf(HWND main)
{
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    return GetGUIThreadInfo(GetWindowThreadProcessId(main, nullptr), &info) ? info.hwndFocus : nullptr;
}

void Send(HWND w, UINT msg, WPARAM wp, LPARAM lp)
{
    DWORD_PTR r;
    SendMessageTimeoutA(w, msg, wp, lp, SMTO_ABORTIFHUNG, 30000, &r);
}

// A click behind the text of an edit, as the mouse makes it.
void ClickBehindText(HWND edit)
{
    RECT r;
    GetClientRect(edit, &r);
    LPARAM at = MAKELPARAM(r.right - 3, r.bottom / 2);
    Send(edit, WM_LBUTTONDOWN, MK_LBUTTON, at);
    Send(edit, WM_LBUTTONUP, 0, at);
}

void TypeChars(HWND w, const std::string &text)
{
    for (unsigned char c : text) Send(w, WM_CHAR, c, 1);
}

}  // namespace

// The new-password edit shows its text hidden: a click or a Tab into it
// selects that text, so what the user types replaces it. The batch receives
// exactly the typed password, and the edit of the one set last shows it.
TEST(DbWardenWindow, TypedPasswordReplacesTheHiddenTextAfterAClickOrATab)
{
    Folder folder;
    WriteFileText(folder.Dir + "\\resetpass.bat", ResetBatch);
    std::string args = folder.Dir + "\\args.txt";
    Session run(folder);
    ASSERT_TRUE(run.Started());
    ASSERT_EQ(run.Text(txtpasswd), "582");

    ClickBehindText(run[txtpasswd]);
    EXPECT_EQ(FocusOf(run.Main), run[txtpasswd]);
    TypeChars(run[txtpasswd], "pw9");
    run.Click(btnChagePasswd);
    EXPECT_EQ(ReadFileText(args), "[MySQL-5.1.50 pw9]\r\n");
    EXPECT_EQ(run.Text(txtOldPasswd), "pw9");

    // Once more with a text in it, reached with Tab from the edit before it
    // in the tab order (through the log memo and the host button).
    DeleteFileA(args.c_str());
    run.SetText(txtpasswd, "old7");
    auto focusOn = [&](Ctl c) { return WaitFor([&] { return FocusOf(run.Main) == run[c]; }, 10000); };
    ClickBehindText(run[txtOldPasswd]);
    ASSERT_TRUE(focusOn(txtOldPasswd));
    Ctl at = txtOldPasswd;
    for (Ctl next : {mmo1, btn1, txtpasswd}) {
        // Other windows on the test display may take the input focus: the
        // window is brought to the front again first, as a user would.
        if (FocusOf(run.Main) != run[at]) {
            SetForegroundWindow(run.Main);
            focusOn(at);
        }
        PostMessageA(run[at], WM_KEYDOWN, VK_TAB, 0x000F0001);
        PostMessageA(run[at], WM_KEYUP, VK_TAB, 0xC00F0001);
        bool reached = focusOn(next);
        if (!reached && FocusOf(run.Main) == nullptr) {
            // Another window became active after the key: the window's own
            // focus comes back with its activation.
            SetForegroundWindow(run.Main);
            reached = focusOn(next);
        }
        ASSERT_TRUE(reached) << next;
        at = next;
    }
    TypeChars(run[txtpasswd], "tab5");
    run.Click(btnChagePasswd);
    EXPECT_EQ(ReadFileText(args), "[MySQL-5.1.50 tab5]\r\n");
    EXPECT_EQ(run.Text(txtOldPasswd), "tab5");
    EXPECT_FALSE(GetWindowLongA(run[txtOldPasswd], GWL_STYLE) & ES_PASSWORD);

    // A second click into the focused edit places the caret as usual.
    run.SetText(txtpasswd, "ab");
    ClickBehindText(run[txtpasswd]);
    ClickBehindText(run[txtpasswd]);
    TypeChars(run[txtpasswd], "c");
    EXPECT_EQ(run.Text(txtpasswd), "abc");
    ASSERT_TRUE(run.Close());
}

TEST(DbWardenWindow, PasswordResetRefusesTextsThatWouldChangeTheBatchLine)
{
    Folder folder;
    WriteFileText(folder.Dir + "\\resetpass.bat", ResetBatch);
    struct Case {
        std::string folderText, password;
    } cases[] = {
        {"MySQL-5.1.50", "x&echo INJECTED"}, {"MySQL-5.1.50", "x|echo INJECTED"}, {"MySQL-5.1.50", "%PATH%"},
        {"MySQL-5.1.50", "two words"}, {"MySQL-5.1.50", "a\"b"}, {"MySQL-5.1.50", "a=b"},
        {"MySQL-5.1.50", "a,b"}, {"MySQL-5.1.50", "x>out.txt"}, {"MySQL-5.1.50", "x^y"},
        {"MySQL-5.1.50", "!x!"}, {"MySQL-5.1.50", "tab\there"},
        {"MySQL-5.1.50", "a;b"}, {"MySQL-5.1.50", "x<args.txt"},
        {"50%", "pw"}, {"a\"&echo INJECTED&\"", "pw"}, {"a!b", "pw"},
    };
    Session run(folder);
    ASSERT_TRUE(run.Started());
    for (const Case &c : cases) {
        run.SetText(mmo1, "");
        run.SetText(txtSQLDir, c.folderText);
        run.SetText(txtpasswd, c.password);
        run.Click(btnChagePasswd);
        EXPECT_FALSE(Exists(folder.Dir + "\\args.txt")) << c.folderText << " " << c.password;
        std::vector<std::string> log = run.Log();
        ASSERT_EQ(log.size(), 2u) << run.Text(mmo1);
        EXPECT_EQ(log[0], "reset passwd ...");
        EXPECT_TRUE(Contains(log[1], "密码没有修改")) << log[1];
        EXPECT_FALSE(Contains(run.Text(mmo1), "INJECTED"));
        // Nothing was set: the edits keep their texts.
        EXPECT_EQ(run.Text(txtOldPasswd), "582");
        EXPECT_EQ(run.Text(txtpasswd), c.password);
    }
    ASSERT_TRUE(run.Close());
    EXPECT_FALSE(Exists(folder.Dir + "\\out.txt"));
}

TEST(DbWardenWindow, PasswordResetWithoutEmptyLineOrWithoutBatch)
{
    Folder folder;
    Session run(folder);
    ASSERT_TRUE(run.Started());
    // No resetpass.bat: the log line, one empty line and the reminder; the password counts as set.
    run.SetText(txtpasswd, "Gone1");
    run.Click(btnChagePasswd);
    EXPECT_EQ(run.Log(), (std::vector<std::string>{"reset passwd ...", "", Reminder}));
    EXPECT_EQ(run.Text(txtOldPasswd), "Gone1");

    // A report without an empty line shows as one empty line.
    WriteFileText(folder.Dir + "\\resetpass.bat", "@echo off\r\necho done %2\r\n");
    run.SetText(mmo1, "");
    run.SetText(txtpasswd, "Other2");
    run.Click(btnChagePasswd);
    EXPECT_EQ(run.Log(), (std::vector<std::string>{"reset passwd ...", "", Reminder}));
    EXPECT_EQ(run.Text(txtOldPasswd), "Other2");
    ASSERT_TRUE(run.Close());
}

TEST(DbWardenWindow, StateFileErrorsAreReportedAndTheWindowStillWorks)
{
    Folder folder;
    // A state file that cannot be written at the close (a folder stands in its
    // place): reported, and the program still ends.
    CreateDirectoryA(folder.StateFile().c_str(), nullptr);
    {
        Session run(folder);
        ASSERT_TRUE(run.Started());
        PostMessageA(run.Main, WM_CLOSE, 0, 0);
        HWND box = run.WaitForMessageBox();
        ASSERT_TRUE(box);
        std::string text = TextOf(GetDlgItem(box, 0xFFFF));
        EXPECT_TRUE(Contains(text, "DbWarden.exe.stat")) << text;
        PostMessageA(box, WM_COMMAND, IDOK, 0);
        EXPECT_TRUE(run.Close());
    }
    RemoveDirectoryA(folder.StateFile().c_str());
    {
        Session run(folder);
        ASSERT_TRUE(run.Started());
        run.SetText(txtSQLDir, "kept\\folder");
        ASSERT_TRUE(run.Close());
    }
    std::vector<std::string> lines = CrLfLines(ReadFileText(folder.StateFile()));
    ASSERT_EQ(lines.size(), 19u);

    // A line that does not convert: the message, then the window with what was set before it.
    lines[5] = "abc";  // Left of txtSQLDir
    std::string bad;
    for (auto &l : lines) bad += l + "\r\n";
    WriteFileText(folder.StateFile(), bad);
    {
        Session run(folder, StdOut::Piped, false);
        HWND box = run.WaitForMessageBox();
        ASSERT_TRUE(box);
        EXPECT_EQ(TextOf(GetDlgItem(box, 0xFFFF)), "'abc' is not a valid integer value");
        PostMessageA(box, WM_COMMAND, IDOK, 0);
        run.FindWindow();
        ASSERT_TRUE(run.Started());
        EXPECT_EQ(run.Text(txtSQLDir), "MySQL-5.1.50");
        run.Click(btn1);
        ASSERT_TRUE(run.Close());
        EXPECT_EQ(run.Output, "addVPath,phpadmin,plugin/phpmyadmin\r\n");
    }
}

// The password is masked where it stands as a whole value of the report;
// inside words and numbers it is left, so the report stays readable and
// shows nothing about where the password is.
TEST(DbWardenWindow, ReportMasksThePasswordOnlyAsAWholeValue)
{
    Folder folder;
    WriteFileText(folder.Dir + "\\resetpass.bat",
                  "@echo off\r\n"
                  "echo %2 opens the report\r\n"
                  "echo value=%2;\r\n"
                  "echo in words: x%2y %2x x%2 %2.%2 [MySQL-5.%2.50]\r\n"
                  "echo quoted: \"%2\" '%2' (%2) [%2]\r\n"
                  "echo set to %2.\r\n"
                  "echo %2\r\n"
                  "echo.\r\n");
    Session run(folder);
    ASSERT_TRUE(run.Started());
    run.SetText(txtpasswd, "1");
    run.Click(btnChagePasswd);
    EXPECT_EQ(run.Log(), (std::vector<std::string>{"reset passwd ...", "****** opens the report", "value=******;",
                                                   "in words: x1y 1x x1 1.1 [MySQL-5.1.50]",
                                                   "quoted: \"******\" '******' (******) [******]",
                                                   "set to ******.", "******", Reminder}));
    // The new password shows stars; the one set last is shown as it is.
    EXPECT_TRUE(GetWindowLongA(run[txtpasswd], GWL_STYLE) & ES_PASSWORD);
    EXPECT_EQ(SendMessageA(run[txtpasswd], EM_GETPASSWORDCHAR, 0, 0), '*');
    EXPECT_FALSE(GetWindowLongA(run[txtOldPasswd], GWL_STYLE) & ES_PASSWORD);
    EXPECT_EQ(SendMessageA(run[txtOldPasswd], EM_GETPASSWORDCHAR, 0, 0), 0);
    EXPECT_EQ(run.Text(txtOldPasswd), "1");
    ASSERT_TRUE(run.Close());
}

// The log shows its newest lines after each command.
TEST(DbWardenWindow, LogShowsItsNewestLines)
{
    Folder folder;
    Session run(folder);
    ASSERT_TRUE(run.Started());
    for (int i = 0; i < 40; ++i) run.Click(btn1);
    int lines = (int)SendMessageA(run[mmo1], EM_GETLINECOUNT, 0, 0);
    int first = (int)SendMessageA(run[mmo1], EM_GETFIRSTVISIBLELINE, 0, 0);
    EXPECT_GE(lines, 40);
    EXPECT_GT(first, lines - 25) << "first visible line " << first << " of " << lines;
    ASSERT_TRUE(run.Close());
}

// A state file held open by another program without sharing is reported at
// the start; the close cannot replace it while it is held and says so; the
// file keeps what it held.
TEST(DbWardenWindow, HeldStateFileIsReportedAndKept)
{
    Folder folder;
    {
        Session run(folder);
        ASSERT_TRUE(run.Started());
        run.SetText(txtSQLDir, "kept\\folder");
        ASSERT_TRUE(run.Close());
    }
    const std::string saved = ReadFileText(folder.StateFile());
    HANDLE held = CreateFileA(folder.StateFile().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    {
        Session run(folder, StdOut::Piped, false);
        HWND box = run.WaitForMessageBox();
        ASSERT_TRUE(box) << "no report at the start";
        std::string text = TextOf(GetDlgItem(box, 0xFFFF));
        EXPECT_TRUE(Contains(text, "Cannot open file") && Contains(text, "DbWarden.exe.stat")) << text;
        PostMessageA(box, WM_COMMAND, IDOK, 0);
        run.FindWindow();
        ASSERT_TRUE(run.Started());
        EXPECT_EQ(run.Text(txtSQLDir), "MySQL-5.1.50");
        PostMessageA(run.Main, WM_CLOSE, 0, 0);
        box = run.WaitForMessageBox();
        ASSERT_TRUE(box) << "no report at the close";
        PostMessageA(box, WM_COMMAND, IDOK, 0);
        EXPECT_TRUE(run.Close());
    }
    CloseHandle(held);
    EXPECT_EQ(ReadFileText(folder.StateFile()), saved);
}
