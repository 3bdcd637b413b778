// TvMath file-time, date parsing, version, process and shell routines.
#include <gtest/gtest.h>

#include "support/FolderDialog.h"
#include "support/TempFolder.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include <windows.h>
#include <shlobj.h>

#include "core/TvMath.h"
#include "ui/Forms.h"

namespace {

// Folder of the running test program, with its closing backslash, found by cutting the module path
// after its last backslash; the child program and the dist folder are reached from here, whatever
// the current folder is.
std::string TestBinFolder()
{
    char buf[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, buf, MAX_PATH);
    std::string s(buf, n);
    return s.substr(0, s.rfind('\\') + 1);
}


// Builds a FILETIME from UTC calendar fields by way of SYSTEMTIME, so the tests can name exact
// instants down to the millisecond; the fields must form a real date and time.
FILETIME UtcFileTime(int y, int mo, int d, int h, int mi, int s, int ms)
{
    SYSTEMTIME st = {};
    st.wYear = static_cast<WORD>(y);
    st.wMonth = static_cast<WORD>(mo);
    st.wDay = static_cast<WORD>(d);
    st.wHour = static_cast<WORD>(h);
    st.wMinute = static_cast<WORD>(mi);
    st.wSecond = static_cast<WORD>(s);
    st.wMilliseconds = static_cast<WORD>(ms);
    FILETIME ft;
    SystemTimeToFileTime(&st, &ft);
    return ft;
}

// Turns a UTC file time into the local clock fields that the routines under test are expected to
// print, so the expectations hold in any time zone the tests run in.
SYSTEMTIME LocalFields(const FILETIME &utc)
{
    FILETIME local;
    SYSTEMTIME st;
    FileTimeToLocalFileTime(&utc, &local);
    FileTimeToSystemTime(&local, &st);
    return st;
}

// First character of a user locale setting; the tests use it for the time or date separator that
// the expected stamps must contain.
char Regional(LCTYPE type)
{
    char buf[8] = {};
    GetLocaleInfoA(LOCALE_USER_DEFAULT, type, buf, sizeof buf);
    return buf[0];
}

// The stamp of the local fields, written out by hand.
std::string Stamp(const SYSTEMTIME &st, char dateSep)
{
    char buf[64];
    const char t = Regional(LOCALE_STIME);
    // Fields 2014, 3, 5, 9, 7, 2 with '-' and ':' give "2014-03-05 09:07:02"; milliseconds are
    // left out, so the expectation shows whether the routine truncates or rounds them.
    snprintf(buf, sizeof buf, "%04d%c%02d%c%02d %02d%c%02d%c%02d", st.wYear, dateSep, st.wMonth,
             dateSep, st.wDay, st.wHour, t, st.wMinute, t, st.wSecond);
    return buf;
}

bool SetTimes(const std::string &path, const FILETIME *created, const FILETIME *written)
{
    // Asks only for attribute writes; FILE_FLAG_BACKUP_SEMANTICS lets the same call open a folder,
    // which FoldersAndWildcards needs.
    HANDLE h = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    // A null pointer leaves that time as it is, so a caller can set only the write time and keep
    // the creation time the system gave.
    BOOL ok = SetFileTime(h, created, nullptr, written);
    CloseHandle(h);
    return ok != 0;
}

void WriteText(const std::string &path, const std::string &text)
{
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // any later call reads it or sets its times.
    std::ofstream(path, std::ios::binary) << text;
}

std::string ReadText(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

TEST(TvMathFileTime, FileTimeToLocalDateTimeKeepsMilliseconds)
{
    const FILETIME ft = UtcFileTime(2014, 3, 5, 9, 7, 2, 250);
    const SYSTEMTIME st = LocalFields(ft);
    const TDateTime want = EncodeDateTime(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
                                          st.wSecond, 250);
    // The tolerance of 1e-9 day is about 86 microseconds, well below the 250 ms being checked.
    EXPECT_NEAR(FileTimeToLocalDateTime(ft), want, 1e-9);
    // The offset from UTC is whole minutes, so the fraction keeps 2.250 s.
    const double secs = FileTimeToLocalDateTime(ft) * 86400.0;
    // The total seconds modulo 60 give the seconds within the minute, so 2.25 means the 250 ms
    // were kept.
    EXPECT_NEAR(std::fmod(secs, 60.0), 2.25, 1e-3);
}

// Each test gets a file in its own temporary folder whose last-write time is 2014-03-05
// 09:07:02.900 UTC.
class TvMathFileTimeString : public ::testing::Test {
protected:
    void SetUp() override
    {
        FFile = FTmp.Path() + "stamp.dat";
        WriteText(FFile, "x");
        // The 900 ms would round the seconds up; the expected stamps use second 02, so the routine
        // must drop milliseconds rather than round them.
        FWritten = UtcFileTime(2014, 3, 5, 9, 7, 2, 900);
        ASSERT_TRUE(SetTimes(FFile, nullptr, &FWritten));
    }
    // Restores the default stamp format so a test that switches to the DbWarden format does not
    // change the tests after it.
    void TearDown() override { SetStampFormat(StampFormatWebServer); }

    TempFolder FTmp;
    std::string FFile;
    FILETIME FWritten;
};

TEST_F(TvMathFileTimeString, LastWriteTimeInLocalTime)
{
    // The output starts non-empty to show that it is replaced, not appended to; the second call
    // shows the result is the same each time.
    std::string out = "old";
    GetFileTimeString(FFile, 0, out);
    EXPECT_EQ(out, Stamp(LocalFields(FWritten), '-'));
    std::string again;
    GetFileTimeString(FFile, 0, again);
    EXPECT_EQ(again, out);
}

TEST_F(TvMathFileTimeString, CreationTimeIsKindOne)
{
    // Reads the creation time the system gave the file, since SetUp sets only the write time.
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA(FFile.c_str(), &fd);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FindClose(h);
    std::string out;
    GetFileTimeString(FFile, 1, out);
    EXPECT_EQ(out, Stamp(LocalFields(fd.ftCreationTime), '-'));
}

TEST_F(TvMathFileTimeString, KindTwoIsNow)
{
    std::string out;
    GetFileTimeString(FFile, 2, out);
    // Replacing the locale's time separator with ':' lets one fixed format read the stamp back,
    // whatever the user's locale uses.
    const TDateTime stamp = StrToDateTimeFmt(
        StringReplaceAll(out, std::string(1, Regional(LOCALE_STIME)), ":"), "yyyy-mm-dd", '-',
        "hh:mm:ss", ':');
    // The difference is in days, so times 86400 gives seconds; three seconds allow for the time
    // between the two calls.
    EXPECT_LT(std::fabs(Now() - stamp) * 86400.0, 3.0) << out;
    // Also for a name that matches nothing.
    std::string missing;
    GetFileTimeString(FTmp.Path() + "none.dat", 2, missing);
    // 19 is the length of a stamp such as "2014-03-05 09:07:02", so kind 2 gives the current time
    // even when no file matches.
    EXPECT_EQ(missing.size(), 19u);
}

TEST_F(TvMathFileTimeString, OtherKindsLeaveTheOutput)
{
    // Kinds above 2 leave the output exactly as it was, 255 included.
    for (uint8_t kind : {3, 7, 255}) {
        std::string out = "keep";
        GetFileTimeString(FFile, kind, out);
        EXPECT_EQ(out, "keep") << int(kind);
    }
}

TEST_F(TvMathFileTimeString, MissingNameGivesEmptyText)
{
    for (uint8_t kind : {0, 1}) {
        // For kinds 0 and 1 a name that matches nothing empties the output instead of leaving it.
        std::string out = "old";
        GetFileTimeString(FTmp.Path() + "none.dat", kind, out);
        EXPECT_EQ(out, "") << int(kind);
    }
}

TEST_F(TvMathFileTimeString, FoldersAndWildcards)
{
    const std::string sub = FTmp.Path() + "sub";
    CreateDirectoryA(sub.c_str(), nullptr);
    const FILETIME folderTime = UtcFileTime(2011, 6, 7, 8, 9, 10, 0);
    // Folder times are read as well; the helper opens folders with backup semantics.
    ASSERT_TRUE(SetTimes(sub, nullptr, &folderTime));
    std::string out;
    GetFileTimeString(sub, 0, out);
    EXPECT_EQ(out, Stamp(LocalFields(folderTime), '-'));

    // The wildcard matches only stamp.dat here, since sub has no .dat ending, so its time is the
    // one expected.
    GetFileTimeString(FTmp.Path() + "*.dat", 0, out);
    EXPECT_EQ(out, Stamp(LocalFields(FWritten), '-'));
}

TEST_F(TvMathFileTimeString, StampFormatOfDbWardenUsesTheDateSeparator)
{
    // With the DbWarden format the date parts are joined by the locale's date separator instead of
    // '-'.
    SetStampFormat(StampFormatDbWarden);
    std::string out;
    GetFileTimeString(FFile, 0, out);
    EXPECT_EQ(out, Stamp(LocalFields(FWritten), Regional(LOCALE_SDATE)));
}

TEST(TvMathStrToDateTime, ParsesWithTheGivenFormats)
{
    // These cases show that single-digit month and day are accepted, a leap day is valid and
    // blanks around the text are ignored.
    struct Case { const char *text; TDateTime want; } cases[] = {
        {"2014-03-05 09:07:02", EncodeDateTime(2014, 3, 5, 9, 7, 2, 0)},
        {"2014-03-05", EncodeDateTime(2014, 3, 5, 0, 0, 0, 0)},
        {"1994-10-29 19:43:31", EncodeDateTime(1994, 10, 29, 19, 43, 31, 0)},
        {"1994-1-5 08:00:00", EncodeDateTime(1994, 1, 5, 8, 0, 0, 0)},
        {"2000-02-29 23:59:59", EncodeDateTime(2000, 2, 29, 23, 59, 59, 0)},
        {" 2014-03-05 09:07:02 ", EncodeDateTime(2014, 3, 5, 9, 7, 2, 0)},
    };
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(StrToDateTimeFmt(c.text, "yyyy-mm-dd", '-', "hh:mm:ss", ':'), c.want)
            << c.text;

    // The order of the date follows the format.
    EXPECT_DOUBLE_EQ(StrToDateTimeFmt("05.03.2014 09.07.02", "dd.mm.yyyy", '.', "hh.mm.ss", '.'),
                     EncodeDateTime(2014, 3, 5, 9, 7, 2, 0));
    // Single-letter parts in the format still read numbers without leading zeros.
    EXPECT_DOUBLE_EQ(StrToDateTimeFmt("3/5/2014", "m/d/yyyy", '/', "hh:mm:ss", ':'),
                     EncodeDateTime(2014, 3, 5, 0, 0, 0, 0));
}

TEST(TvMathStrToDateTime, RejectsOtherTexts)
{
    // Each text fails for one reason: wrong separator, empty or blank text, an incomplete date,
    // month 13, 30 February, hour 24, minute 60, text after the date or time, or another format
    // entirely.
    for (const char *bad : {"2014/03/05 09:07:02", "", " ", "abc", "2014-03", "2014-13-01",
                            "2014-02-30", "2014-03-05 24:00:00", "2014-03-05 09:60:00",
                            "2014-03-05x", "2014-03-05 09:07:02 x", "Wed, 05 Mar 2014"}) {
        try {
            StrToDateTimeFmt(bad, "yyyy-mm-dd", '-', "hh:mm:ss", ':');
            ADD_FAILURE() << "parsed '" << bad << "'";
        } catch (const EConvertError &e) {
            // The message quotes the text as given, so the failing input can be seen in a log.
            EXPECT_EQ(std::string(e.what()),
                      std::string("'") + bad + "' is not a valid date and time");
        }
    }
}

TEST(TvMathVersion, ReadsTheVersionResource)
{
    // The dist folder lies two levels above the test program's folder; the two built programs
    // carry the versions checked here.
    const std::string dist = TestBinFolder() + "..\\..\\dist\\";
    std::string out = "old";
    GetFileVersionString(dist + "TovWebServer.exe", out);
    EXPECT_EQ(out, "1.3.0.0");
    GetFileVersionString(dist + "plugin\\DbWarden.exe", out);
    EXPECT_EQ(out, "1.0.0.0");
}

TEST(TvMathVersion, NoResourceGivesZeros)
{
    TempFolder tmp;
    WriteText(tmp.Path() + "plain.txt", "no version here");
    // A program without a version resource, a text file, a missing file and an empty name each
    // give zeros, and the old output is replaced.
    const std::string files[] = {
        TestBinFolder() + "tvmath_child.exe", // a program without a version resource
        tmp.Path() + "plain.txt",
        tmp.Path() + "missing.exe",
        "",
    };
    for (const std::string &f : files) {
        std::string out = "old";
        GetFileVersionString(f, out);
        EXPECT_EQ(out, "0.0.0.0") << f;
    }
}

class TvMathRunAndWait : public ::testing::Test {
protected:
    // The child program sits beside the test program, so its path does not depend on the current
    // folder.
    std::string Child() const { return TestBinFolder() + "tvmath_child.exe"; }
    TempFolder FTmp;
};

TEST_F(TvMathRunAndWait, WaitsForTheEndInTheProgramFolder)
{
    const std::string out = FTmp.Path() + "out.txt";
    // Run from another current folder: the child must start in the program's.
    char old[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, old);
    // The current folder is moved to the temporary folder so the check shows that RunAndWait sets
    // the child's own folder and does not inherit the caller's.
    SetCurrentDirectoryA(FTmp.Path().c_str());
    // The child writes its current folder into the named file; the expectation can only hold if
    // RunAndWait returned after the child ended.
    RunAndWait("\"" + Child() + "\" \"" + out + "\" 500");
    SetCurrentDirectoryA(old);

    std::string folder = TestBinFolder();
    // The child writes its folder without the closing backslash, so one is removed here to match.
    folder.pop_back();
    EXPECT_EQ(ReadText(out), folder + "\n0\n");
}

TEST_F(TvMathRunAndWait, QuotedProgramPathWithBlanks)
{
    // Both the folder and the program name contain blanks, so the program path stays whole only if
    // the quotes are respected.
    TempFolder spaced(" with blank");
    const std::string copy = spaced.Path() + "tvmath child.exe";
    ASSERT_TRUE(CopyFileA(Child().c_str(), copy.c_str(), FALSE));
    const std::string out = FTmp.Path() + "out.txt";
    RunAndWait("\"" + copy + "\" \"" + out + "\"");
    EXPECT_NE(ReadText(out), "");
}

TEST_F(TvMathRunAndWait, ChildGetsNoInheritableHandles)
{
    // The event is made inheritable and starts signaled; its handle value is passed to the child,
    // which could reset it only if the handle had been inherited.
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    HANDLE ev = CreateEventA(&sa, TRUE, TRUE, nullptr);
    ASSERT_NE(ev, nullptr);
    const std::string out = FTmp.Path() + "out.txt";
    RunAndWait("\"" + Child() + "\" \"" + out + "\" 0 " +
               std::to_string(reinterpret_cast<uintptr_t>(ev)));
    EXPECT_NE(ReadText(out), "");
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0); // the child could not reset it
    CloseHandle(ev);
}

// Runs call on a helper thread and waits for it up to ms. Message boxes that
// this process shows meanwhile are answered and their texts kept in boxes.
// True when the call returned.
bool ReturnsWithin(std::function<void()> call, DWORD ms, std::vector<std::string> &boxes)
{
    // The flag is shared with the thread so that it stays valid even when the thread is detached
    // and outlives this function.
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread worker([call, done] {
        call();
        *done = true;
    });
    DWORD start = GetTickCount();
    // The loop polls every 50 ms until the call ends or ms milliseconds have passed; GetTickCount
    // differences stay correct across its wraparound.
    while (!*done && GetTickCount() - start < ms) {
        struct Found {
            std::vector<HWND> shown;
        } found;
        EnumWindows(
            [](HWND w, LPARAM p) -> BOOL {
                DWORD pid = 0;
                GetWindowThreadProcessId(w, &pid);
                char cls[32] = {};
                GetClassNameA(w, cls, sizeof cls);
                // "#32770" is the window class of dialogs, message boxes among them; only visible
                // ones of this process are taken.
                if (pid == GetCurrentProcessId() && IsWindowVisible(w) && std::string(cls) == "#32770")
                    reinterpret_cast<Found *>(p)->shown.push_back(w);
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&found));
        for (HWND w : found.shown) {
            char text[512] = {};
            // The timeout keeps a hung box from stopping the polling loop.
            SendMessageTimeoutA(w, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 2000,
                                nullptr);
            boxes.push_back(text[0] ? text : "(a box)");
            // Both OK and close are posted so that boxes with or without an OK button go away.
            PostMessageA(w, WM_COMMAND, IDOK, 0);
            PostMessageA(w, WM_CLOSE, 0, 0);
        }
        Sleep(50);
    }
    if (!*done) {
        worker.detach();  // still running: the test fails, the process ends with it
        return false;
    }
    // Joining here waits for the thread's last step, so the caller may use what the call wrote.
    worker.join();
    return true;
}

TEST_F(TvMathRunAndWait, MissingProgramReturns)
{
    // It returns at once and shows nothing, for a missing program and for an
    // empty command line.
    for (const std::string &cmd : {"\"" + FTmp.Path() + "missing.exe\" x", std::string()}) {
        // Ten seconds are far more than an immediate return needs, so only waiting on something or
        // showing a box can fail this.
        std::vector<std::string> boxes;
        EXPECT_TRUE(ReturnsWithin([cmd] { RunAndWait(cmd); }, 10000, boxes)) << cmd;
        EXPECT_TRUE(boxes.empty()) << cmd << ": " << boxes[0];
    }
}

TEST(TvMathShell, OpenStartsTheProgramInTheProgramFolder)
{
    // Started without arguments, the fixture writes its current folder beside itself.
    const std::string marker = TestBinFolder() + "tvmath_child.opened";
    DeleteFileA(marker.c_str());
    ShellOpen(TestBinFolder() + "tvmath_child.exe");
    std::string text;
    // Waits up to 200 steps of 50 ms, ten seconds in all, for the child to write the marker, since
    // ShellOpen does not wait for the program.
    for (int i = 0; i < 200 && text.empty(); ++i) {
        Sleep(50);
        text = ReadText(marker);
    }
    DeleteFileA(marker.c_str());
    std::string folder = TestBinFolder();
    folder.pop_back();
    EXPECT_EQ(text, folder + "\n0\n");
}

TEST(TvMathShell, OpenOfAMissingFileReturns)
{
    // A failure shows nothing and the call does not wait for anything.
    std::vector<std::string> boxes;
    // The name has blanks and an extension with no program for it, so it fails whether the file
    // exists or not.
    const std::string missing = TestBinFolder() + "no such file.xyz";
    EXPECT_TRUE(ReturnsWithin([missing] { ShellOpen(missing); }, 10000, boxes));
    EXPECT_TRUE(boxes.empty()) << boxes[0];
}

// Finds the folder dialog of the given thread and drives it: a selection is
// confirmed once the dialog shows it.
class DialogDriver {
public:
    // An empty selection and no item cancels the dialog.
    DialogDriver(DWORD threadId, std::string selection, LPITEMIDLIST item = nullptr)
        : FThreadId(threadId), FSelection(std::move(selection)), FItem(item),
          FThread([this] { Run(); })
    {
    }
    // Joining in the destructor makes each test's inner block wait until the driver thread has
    // pressed a button or given up.
    ~DialogDriver() { FThread.join(); }
    bool Found() const { return FFound; }
    bool Selected() const { return FSelected; }
    // The window that owned the dialog.
    HWND Owner() const { return FOwner; }

private:
    void Run()
    {
        // Waits up to 20 seconds for a folder dialog of the given thread; the test thread blocks
        // inside SelectFolder meanwhile.
        HWND dialog = folderdlg::WaitForDialog(FThreadId, 20000);
        if (!dialog)
            return;
        // The owner is read while the dialog still exists, before any button is pressed.
        FOwner = GetWindow(dialog, GW_OWNER);
        FFound = true;
        if (FSelection.empty() && !FItem) {
            folderdlg::Press(dialog, IDCANCEL);
            return;
        }
        // Selects by item list when one was given, else by path, waiting up to 20 seconds for the
        // dialog to show it.
        FSelected = FItem ? folderdlg::Select(dialog, FItem, 20000) : folderdlg::Select(dialog, FSelection, 20000);
        // OK is pressed only when the selection was shown, so a failed selection ends in a cancel
        // rather than a wrong folder.
        folderdlg::Press(dialog, FSelected ? IDOK : IDCANCEL);
    }

