// TvMath path, URL and string routines.
#include <gtest/gtest.h>

#include "support/TempFolder.h"

#include <direct.h>
#include <windows.h>

#include "core/TvMath.h"

namespace {

// One row of the split table: the text, the delimiter and the pieces expected.
struct SplitCase {
    const char *text;
    const char *delimiter;
    arString want;
};

TEST(TvMathSplitString, CutsAtDelimiter)
{
    // These cases show that one leading and one trailing delimiter are dropped, inner empty pieces
    // stay, a last piece of only blanks is dropped, a blank-only text gives no pieces and an empty
    // delimiter leaves the text whole.
    const SplitCase cases[] = {
        {"a,b", ",", {"a", "b"}},
        {",a,b", ",", {"a", "b"}},
        {"a,,b", ",", {"a", "", "b"}},
        {"a,b,", ",", {"a", "b"}},
        {"a,b, ", ",", {"a", "b"}},
        {"a,b,c ", ",", {"a", "b", "c "}},
        {",", ",", {}},
        {",,", ",", {""}},
        {" ", ",", {}},
        {"", ",", {}},
        {" a, b ", ",", {" a", " b "}},
        {"/a//b/", "/", {"a", "", "b"}},
        {"//a", "/", {"", "a"}},
        {"$$$a", "$$$", {"", "a"}},
        {"abc", "", {"abc"}},
        {" ", "", {}},
        {"a::b::", "::", {"a", "b"}},
        {"中,文", ",", {"中", "文"}},
    };
    for (const SplitCase &c : cases)
        EXPECT_EQ(SplitString(c.text, c.delimiter), c.want)
            << "'" << c.text << "' at '" << c.delimiter << "'";
}

TEST(TvMathText, CountOccurrencesDoesNotOverlap)
{
    // Matches do not overlap: "...." holds two ".." and "..." only one; an empty pattern counts
    // nothing.
    struct Case { const char *pattern, *text; int want; } cases[] = {
        {"..", "..", 1}, {"..", "...", 1}, {"..", "....", 2}, {"..", "..\\..\\x", 2},
        {"..", "file..txt", 1}, {"..", "abc", 0}, {"", "abc", 0}, {"ab", "", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CountOccurrences(c.pattern, c.text), c.want) << c.text;
}

TEST(TvMathText, SplitKeepDelimKeepsClosingDelimiters)
{
    // Each piece keeps its closing delimiter; a delimiter at the end gives a last empty piece and
    // an empty text gives one empty piece.
    struct Case { const char *delimiter, *text; arString want; } cases[] = {
        {"\\", "C:\\srv\\web", {"C:\\", "srv\\", "web"}},
        {"\\", "a\\b\\", {"a\\", "b\\", ""}},
        {"\\", "abc", {"abc"}},
        {"\\", "", {""}},
        {"..\\", "..\\..\\x", {"..\\", "..\\", "x"}},
        {"", "abc", {"abc"}},
    };
    for (const Case &c : cases) {
        // The list starts with an entry to show that it is replaced, not appended to; every case
        // returns true.
        arString list = {"old"};
        EXPECT_TRUE(SplitKeepDelim(c.delimiter, c.text, list));
        EXPECT_EQ(list, c.want) << c.text;
    }
}

TEST(TvMathText, LastPiecesGivesTheTailPieces)
{
    // The output is what follows the Nth delimiter from the end; "a\b\c" with 2 gives "b\c", while
    // 3, not below the three pieces, gives empty.
    struct Case { const char *delimiter, *text; int n; const char *want; } cases[] = {
        {"..\\", "..\\..\\x", 1, "x"},
        {"..\\", "..\\x\\", 1, "x\\"},
        {"..\\", "..", 1, ""},         // no delimiter: empty
        {"\\", "a\\b\\c", 2, "b\\c"},
        {"\\", "a\\b\\c", 3, ""},      // N not below the piece count
        {"\\", "a\\b\\", 1, ""},
    };
    for (const Case &c : cases) {
        std::string out = "old";
        LastPieces(c.delimiter, c.text, c.n, out);
        EXPECT_EQ(out, c.want) << c.text << " " << c.n;
    }
}

TEST(TvMathText, CombinePath)
{
    // The number of ".." occurrences decides how many levels the base loses; with three against C:
    // and srv, only "\x" is left. Forward slashes come out as backslashes and a base without a
    // closing backslash gets one.
    struct Case { const char *base, *relative, *want; } cases[] = {
        {"C:\\srv\\", "x", "C:\\srv\\x"},
        {"C:\\srv\\", "..\\x\\", "C:\\x\\"},
        {"C:\\srv\\", "..", "C:\\"},
        {"C:\\srv\\", "..\\", "C:\\"},
        {"C:\\srv\\", "..\\..\\..\\x", "\\x"},
        {"C:\\srv\\", "x\\\\\\y", "C:\\srv\\x\\\\y"},
        {"C:\\", "x", "C:\\x"},
        {"C:\\srv", "x", "C:\\srv\\x"},
        {"C:/srv/", "a/b", "C:\\srv\\a\\b"},
        {"C:\\srv\\", "", "C:\\srv\\"},
        {"C:\\srv\\", "\\x", "C:\\srv\\x"},
        {"", "x", "\\x"},
        // Every ".." counts, wherever it stands.
        {"C:\\srv\\", "a\\..\\b", "C:\\b"},
        {"C:\\srv\\", "file..txt", "C:\\"},
    };
    for (const Case &c : cases) {
        std::string out = "old";
        CombinePath(c.base, c.relative, out);
        EXPECT_EQ(out, c.want) << c.base << " + " << c.relative;
    }
}

class TvMathAppPath : public ::testing::Test {
protected:
    // Clearing the override lets later tests see the real program path again.
    void TearDown() override { SetAppModuleFileNameOverride(""); }
};

TEST_F(TvMathAppPath, ResolvesAgainstTheProgramFolder)
{
    // These cases show that relative paths join the program folder with slashes turned into
    // backslashes, drive paths stay as given, a leading separator is still relative, ".." climbs
    // and a "\\?\" prefix is removed.
    struct Case { const char *program, *path, *want; } cases[] = {
        {"C:\\srv\\server.exe", "", "C:\\srv\\"},
        {"C:\\srv\\server.exe", "wwwroot", "C:\\srv\\wwwroot"},
        {"C:\\srv\\server.exe", "php/php-cgi.exe", "C:\\srv\\php\\php-cgi.exe"},
        {"C:\\srv\\server.exe", "D:\\data", "D:\\data"},
        {"C:\\srv\\server.exe", "c:", "c:"},
        {"C:\\srv\\server.exe", "/x", "C:\\srv\\x"},
        {"C:\\srv\\server.exe", "\\x", "C:\\srv\\x"},
        {"C:\\srv\\server.exe", "../x", "C:\\x"},
        {"C:\\a\\b\\server.exe", "..\\..\\x", "C:\\x"},
        {"\\\\?\\C:\\srv\\server.exe", "plugin", "C:\\srv\\plugin"},
        {"\\\\?\\C:\\srv\\server.exe", "", "C:\\srv\\"},
    };
    for (const Case &c : cases) {
        SetAppModuleFileNameOverride(c.program);
        std::string out = "old";
        AppPath(c.path, out);
        EXPECT_EQ(out, c.want) << c.program << " / " << c.path;
    }
}

TEST_F(TvMathAppPath, ReadsTheRunningProgramEveryCall)
{
    // The test program's folder is found here separately, to compare against AppPath with no
    // override.
    char buf[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, buf, MAX_PATH);
    std::string folder(buf, n);
    folder.erase(folder.rfind('\\') + 1);

    std::string out;
    AppPath("", out);
    EXPECT_EQ(out, folder);
    AppPath("plugin", out);
    EXPECT_EQ(out, folder + "plugin");

    // The override takes effect at the very next call, and an empty one brings back the real
    // program path.
    SetAppModuleFileNameOverride("C:\\srv\\server.exe");
    AppPath("", out);
    EXPECT_EQ(out, "C:\\srv\\");
    SetAppModuleFileNameOverride("");
    AppPath("", out);
    EXPECT_EQ(out, folder);
}

TEST(TvMathUrl, UrlDirPart)
{
    // Backslashes come out as slashes, dotted segments are left out and nothing behind the last
    // dotted segment counts; e.g. D:/a.b/c/d.e/f gives D:/c, and with no dotted segment the last
    // one is dropped.
    struct Case { const char *path, *want; } cases[] = {
        {"/vdir/sub/index.php", "vdir/sub"},
        {"/vdir/sub/index.php/extra/info", "vdir/sub"},
        {"/vdir/sub", "vdir"},
        {"/vdir/sub/", "vdir/sub"},
        {"C:\\x\\y.exe", "C:/x"},
        {"C:\\s\\php5.3\\p.exe", "C:/s"},
        {"D:/a.b/c/d.e/f", "D:/c"},
        {"y.exe", ""},
        {"abc", ""},
        {"/", ""},
        {"/a.b/c", ""},
        {"", ""},
        {"a/.b", ""},
        {"a///b/c", "a//b"},
        {"/.hidden/x", ""},       // the whole path counts as dotted
        {"/a/b.c/d/e", "a"},      // a segment behind the script is no folder
        {"a/b/", "a/b"},
    };
    for (const Case &c : cases) {
        std::string out = "old";
        UrlDirPart(c.path, out);
        EXPECT_EQ(out, c.want) << c.path;
    }
}

TEST(TvMathUrl, UrlScriptPart)
{
    // The result starts at the last dotted segment and runs to the end, a closing slash trimmed;
    // with no dotted segment it is the last one. A segment that starts with a dot does not count,
    // so /a/.x.y/z gives z.
    struct Case { const char *path, *want; } cases[] = {
        {"/cgi/test.php/extra/info", "test.php/extra/info"},
        {"/index.html", "index.html"},
        {"/a.b/c.d/e", "c.d/e"},
        {"/a/b", "b"},
        {"/a/b/", ""},
        {"/", ""},
        {"", ""},
        {" ", ""},
        {"a", "a"},
        {"/a/x.php//c", "x.php//c"},
        {"/a/x.php/c/", "x.php/c"},
        {"/a/.htaccess", ".htaccess"},
        {"/a/.x.y/z", "z"},
        {"C:\\x\\y.php", "C:\\x\\y.php"},
    };
    for (const Case &c : cases) {
        std::string out = "old";
        UrlScriptPart(c.path, out);
        EXPECT_EQ(out, c.want) << "'" << c.path << "'";
    }
}

TEST(TvMathText, IndexOfInt)
{
    // Gives the index of the first match, or -1 for an empty list or a missing value.
    EXPECT_EQ(IndexOfInt(1, {}), -1);
    EXPECT_EQ(IndexOfInt(3, {1, 3, 3}), 1);
    EXPECT_EQ(IndexOfInt(1, {1, 3, 1}), 0);
    EXPECT_EQ(IndexOfInt(-7, {0, 5, -7}), 2);
    EXPECT_EQ(IndexOfInt(4, {1, 2, 3}), -1);
}


bool FolderExists(const std::string &path)
{
    DWORD a = GetFileAttributesA(path.c_str());
    // True only for an existing folder; a plain file or a missing name gives false.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// Runs the body with the current folder set to the given one.
class CurrentFolder {
public:
    // Keeps the old current folder and restores it in the destructor, so a failing test does not
    // leave the process in the temporary folder.
    explicit CurrentFolder(const std::string &dir)
    {
        char buf[MAX_PATH];
        GetCurrentDirectoryA(MAX_PATH, buf);
        FOld = buf;
        SetCurrentDirectoryA(dir.c_str());
    }
    ~CurrentFolder() { SetCurrentDirectoryA(FOld.c_str()); }

private:
    std::string FOld;
};

TEST(TvMathForceDirs, NoPiecesGivesFalse)
{
    // A path with no folder names in it, only a separator or nothing, gives false.
    EXPECT_FALSE(ForceDirs(""));
    EXPECT_FALSE(ForceDirs("\\"));
    EXPECT_FALSE(ForceDirs("/"));
}

TEST(TvMathForceDirs, CreatesEveryMissingLevel)
{
    TempFolder tmp;
    // Forward slashes and a closing slash are accepted and every missing level is made.
    std::string withSlashes = StringReplaceAll(tmp.Path(), "\\", "/") + "a/b/";
    EXPECT_TRUE(ForceDirs(withSlashes));
    EXPECT_TRUE(FolderExists(tmp.Path() + "a"));
    EXPECT_TRUE(FolderExists(tmp.Path() + "a\\b"));
    // Existing levels are fine.
    EXPECT_TRUE(ForceDirs(tmp.Path() + "a\\b\\c"));
    EXPECT_TRUE(FolderExists(tmp.Path() + "a\\b\\c"));
    // Doubled separators collapse.
    EXPECT_TRUE(ForceDirs(tmp.Path() + "d\\\\e"));
    EXPECT_TRUE(FolderExists(tmp.Path() + "d\\e"));
}

TEST(TvMathForceDirs, RelativePathsUseTheCurrentFolder)
{
    TempFolder tmp;
    CurrentFolder cd(tmp.Path());
    EXPECT_TRUE(ForceDirs("a\\b"));
    EXPECT_TRUE(FolderExists(tmp.Path() + "a\\b"));
}

TEST(TvMathForceDirs, ALevelThatCannotBeMadeStillGivesTrue)
{
    TempFolder tmp;
    tmp.MakeFile("file");
    // A file stands where a folder should be, yet the result is still true although nothing was
    // made.
    EXPECT_TRUE(ForceDirs(tmp.Path() + "file\\sub"));
    EXPECT_FALSE(FolderExists(tmp.Path() + "file\\sub"));
}

TEST(TvMathListDirTree, ListsTheExampleTree)
{
    TempFolder tmp;
    tmp.MakeFolder("plugin");
    tmp.MakeFile("plugin\\a.exe");
    tmp.MakeFile("plugin\\b.txt");
    tmp.MakeFolder("plugin\\tools");
    tmp.MakeFile("plugin\\tools\\c.exe");
    CurrentFolder cd(tmp.Path());

    // files starts with text to show it is replaced; subs, as the next test shows, is appended to.
    std::string subs, files = "old";
    ListDirTree("plugin", subs, "*.exe", files);
    // A subfolder's file lines, relative to the listed folder, come first and are followed by an
    // empty line, then the folder's own matches; b.txt does not match the pattern.
    EXPECT_EQ(files, "tools\\c.exe\r\n\r\na.exe\r\n");
    EXPECT_EQ(subs, "tools\r\n");

    // Blanks around the name and a closing backslash change nothing.
    subs = "";
    ListDirTree("  plugin\\ ", subs, "*.exe", files);
    EXPECT_EQ(files, "tools\\c.exe\r\n\r\na.exe\r\n");
}

TEST(TvMathListDirTree, NestedFoldersAndEmptySubfolders)
{
    TempFolder tmp;
    tmp.MakeFolder("p");
    tmp.MakeFolder("p\\one");
    tmp.MakeFolder("p\\one\\two");
    tmp.MakeFile("p\\one\\two\\x.exe");
    tmp.MakeFile("p\\one\\y.txt");
    CurrentFolder cd(tmp.Path());

    std::string subs = "keep\r\n", files;
    ListDirTree("p", subs, "*.exe", files);
    // p\one gives its subfolder's lines and an empty line; p adds another.
    EXPECT_EQ(files, "one\\two\\x.exe\r\n\r\n\r\n");
    // Folder names are added at every depth, not just the first, after the text subs already held.
    EXPECT_EQ(subs, "keep\r\none\r\ntwo\r\n");

    // An empty subfolder adds one empty line.
    tmp.MakeFolder("q");
    tmp.MakeFolder("q\\empty");
    subs = "";
    ListDirTree("q", subs, "*.exe", files);
    EXPECT_EQ(files, "\r\n");
    EXPECT_EQ(subs, "empty\r\n");
}

TEST(TvMathListDirTree, MissingAndEmptyFolders)
{
    TempFolder tmp;
    std::string subs = "keep\r\n", files = "old";
    // A missing folder empties files and leaves subs as it was.
    ListDirTree(tmp.Path() + "missing", subs, "*.exe", files);
    EXPECT_EQ(files, "");
    EXPECT_EQ(subs, "keep\r\n");

    tmp.MakeFile("b.txt");
    files = "old";
    // A folder with no matching file and no subfolder gives empty text.
    ListDirTree(tmp.Path(), subs, "*.exe", files);
    EXPECT_EQ(files, "");
    EXPECT_EQ(subs, "keep\r\n");
}

TEST(TvMathListDirTree, AbsoluteFolderDropsTheDrive)
{
    TempFolder tmp;
    tmp.MakeFile("x.exe");
    std::string subs, files;
    ListDirTree(tmp.Path(), subs, "*.exe", files);
    // The expected lines lose the drive and the first backslash of an absolute path.
    const std::string withoutDrive = tmp.Path().substr(tmp.Path().find('\\') + 1);
    EXPECT_EQ(files, withoutDrive + "x.exe\r\n");
}

} // namespace

namespace {

// 誠 is D5 5C and 丄 is 81 41 in code page 936: their second bytes have the
// codes of "\" and "A". The routines take them whole.
const std::string Cheng = "誠";
const std::string Shang = "丄";

TEST(TvMathDoubleByte, PathAndUrlRoutinesNeverSplitACharacter)
{
    std::string out;
    // A folder name whose second byte equals the backslash must not count as a separator;
    // otherwise a backslash would be added or a level cut inside the character.
    CombinePath("C:\\srv\\" + Cheng + "\\", "plugin", out);
    EXPECT_EQ(out, "C:\\srv\\" + Cheng + "\\plugin");
    CombinePath("C:\\srv\\" + Cheng, "x", out);
    EXPECT_EQ(out, "C:\\srv\\" + Cheng + "\\x");
    CombinePath("C:\\" + Cheng + "\\srv\\", "..\\x", out);
    EXPECT_EQ(out, "C:\\" + Cheng + "\\x");

    EXPECT_EQ(CountOccurrences("\\", Cheng + "\\" + Cheng), 1);
    arString pieces;
    SplitKeepDelim("\\", "C:\\" + Cheng + "\\x", pieces);
    EXPECT_EQ(pieces, (arString{"C:\\", Cheng + "\\", "x"}));
    LastPieces("\\", "a\\" + Cheng, 1, out);
    EXPECT_EQ(out, Cheng);
    EXPECT_EQ(SplitString(Cheng + "\\a\\" + Cheng, "\\"), (arString{Cheng, "a", Cheng}));
    EXPECT_EQ(SplitString(Cheng, "\\"), (arString{Cheng}));

    // Each row gives a path with its expected folder part and script part; the two routines are
    // checked on the same path.
    struct Case { std::string path, dir, script; } cases[] = {
        {"C:\\srv\\" + Cheng + "\\x.exe", "C:/srv/" + Cheng, "C:\\srv\\" + Cheng + "\\x.exe"},
        {"/" + Cheng + "/sub", Cheng, "sub"},
        {"/" + Shang + "/", Shang, ""},
        {"/" + Cheng + "/" + Cheng + ".php/i", Cheng, Cheng + ".php/i"},
        {"/a/" + Cheng, "a", Cheng},
    };
    for (const Case &c : cases) {
        UrlDirPart(c.path, out);
        EXPECT_EQ(out, c.dir) << c.path;
        UrlScriptPart(c.path, out);
        EXPECT_EQ(out, c.script) << c.path;
    }
}

TEST_F(TvMathAppPath, AProgramFolderEndingInASecondByte5C)
{
    // Program folders that contain or end in such a character still resolve like plain ones, the
    // prefix case too.
    struct Case { std::string program, path, want; } cases[] = {
        {"C:\\srv\\" + Cheng + "\\server.exe", "plugin", "C:\\srv\\" + Cheng + "\\plugin"},
        {"C:\\srv\\" + Cheng + "\\server.exe", "", "C:\\srv\\" + Cheng + "\\"},
        {"C:\\" + Cheng + "\\" + Shang + ".exe", "wwwroot/a", "C:\\" + Cheng + "\\wwwroot\\a"},
        {"\\\\?\\C:\\" + Cheng + "\\s.exe", "../x", "C:\\x"},
    };
    for (const Case &c : cases) {
        SetAppModuleFileNameOverride(c.program);
        std::string out;
        AppPath(c.path, out);
        EXPECT_EQ(out, c.want) << c.program << " / " << c.path;
    }
}

// Needs the zh_CN.UTF-8 locale of the test prefix: without it Wine cannot
// create these names at all.
TEST(TvMathDoubleByte, ForceDirsAndListDirTreeWithChineseNames)
{
    TempFolder tmp;
    // Each level is made whole, though Cheng's second byte has the code of a backslash.
    EXPECT_TRUE(ForceDirs(tmp.Path() + Cheng + "\\" + Shang + "\\sub"));
    EXPECT_TRUE(FolderExists(tmp.Path() + Cheng));
    EXPECT_TRUE(FolderExists(tmp.Path() + Cheng + "\\" + Shang + "\\sub"));
    // Nothing else was made on the way (such as a folder cut at the byte 5C).
    std::vector<std::string> names;
    WIN32_FIND_DATAA fd;
    HANDLE find = FindFirstFileA((tmp.Path() + "*").c_str(), &fd);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    do {
        if (strcmp(fd.cFileName, ".") && strcmp(fd.cFileName, ".."))
            names.push_back(fd.cFileName);
    } while (FindNextFileA(find, &fd));
    FindClose(find);
    // Only one top-level name is expected, so no folder was made from half a character.
    EXPECT_EQ(names, std::vector<std::string>{Cheng});

    tmp.MakeFolder("p");
    tmp.MakeFolder("p\\" + Cheng);
    tmp.MakeFile("p\\" + Cheng + "\\" + Cheng + ".exe");
    tmp.MakeFile("p\\" + Shang + ".exe");
    CurrentFolder cd(tmp.Path());
    std::string subs, files;
    ListDirTree("p", subs, "*.exe", files);
    // The subfolder's lines and their empty line come before the folder's own file, as with plain
    // names.
    EXPECT_EQ(files, Cheng + "\\" + Cheng + ".exe\r\n\r\n" + Shang + ".exe\r\n");
    EXPECT_EQ(subs, Cheng + "\r\n");
    // Lines lose everything up to the first backslash: the folder p.
    ListDirTree("p\\" + Cheng, subs, "*.exe", files);
    // Listed from the subfolder, the lines still drop everything up to the first backslash, so
    // they keep the same form as before.
    EXPECT_EQ(files, Cheng + "\\" + Cheng + ".exe\r\n");
}

} // namespace
