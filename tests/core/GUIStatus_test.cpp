// The state file: blocks by kind, the stamp, files cut short, conversion errors.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/GUIStatus.h"
#include "core/TvMath.h"
#include "ui/ExtCtrls.h"
#include "ui/Forms.h"
#include "ui/Grids.h"
#include "ui/Menus.h"
#include "ui/StdCtrls.h"

using namespace ui;

namespace {

// Returns the full path of the running program, cut to exactly the n characters the call reports;
// both the expected stamp and the default state-file name are built from it.
std::string ExeName()
{
    char buf[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
    return std::string(buf, n);
}

// The first line a state file of this build must carry: the program's file time as
// GetFileTimeString formats it, with the 0 argument used throughout. The tests below show that a
// load rejects any other first line.
std::string ExpectedStamp()
{
    std::string s;
    GetFileTimeString(ExeName(), 0, s);
    return s;
}

// Binary mode keeps each CR LF byte for byte, so whole files can be compared with Join results.
std::string ReadFile(const std::string &name)
{
    std::ifstream f(name, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Binary mode, and the stream truncates an existing file, so the file holds exactly data
// afterwards.
void WriteFile(const std::string &name, const std::string &data)
{
    std::ofstream f(name, std::ios::binary);
    f << data;
}

// Every line, the last included, ends in CR LF, as in a saved state file; {"s", "1"} gives
// "s\r\n1\r\n", and an empty list gives "".
std::string Join(const std::vector<std::string> &lines)
{
    std::string s;
    for (const std::string &l : lines) s += l + "\r\n";
    return s;
}

// A window with one control of each kind the state file knows.
class GUIStatusTest : public ::testing::Test {
protected:
    // Each test gets its own temp folder named by process id and a rising counter, so repeated or
    // parallel runs never share a state file; File itself is not created, so a first LoadStatus
    // finds nothing to read.
    void SetUp() override
    {
        char tmp[MAX_PATH];
        GetTempPathA(sizeof tmp, tmp);
        static int n = 0;
        Dir = std::string(tmp) + "guistatus_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(++n);
        CreateDirectoryA(Dir.c_str(), nullptr);
        File = Dir + "\\app.exe.stat";

        Form = new TForm(nullptr);
        Form->SetBounds(100, 100, 500, 400);
        Form->Handle();
        Grid = new TStringGrid(Form);
        Grid->SetParent(Form);
        // Two columns, three rows and no fixed column: a saved grid block then has a row count of
        // 3 and three row lines of two cells each.
        Grid->SetColCount(2);
        Grid->SetRowCount(3);
        Grid->SetFixedCols(0);
        Grid->SetBounds(5, 6, 200, 100);
        Memo = new TMemo(Form);
        Memo->SetParent(Form);
        Memo->SetBounds(210, 6, 150, 100);
        Edit = new TEdit(Form);
        Edit->SetParent(Form);
        Edit->SetBounds(7, 120, 90, 24);
        // "80" and a ticked box are the values that tests expect to survive every rejected or
        // partial load.
        Edit->SetText("80");
        Check = new TCheckBox(Form);
        Check->SetParent(Form);
        Check->SetBounds(7, 150, 119, 21);
        Check->SetChecked(true);
    }
    // Files are removed before the folder because RemoveDirectoryA only removes an empty folder;
    // tests that write other files there delete them themselves.
    void TearDown() override
    {
        delete Form;
        DeleteFileA(File.c_str());
        RemoveDirectoryA(Dir.c_str());
    }
    // The web server's order: grid, memo, edit, check box.
    void RegisterAll(TGUIStatus &gs)
    {
        // An empty option set writes each block in full: geometry, then content.
        gs.AddControl(Grid, {});
        gs.AddControl(Memo, {});
        gs.AddControl(Edit, {});
        gs.AddControl(Check, {});
    }

    // Dir is the per-test folder and File the state file inside it that most tests pass to
    // LoadStatus.
    std::string Dir, File;
    TForm *Form = nullptr;
    TStringGrid *Grid = nullptr;
    TMemo *Memo = nullptr;
    TEdit *Edit = nullptr;
    TCheckBox *Check = nullptr;
};

}  // namespace

TEST_F(GUIStatusTest, WritesTheBlocksInRegistrationOrder)
{
    Grid->SetRowCells(0, {"h1", "h2"});
    Grid->SetRowCells(1, {"a", ""});
    Grid->SetRowCells(2, {"", "c"});
    Memo->Lines().SetText("");
    TGUIStatus gs(nullptr);
    RegisterAll(gs);
    // Loading a file that does not exist yet only sets the name that the following SaveStatus
    // writes to; no control changes.
    gs.LoadStatus(File);
    gs.SaveStatus();
    // Trace: stamp; grid Left, Top, Width, Height, row count 3, then each row with every cell
    // followed by "$$$", so ("a","") becomes "a$$$$$$"; memo bounds and a line count of 0 with no
    // lines; edit bounds and text; check box bounds and -1 for ticked.
    std::vector<std::string> expected = {ExpectedStamp(),
                                         "5", "6", "200", "100", "3", "h1$$$h2$$$", "a$$$$$$", "$$$c$$$",
                                         "210", "6", "150", "100", "0",
                                         "7", "120", "90", "24", "80",
                                         "7", "150", "119", "21", "-1"};
    EXPECT_EQ(ReadFile(File), Join(expected));
}

TEST_F(GUIStatusTest, RoundTripRestoresEveryControl)
{
    Grid->SetRowCells(0, {"h1", "h2"});
    Grid->SetRowCells(1, {"a", ""});
    Grid->SetRowCells(2, {"b", "c"});
    // Trailing empty lines and trailing blanks survive, and so does the block after the memo.
    Memo->Lines().SetText("index.php \r\n\r\n  x\r\n\r\n\r\n");
    // Five lines, two of them empty at the end, so the memo's count line must bring back empties
    // the text alone would lose.
    std::vector<std::string> memoLines = Memo->Lines().ToVector();
    ASSERT_EQ(memoLines.size(), 5u);
    Edit->SetText("8080");
    Check->SetChecked(false);
    {
        TGUIStatus gs(nullptr);
        RegisterAll(gs);
        gs.LoadStatus(File);
        gs.SaveStatus();
    }
    // Every saved value is changed here, so each expectation below proves the load, not the old
    // state.
    Grid->SetRowCount(1);
    Grid->SetBounds(0, 0, 10, 10);
    Memo->Lines().SetText("changed");
    Edit->SetText("1");
    Check->SetChecked(true);

    TGUIStatus gs(nullptr);
    RegisterAll(gs);
    gs.LoadStatus(File);
    EXPECT_EQ(Grid->RowCount(), 3);
    EXPECT_EQ(Grid->Left(), 5);
    EXPECT_EQ(Grid->Width(), 200);
    EXPECT_EQ(Grid->Cells(0, 0), "h1");
    EXPECT_EQ(Grid->Cells(1, 1), " ") << "an empty cell comes back as one blank";
    EXPECT_EQ(Grid->Cells(1, 2), "c");
    EXPECT_EQ(Memo->Lines().ToVector(), memoLines);
    EXPECT_EQ(Edit->Text(), "8080");
    EXPECT_FALSE(Check->Checked());
}

// Each case loads row 1 from one line and checks all three cells; pieces between "$$$" fill the
// columns in order.
TEST_F(GUIStatusTest, GridRowLinesAreSplitAtDollars)
{
    struct Case {
        std::string line;
        std::vector<std::string> cells;  // the three cells after the load
    } cases[] = {
        {"a$$$$$$c$$$", {"a", " ", "c"}},
        {"a$$$b$$$c$$$d$$$e$$$", {"a", "b", "c"}},  // pieces beyond the columns dropped
        {"a$$$b", {"a", "b", ""}},                  // the rest after the last $$$ is a piece
        {"a$$$", {"a", "", ""}},
        {"", {"", "", ""}},
        {"$$$$", {" ", "$", ""}},
    };
    // Three columns here, so a line with more pieces shows the surplus dropped and a shorter one
    // shows the rest emptied.
    Grid->SetColCount(3);
    TGUIStatus gs(nullptr);
    // With no move and no size the grid block is only the row count and the row lines: "2",
    // "h$$$", then the case line.
    gs.AddControl(Grid, {gtNoMove, gtNoSize});
    for (const Case &c : cases) {
        // Row 1 is refilled before each load so that a cell the load leaves alone would still show
        // x, y or z.
        Grid->SetRowCells(1, {"x", "y", "z"});
        WriteFile(File, Join({ExpectedStamp(), "2", "h$$$", c.line}));
        gs.LoadStatus(File);
        EXPECT_EQ(Grid->RowCount(), 2) << c.line;
        for (int col = 0; col < 3; ++col) EXPECT_EQ(Grid->Cells(col, 1), c.cells[col]) << c.line << " col " << col;
    }
}

TEST_F(GUIStatusTest, EmptyMemoIsZeroAndTheNextBlockFollows)
{
    Memo->Lines().Clear();
    TGUIStatus gs(nullptr);
    gs.AddControl(Memo, {gtNoMove, gtNoSize});
    gs.AddControl(Edit, {gtNoMove, gtNoSize});
    gs.LoadStatus(File);
    gs.SaveStatus();
    // An empty memo writes "0" and no lines, and the edit's text follows straight after it.
    EXPECT_EQ(ReadFile(File), Join({ExpectedStamp(), "0", "80"}));
    Memo->Lines().SetText("a");
    Edit->SetText("x");
    // With no name, LoadStatus reads the file named by the earlier call.
    gs.LoadStatus();
    EXPECT_EQ(Memo->Lines().Count(), 0);
    EXPECT_EQ(Edit->Text(), "80");
}

// For each malformed file, no control is changed; the stamp must match the first line exactly,
// text before it included.
TEST_F(GUIStatusTest, FilesThatAreNotTakenLeaveTheControls)
{
    TGUIStatus gs(nullptr);
    RegisterAll(gs);
    struct Case {
        const char *what;
        std::string data;
    } cases[] = {
        {"another stamp", Join({"1999-01-01 00:00:00", "1", "2", "3", "4", "1", "q$$$"})},
        {"stamp with text before it", Join({"X" + ExpectedStamp(), "1"})},
        {"empty file", ""},
        {"cut after the stamp", Join({ExpectedStamp()})},
    };
    for (const Case &c : cases) {
        WriteFile(File, c.data);
        gs.LoadStatus(File);
        EXPECT_EQ(Grid->Left(), 5) << c.what;
        EXPECT_EQ(Grid->RowCount(), 3) << c.what;
        EXPECT_EQ(Edit->Text(), "80") << c.what;
        EXPECT_TRUE(Check->Checked()) << c.what;
    }
    // The next save writes the file anew with this build's stamp.
    gs.SaveStatus();
    // Only the first line is checked: the rejected file was replaced by one starting with this
    // build's stamp.
    EXPECT_EQ(ReadFile(File).substr(0, ExpectedStamp().size() + 2), ExpectedStamp() + "\r\n");
}

TEST_F(GUIStatusTest, FileCutInsideABlockKeepsWhatWasSet)
{
    TGUIStatus gs(nullptr);
    RegisterAll(gs);
    // Grid complete, memo cut after its first of two lines; edit and check box untouched.
    WriteFile(File, Join({ExpectedStamp(), "1", "2", "300", "90", "2", "h$$$g$$$", "r$$$s$$$",
                          "0", "0", "50", "50", "2", "only"}));
    gs.LoadStatus(File);
    EXPECT_EQ(Grid->Width(), 300);
    EXPECT_EQ(Grid->RowCount(), 2);
    EXPECT_EQ(Grid->Cells(1, 1), "s");
    EXPECT_EQ(Memo->Width(), 50);
    EXPECT_EQ(Memo->Lines().ToVector(), std::vector<std::string>{"only"});
    EXPECT_EQ(Edit->Text(), "80");
    EXPECT_EQ(Edit->Left(), 7);
}

// A nonzero number ticks the box and 0 clears it; "0" after "5" shows each load sets the state
// anew rather than keeping the last.
TEST_F(GUIStatusTest, CheckBoxReadsAnyNumberAsBoolean)
{
    TGUIStatus gs(nullptr);
    gs.AddControl(Check, {gtNoMove, gtNoSize});
    struct Case {
        const char *line;
        bool ticked;
    } cases[] = {{"-1", true}, {"0", false}, {"5", true}, {"0", false}};
    for (const Case &c : cases) {
        WriteFile(File, Join({ExpectedStamp(), c.line}));
        gs.LoadStatus(File);
        EXPECT_EQ(Check->Checked(), c.ticked) << c.line;
    }
    // A line that is no number raises EConvertError out of LoadStatus.
    WriteFile(File, Join({ExpectedStamp(), "yes"}));
    try {
        gs.LoadStatus(File);
        FAIL() << "no conversion error";
    } catch (const EConvertError &e) {
        EXPECT_STREQ(e.what(), "'yes' is not a valid boolean value");
    }
}

TEST_F(GUIStatusTest, BadNumberAfterTheGridsReachesTheCaller)
{
    TGUIStatus gs(nullptr);
    RegisterAll(gs);
    // The edit's Left line "abc" fails: the grid and memo blocks before it are already applied,
    // while the edit and the check box keep their values.
    WriteFile(File, Join({ExpectedStamp(), "1", "2", "300", "90", "2", "h$$$g$$$", "r$$$s$$$",
                          "0", "0", "50", "50", "1", "index.htm",
                          "abc", "120", "90", "24", "81",
                          "7", "150", "119", "21", "0"}));
    try {
        gs.LoadStatus(File);
        FAIL() << "no conversion error";
    } catch (const EConvertError &e) {
        EXPECT_STREQ(e.what(), "'abc' is not a valid integer value");
    }
    EXPECT_EQ(Grid->Cells(1, 1), "s");
    EXPECT_EQ(Memo->Lines().ToVector(), std::vector<std::string>{"index.htm"});
    EXPECT_EQ(Edit->Text(), "80");
    EXPECT_TRUE(Check->Checked());
}

TEST_F(GUIStatusTest, OptionsLeaveOutTheirLines)
{
    TLabel *label = new TLabel(Form);
    label->SetParent(Form);
    label->SetCaption("端口");
    TMainMenu *menu = new TMainMenu(Form);
    TMenuItem *item = new TMenuItem(Form);
    menu->Items()->Add(item);
    item->SetChecked(true);
    TComboBox *combo = new TComboBox(Form);
    combo->SetParent(Form);
    combo->Items().SetText("a\r\nb\r\n");
    combo->SetItemIndex(1);
    TPanel *panel = new TPanel(Form);
    panel->SetParent(Form);
    panel->SetBounds(1, 2, 3, 4);
    panel->SetCaption("p");

    TGUIStatus gs(nullptr);
    // Trace of the saved lines: gtNoTxt gives edit bounds 7, 120, 90, 24 without text; gtNoMove
    // gives 90, 24, 80; the grid with no size and no text gives 5, 6; the label only its caption;
    // the menu item -1; the combo box its index 1; the panel 1, 2 and "p"; the form its caption.
    gs.AddControl(Edit, {gtNoTxt});        // geometry only (a password edit)
    gs.AddControl(Edit, {gtNoMove});       // registered twice: two blocks
    gs.AddControl(Grid, {gtNoSize, gtNoTxt});
    gs.AddControl(label, {});              // no window: no geometry
    gs.AddControl(item, {});
    gs.AddControl(combo, {gtNoMove, gtNoSize});
    gs.AddControl(panel, {gtNoSize});
    gs.AddControl(Form, {gtNoMove, gtNoSize});
    // Set after registering, yet saved, so captions are read when SaveStatus runs.
    Form->SetCaption("form");
    gs.LoadStatus(File);
    gs.SaveStatus();
    EXPECT_EQ(ReadFile(File), Join({ExpectedStamp(), "7", "120", "90", "24", "90", "24", "80", "5", "6",
                                    "端口", "-1", "1", "1", "2", "p", "form"}));

    combo->SetItemIndex(0);
    item->SetChecked(false);
    label->SetCaption("x");
    Edit->SetText("zz");
    // Reloading the same file puts every changed value back; the edit's second block restores
    // "80".
    gs.LoadStatus();
    EXPECT_EQ(combo->ItemIndex(), 1);
    EXPECT_TRUE(item->Checked());
    EXPECT_EQ(label->Caption(), "端口");
    EXPECT_EQ(Edit->Text(), "80");
}

TEST_F(GUIStatusTest, NamesResolveBesideTheProgramAndFoldersAreMade)
{
    std::string sub = "guistatus_sub_" + std::to_string(GetCurrentProcessId());
    std::string exeDir = ExeName().substr(0, ExeName().rfind('\\') + 1);
    TGUIStatus gs(nullptr);
    gs.AddControl(Edit, {});
    // A relative name resolves against the program's folder, and the load creates that folder when
    // it is missing.
    gs.LoadStatus(sub + "\\x.stat");
    EXPECT_EQ(gs.FileName(), exeDir + sub + "\\x.stat");
    EXPECT_NE(GetFileAttributesA((exeDir + sub).c_str()), INVALID_FILE_ATTRIBUTES) << "folder made";
    EXPECT_EQ(Edit->Text(), "80");
    gs.SaveStatus();  // the first save creates the file
    EXPECT_EQ(ReadFile(gs.FileName()), Join({ExpectedStamp(), "7", "120", "90", "24", "80"}));
    DeleteFileA(gs.FileName().c_str());
    RemoveDirectoryA((exeDir + sub).c_str());

    // The default name: the program's full name with ".stat".
    TGUIStatus def(nullptr);
    def.LoadStatus();
    EXPECT_EQ(def.FileName(), ExeName() + ".stat");
}

TEST_F(GUIStatusTest, SaveThatCannotCreateTheFileRaises)
{
    TGUIStatus never(nullptr);
    never.AddControl(Edit, {});
    // With no LoadStatus before it there is no file name, and the save raises EFCreateError.
    EXPECT_THROW(never.SaveStatus(), EFCreateError) << "no LoadStatus: no name";

    // Unlike a load, a save with a name in a missing folder creates no folders: it raises, naming
    // the file, and nothing is left on disk.
    std::string missing = Dir + "\\no\\such\\folder.stat";
    try {
        never.SaveStatus(missing);
        FAIL() << "no error";
    } catch (const EFCreateError &e) {
        EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
    }
    EXPECT_EQ(GetFileAttributesA(missing.c_str()), INVALID_FILE_ATTRIBUTES);
}

// A state file that exists but that another program holds open without
// sharing is no missing file: the load says so, naming it, and leaves the
// controls; a save meanwhile fails too, and the file keeps what it held.
TEST_F(GUIStatusTest, HeldFileIsReportedAndKeptAsItIs)
{
    Edit->SetText("4321");
    TGUIStatus writer(nullptr);
    RegisterAll(writer);
    writer.LoadStatus(File);
    writer.SaveStatus();
    const std::string saved = ReadFile(File);
    Edit->SetText("80");

    // Share mode 0 opens the file exclusively, so the runner can neither read nor rewrite it while
    // held.
    HANDLE held = CreateFileA(File.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    TGUIStatus gs(nullptr);
    RegisterAll(gs);
    try {
        gs.LoadStatus(File);
        ADD_FAILURE() << "no error";
    } catch (const EFOpenError &e) {
        // The error text carries the file name in double quotes.
        EXPECT_NE(std::string(e.what()).find("\"" + File + "\""), std::string::npos) << e.what();
    }
    // The failed load still keeps the name, so the later LoadStatus() can retry the same file.
    EXPECT_EQ(gs.FileName(), File);
    EXPECT_EQ(Edit->Text(), "80");
    EXPECT_THROW(gs.SaveStatus(), EFCreateError);
    CloseHandle(held);
    // The failed save left the held file's bytes as they were.
    EXPECT_EQ(ReadFile(File), saved);

    // Released, the same file loads.
    gs.LoadStatus();
    EXPECT_EQ(Edit->Text(), "4321");
}

TEST_F(GUIStatusTest, SavingOverALongerFileLeavesOnlyTheNewLines)
{
    Memo->Lines().SetText("");
    TGUIStatus gs(nullptr);
    RegisterAll(gs);
    std::vector<std::string> expected = {ExpectedStamp(),
                                         "5", "6", "200", "100", "3", "$$$$$$", "$$$$$$", "$$$$$$",
                                         "210", "6", "150", "100", "0",
                                         "7", "120", "90", "24", "80",
                                         "7", "150", "119", "21", "-1"};
    // Another build's file, far longer than what is written now; then a file
    // of this build with a long memo, saved again after the memo was emptied.
    const std::string longer = "1999-01-01 00:00:00\r\n" + std::string(4000, 'x') + "\r\ntail\r\n";
    // A file of another build, far longer than the new content, must end up holding only the new
    // lines.
    WriteFile(File, longer);
    gs.LoadStatus(File);
    gs.SaveStatus();
    EXPECT_EQ(ReadFile(File), Join(expected));

    const std::string other = Dir + "\\given.stat";
    WriteFile(other, longer);
    gs.SaveStatus(other);
    EXPECT_EQ(ReadFile(other), Join(expected));
    DeleteFileA(other.c_str());

    // Four memo lines make the file longer; emptying the memo and saving again must not leave
    // their bytes behind.
    Memo->Lines().SetText("one\r\ntwo\r\nthree\r\nfour\r\n");
    gs.SaveStatus();
    Memo->Lines().SetText("");
    gs.SaveStatus();
    EXPECT_EQ(ReadFile(File), Join(expected));
}