    DWORD FThreadId;
    std::string FSelection;
    LPITEMIDLIST FItem;
    // These fields are written by the driver thread and read by the test thread, so they are
    // atomic.
    std::atomic<HWND> FOwner{nullptr};
    std::atomic<bool> FFound{false};
    std::atomic<bool> FSelected{false};
    // Declared last, so it starts only after every other field is initialised and Run never sees
    // an unset member.
    std::thread FThread;
};

class TvMathSelectFolder : public ::testing::Test {
protected:
    // COM is set up for each test because the shell's folder dialog runs on this thread.
    void SetUp() override { CoInitialize(nullptr); }
    void TearDown() override { CoUninitialize(); }
};

TEST_F(TvMathSelectFolder, CancelGivesFalseAndANullList)
{
    // A non-null dummy value shows that a cancel sets the list to null; it is never dereferenced.
    LPITEMIDLIST list = reinterpret_cast<LPITEMIDLIST>(1);
    std::string path = "keep";
    bool ok;
    {
        // The driver starts before SelectFolder, which shows the dialog on this thread and returns
        // only when the driver presses a button.
        DialogDriver driver(GetCurrentThreadId(), "");
        ok = SelectFolder(list, path);
        ASSERT_TRUE(driver.Found());
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(path, "keep");
    FreeItemIdList(list); // null: nothing to free
}

TEST_F(TvMathSelectFolder, ChosenFolderGivesItsPath)
{
    // A folder the dialog's tree can reach (the temporary folder lies under a
    // hidden one).
    const std::string folder = "C:\\tvmath_pick_" + std::to_string(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    LPITEMIDLIST list = nullptr;
    std::string path;
    bool ok;
    {
        DialogDriver driver(GetCurrentThreadId(), folder);
        ok = SelectFolder(list, path);
        ASSERT_TRUE(driver.Found());
        ASSERT_TRUE(driver.Selected());
    }
    EXPECT_TRUE(ok);
    EXPECT_NE(list, nullptr);
    EXPECT_TRUE(SameText(path, folder)) << path;
    FreeItemIdList(list);
    RemoveDirectoryA(folder.c_str());
}

} // namespace

namespace {

TEST_F(TvMathSelectFolder, VirtualFolderGivesFalseAndKeepsThePath)
{
    LPITEMIDLIST computer = nullptr;
    // CSIDL_DRIVES is the Computer folder, which has no file system path, so SelectFolder cannot
    // turn the selection into one.
    ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_DRIVES, &computer), S_OK);
    LPITEMIDLIST list = nullptr;
    std::string path = "keep";
    bool ok;
    {
        DialogDriver driver(GetCurrentThreadId(), "", computer);
        ok = SelectFolder(list, path);
        ASSERT_TRUE(driver.Found());
        ASSERT_TRUE(driver.Selected());
    }
    EXPECT_FALSE(ok);
    EXPECT_NE(list, nullptr); // the caller frees it
    EXPECT_EQ(path, "keep");
    FreeItemIdList(list);
    // The shell allocated this list, so it is freed with CoTaskMemFree.
    CoTaskMemFree(computer);
}

} // namespace

namespace {

// The dialog is owned by the application's window, so that it stands over it.
TEST_F(TvMathSelectFolder, DialogIsOwnedByTheApplicationsWindow)
{
    ui::TForm form(nullptr);
    form.SetBounds(100, 100, 300, 200);
    ui::TForm *saved = ui::Application->MainForm();
    // The form is made the main form and shown so that it has a window the dialog can be owned by.
    ui::Application->SetMainForm(&form);
    form.Show();
    LPITEMIDLIST list = nullptr;
    std::string path;
    HWND owner = nullptr;
    {
        DialogDriver driver(GetCurrentThreadId(), "");
        SelectFolder(list, path);
        ASSERT_TRUE(driver.Found());
        owner = driver.Owner();
    }
    FreeItemIdList(list);
    // The earlier main form is restored before the check, so a failing expectation does not leave
    // this form in place.
    ui::Application->SetMainForm(saved);
    EXPECT_EQ(owner, form.Handle());
}

} // namespace
