/*
 * Keeps three process-wide settings (a module file name override, the date-time stamp format and
 * the owner window for shell dialogs) behind one mutex, and offers path, URL and string routines
 * built on a few split helpers. It also formats file times and parses date-time text, reads a
 * file's version, runs a program and waits for it, and wraps the shell's open verb and folder
 * dialog. The settings can be changed at any time, because each routine copies a setting under the
 * lock before using it.
 */
#include "core/TvMath.h"

#include <mutex>

#include <shlobj.h>

#include "rtl/AppWindow.h"

namespace {

// Guards the three settings below; readers copy a value under it, so a change reaches only later
// calls.
std::mutex GSeamLock;
// When not empty, ModuleFileName returns this instead of asking the system.
std::string GModuleOverride;
std::string GStampFormat = StampFormatWebServer;
// Null means ShellOwner falls back to AppWindow().
HWND GShellOwner = nullptr;

// Contains a "." that is not its first character.
bool IsDotted(const std::string &s)
{
    // For example, "a.b" gives true, while ".x" and "ab" give false.
    std::string::size_type dot = FindInText(s, ".");
    return dot != std::string::npos && dot > 0;
}

bool IsAsciiLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The inner block releases the lock before the system call, so a slow lookup never holds back the
// setters.
std::string ModuleFileName()
{
    {
        std::lock_guard<std::mutex> lock(GSeamLock);
        if (!GModuleOverride.empty())
            return GModuleOverride;
    }
    std::string buf(MAX_PATH, '\0');
    // GetModuleFileNameA fills the whole buffer when it truncates, so a result of exactly its size
    // means it must try again with more room; 260 bytes grows to 520, then 1040. A failure returns
    // 0, which gives an empty name.
    for (;;) {
        DWORD n = GetModuleFileNameA(nullptr, &buf[0], static_cast<DWORD>(buf.size()));
        if (n < buf.size()) {
            buf.resize(n);
            return buf;
        }
        buf.resize(buf.size() * 2);
    }
}

// The program's folder with its closing "\".
std::string ProgramFolder()
{
    std::string path;
    AppPath("", path);
    return path;
}

} // namespace

void SetStampFormat(const std::string &format)
{
    std::lock_guard<std::mutex> lock(GSeamLock);
    GStampFormat = format;
}

// Returns a copy, so the caller is unaffected by a later SetStampFormat.
std::string StampFormat()
{
    std::lock_guard<std::mutex> lock(GSeamLock);
    return GStampFormat;
}

void SetShellOwnerWindow(HWND owner)
{
    std::lock_guard<std::mutex> lock(GSeamLock);
    GShellOwner = owner;
}

void SetAppModuleFileNameOverride(const std::string &fileName)
{
    std::lock_guard<std::mutex> lock(GSeamLock);
    GModuleOverride = fileName;
}

// --- Path, URL and string routines ---

void AppPath(std::string path, std::string &result)
{
    // The folder part keeps its closing backslash; a name without any backslash gives an empty
    // folder.
    std::string base = ModuleFileName();
    std::string::size_type slash = FindLastOf(base, "\\");
    base = slash == std::string::npos ? std::string() : base.substr(0, slash + 1);
    // Drop a prefix such as "\\?\" in front of the drive letter.
    std::string::size_type letter = 0;
    // Skips characters until the first single-byte ASCII letter, so "\\?\C:\app\" becomes
    // "C:\app\".
    while (letter < base.size() &&
           !(IsAsciiLetter(base[letter]) && NextCharIndex(base, letter) == letter + 1))
        letter = NextCharIndex(base, letter);
    base.erase(0, letter);

    // An empty path gives the folder itself, and a drive-qualified path such as "D:x" is returned
    // as it is. Anything else is joined to the folder, so "data\a.ini" becomes
    // "C:\app\data\a.ini".
    if (path.empty())
        result = base;
    else if (path.size() >= 2 && path[1] == ':')
        result = path;
    else
        CombinePath(base, path, result);
}

// Worked through for base "C:\app\" and relative "..\x.ini": base becomes "C:\app", pieces are
// "C:\" and "app", and one climb keeps only "C:\". The tail becomes "\x.ini", and collapsing "\\"
// gives "C:\x.ini".
void CombinePath(std::string base, std::string relative, std::string &result)
{
    base = StringReplaceAll(base, "/", "\\");
    relative = StringReplaceAll(relative, "/", "\\");
    if (EndsWithChar(base, '\\'))
        base.pop_back();

    // Every "..", wherever it is in the relative path, counts as one level up; when the levels
    // exceed the pieces, keep goes negative and start stays empty.
    const int climb = CountOccurrences("..", relative);
    arString pieces;
    SplitKeepDelim("\\", base, pieces);
    std::string start;
    const int keep = static_cast<int>(pieces.size()) - climb;
    for (int i = 0; i < keep; ++i)
        start += pieces[i];

    std::string tail;
    // With a climb, only the text after the last "..\" is kept.
    if (climb == 0)
        tail = relative;
    else
        LastPieces("..\\", relative, 1, tail);
    if (tail.empty() || tail[0] != '\\')
        tail.insert(0, "\\");

    result = StringReplaceAll(start + tail, "\\\\", "\\");
}

// Counts matches that do not overlap, resuming after each one, so "aa" in "aaa" gives 1; an empty
// pattern gives 0.
int CountOccurrences(std::string pattern, std::string text)
{
    if (pattern.empty())
        return 0;
    int count = 0;
    for (std::string::size_type at = FindInText(text, pattern); at != std::string::npos;
         at = FindInText(text, pattern, at + pattern.size()))
        ++count;
    return count;
}

// Each piece keeps its delimiter, and the remainder always comes last, even when empty: "C:\app\"
// gives "C:\", "app\" and "". An empty delimiter gives the whole text as one piece. The result is
// always true.
bool SplitKeepDelim(std::string delimiter, std::string text, arString &list)
{
    list.clear();
    if (!delimiter.empty()) {
        for (std::string::size_type at = FindInText(text, delimiter); at != std::string::npos;
             at = FindInText(text, delimiter)) {
            list.push_back(text.substr(0, at + delimiter.size()));
            text.erase(0, at + delimiter.size());
        }
    }
    list.push_back(text);
    return true;
}

// Joins the last n pieces, delimiters included: "a\b\c" with n=2 gives "b\c".
void LastPieces(std::string delimiter, std::string text, int n, std::string &result)
{
    arString pieces;
    SplitKeepDelim(delimiter, text, pieces);
    result.clear();
    const int count = static_cast<int>(pieces.size());
    // n must be below the piece count, so the first piece is never part of the result; a text
    // without the delimiter gives empty.
    if (n < 0 || n >= count)
        return;
    for (int i = count - n; i < count; ++i)
        result += pieces[i];
}

void UrlDirPart(std::string path, std::string &result)
{
    result.clear();
    path = StringReplaceAll(StringReplaceAll(path, "\\", "/"), "//", "/");
    if (path.empty())
        return;
    const arString segs = SplitString(path, "/");
    const int n = static_cast<int>(segs.size());

    // A dotted segment moves the cut to itself; segments below the cut form
    // the result, so dotted folders never reach it.
    int cut = IsDotted(path) ? 0 : (EndsWithChar(path, '/') ? n : n - 1);
    // Traced for "site/app/page.html": the path is dotted, so cut starts at 0, and "page.html"
    // moves cut to 2. Then "app" and "site" are prepended, giving "site/app". For "a/b/" the cut
    // is n=2, which gives "a/b"; for "a/b" it is 1, which gives "a".
    for (int i = n - 1; i >= 0; --i) {
        if (IsDotted(segs[i]))
            cut = i;
        if (i < cut)
            result = result.empty() ? segs[i] : segs[i] + "/" + result;
    }
}

// Takes the last dotted segment together with every segment after it: "app/run.dll/list/x" gives
// "run.dll/list/x". Unlike UrlDirPart, backslashes are not converted here.
void UrlScriptPart(std::string path, std::string &result)
{
    result.clear();
    const arString segs = SplitString(path, "/");
    const int n = static_cast<int>(segs.size());
    int marker = n;
    for (int i = 0; i < n; ++i) {
        if (IsDotted(segs[i])) {
            result = segs[i];
            marker = i;
        } else if (i > marker) {
            result += "/" + segs[i];
        }
    }
    // Without a dotted segment, a path not ending in "/" gives its last segment, so "a/b" gives
    // "b".
    if (result.empty() && n > 0 && !EndsWithChar(path, '/'))
        result = segs[n - 1];
}

arString SplitString(std::string text, std::string delimiter)
{
    arString result;
    if (text.empty())
        return result;
    // Drops a single leading delimiter, so "/a/b" gives "a" and "b". The check compares only the
    // first character, so it works only for one-character delimiters.
    if (text.substr(0, NextCharIndex(text, 0)) == delimiter)
        text.erase(0, delimiter.size());
    if (!delimiter.empty()) {
        for (std::string::size_type at = FindInText(text, delimiter); at != std::string::npos;
             at = FindInText(text, delimiter)) {
            result.push_back(text.substr(0, at));
            text.erase(0, at + delimiter.size());
        }
    }
    // Empty pieces between delimiters are kept ("a//b" gives "a", "", "b"), but the last piece is
    // dropped when IsBlank holds for it.
    if (!IsBlank(text))
        result.push_back(text);
    return result;
}

int IndexOfInt(int32_t value, const arinteger &values)
{
    for (size_t i = 0; i < values.size(); ++i)
        if (values[i] == value)
            return static_cast<int>(i);
    return -1;
}

bool ForceDirs(std::string path)
{
    if (path.empty())
        return false;
    path = StringReplaceAll(StringReplaceAll(path, "/", "\\"), "\\\\", "\\");
    // Each prefix is ensured in turn: "C:\a\b" tries "C:\", then "C:\a\", then "C:\a\b\".
    const arString pieces = SplitString(path, "\\");
    if (pieces.empty())
        return false;
    std::string level;
    for (const std::string &piece : pieces) {
        level += piece + "\\";
        if (!DirectoryExists(level))
            CreateDirectoryA(level.c_str(), nullptr); // a failed level is skipped
    }
    // True even when a level could not be created; false only for an empty or blank path.
    return true;
}

// Recurses into every subfolder. subFolders gains bare folder names at every depth and is never
// cleared. Each subfolder's list comes before this folder's own matches in fileList.
void ListDirTree(std::string folder, std::string &subFolders, std::string mask,
                 std::string &fileList)
{
    fileList.clear();
    std::string dir = Trim(folder);
    if (!EndsWithChar(dir, '\\'))
        dir += "\\";
    if (!DirectoryExists(dir))
        return;

    arString collected;
    bool matchesFound = false;
    WIN32_FIND_DATAA fd;
    HANDLE find = FindFirstFileA((dir + "*.*").c_str(), &fd);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = fd.cFileName;
            const bool isFolder = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            if (isFolder && name != "." && name != "..") {
                subFolders += name + "\r\n";
                std::string subList;
                ListDirTree(dir + name + "\\", subFolders, mask, subList);
                fileList += subList + "\r\n";
            } else if (!matchesFound) {
                WIN32_FIND_DATAA md;
                HANDLE match = FindFirstFileA((dir + mask).c_str(), &md);
                if (match != INVALID_HANDLE_VALUE) {
                    matchesFound = true;
                    do {
                        if (!(md.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                            collected.push_back(dir + md.cFileName);
                    } while (FindNextFileA(match, &md));
                    FindClose(match);
                }
            }
        } while (FindNextFileA(find, &fd));
        FindClose(find);
    }

    for (const std::string &path : collected) {
        // Cuts each full path after its first backslash, so "C:\data\x.txt" is listed as
        // "data\x.txt".
        std::string::size_type slash = FindInText(path, "\\");
        fileList += path.substr(slash + 1) + "\r\n";
    }
}

// --- File-time, version, shell and process routines ---

TDateTime FileTimeToLocalDateTime(const FILETIME &fileTime)
{
    // Returns 0 whenever a conversion fails or the local date or time cannot be encoded.
    FILETIME local;
    SYSTEMTIME st;
    if (!FileTimeToLocalFileTime(&fileTime, &local) || !FileTimeToSystemTime(&local, &st))
        return 0;
    TDateTime date, time;
    if (!TryEncodeDate(st.wYear, st.wMonth, st.wDay, date) ||
        !TryEncodeTime(st.wHour, st.wMinute, st.wSecond, st.wMilliseconds, time))
        return 0;
    return date + time;
}

namespace {

// First character of a regional setting, or the fallback.
char LocaleChar(LCTYPE type, char fallback)
{
    char buf[8] = {};
    // GetLocaleInfoA counts the closing zero, so a result above 1 means at least one character was
    // read.
    if (GetLocaleInfoA(LOCALE_USER_DEFAULT, type, buf, sizeof buf) > 1 && buf[0])
        return buf[0];
    return fallback;
}

// Uses the current stamp format with the user's date and time separators, falling back to "/" and
// ":".
std::string FormatStamp(TDateTime value)
{
    return FormatDateTime(StampFormat(), value, LocaleChar(LOCALE_SDATE, '/'),
                          LocaleChar(LOCALE_STIME, ':'));
}

} // namespace

// kind 0 gives the last write time, 1 the creation time and 2 the current time. A kind above 2
// leaves result untouched, and a missing file clears it.
void GetFileTimeString(std::string fileName, uint8_t kind, std::string &result)
{
    if (kind > 2)
        return;
    if (kind == 2) {
        result = FormatStamp(Now());
        return;
    }
    WIN32_FIND_DATAA fd;
    HANDLE find = FindFirstFileA(fileName.c_str(), &fd);
    if (find == INVALID_HANDLE_VALUE) {
        result.clear(); // no such file or folder
        return;
    }
    FindClose(find);
    result = FormatStamp(FileTimeToLocalDateTime(kind == 0 ? fd.ftLastWriteTime
                                                           : fd.ftCreationTime));
}

namespace {

// Date-time text scanner under explicitly given formats and separators.
struct DateScanner {
    // Refers to the caller's text, which must outlive the scanner.
    const std::string &s;
    size_t pos = 0;

    void SkipBlanks()
    {
        while (pos < s.size() && s[pos] == ' ')
            ++pos;
    }

    bool Number(int &value, int &digits)
    {
        SkipBlanks();
        value = 0;
        digits = 0;
        // Reads at most four digits, so "12345" yields 1234 and leaves "5" for the next token.
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && digits < 4) {
            value = value * 10 + (s[pos] - '0');
            ++digits;
            ++pos;
        }
        return digits > 0;
    }

    bool Char(char c)
    {
        SkipBlanks();
        if (pos < s.size() && s[pos] == c) {
            ++pos;
            return true;
        }
        return false;
    }

    bool AtEnd()
    {
        SkipBlanks();
        return pos >= s.size();
    }
};

enum class DateOrder { MDY, DMY, YMD };

// The first of y, m or d in the format decides the order: "dd/mm/yyyy" gives DMY, and a format
// without any of them gives MDY.
DateOrder GetDateOrder(const std::string &format)
{
    for (char c : format) {
        switch (c) {
        case 'y': case 'Y': return DateOrder::YMD;
        case 'm': case 'M': return DateOrder::MDY;
        case 'd': case 'D': return DateOrder::DMY;
        default: break;
        }
    }
    return DateOrder::MDY;
}

bool ScanDate(DateScanner &sc, const std::string &dateFormat, char dateSeparator,
              TDateTime &date)
{
    int n[3], digits[3];
    if (!sc.Number(n[0], digits[0]) || !sc.Char(dateSeparator) || !sc.Number(n[1], digits[1]) ||
        !sc.Char(dateSeparator) || !sc.Number(n[2], digits[2]))
        return false;
    int y, m, d, yearDigits;
    switch (GetDateOrder(dateFormat)) {
    case DateOrder::YMD: y = n[0]; m = n[1]; d = n[2]; yearDigits = digits[0]; break;
    case DateOrder::DMY: d = n[0]; m = n[1]; y = n[2]; yearDigits = digits[2]; break;
    default:             m = n[0]; d = n[1]; y = n[2]; yearDigits = digits[2]; break;
    }
    // A year of one or two digits is taken as falling in the current century: in 2025, "5/3/24"
    // gives 2024.
    if (yearDigits <= 2) {
        SYSTEMTIME st;
        GetLocalTime(&st);
        y += st.wYear / 100 * 100;
    }
    return TryEncodeDate(y, m, d, date);
}

// Hours, then optional minutes, seconds and milliseconds.
bool ScanTime(DateScanner &sc, char timeSeparator, TDateTime &time)
{
    // Seconds come only after minutes and milliseconds only after seconds, with "." fixed as the
    // millisecond separator: "13:30" and "13:30:05.250" both scan.
    int h, mi = 0, se = 0, ms = 0, digits;
    if (!sc.Number(h, digits))
        return false;
    if (sc.Char(timeSeparator)) {
        if (!sc.Number(mi, digits))
            return false;
        if (sc.Char(timeSeparator)) {
            if (!sc.Number(se, digits))
                return false;
            if (sc.Char('.') && !sc.Number(ms, digits))
                return false;
        }
    }
    return TryEncodeTime(h, mi, se, ms, time);
}

} // namespace

TDateTime StrToDateTimeFmt(std::string text, std::string dateFormat, char dateSeparator,
                           std::string timeFormat, char timeSeparator)
{
    (void)timeFormat; // the time is read as h[:n[:s[.z]]] whatever its format
    // A date is required; after it there must be either the end of the text or a time followed by
    // the end, otherwise EConvertError is thrown. Spaces are allowed around every token.
    DateScanner sc{text};
    TDateTime date = 0, time = 0;
    if (ScanDate(sc, dateFormat, dateSeparator, date) &&
        (sc.AtEnd() || (ScanTime(sc, timeSeparator, time) && sc.AtEnd())))
        return date + time;
    throw EConvertError(FormatMessage1("'%s' is not a valid date and time", text));
}

void GetFileVersionString(std::string fileName, std::string &result)
{
    result = "0.0.0.0";
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeA(fileName.c_str(), &handle);
    if (size == 0)
        return;
    std::string info(size, '\0');
    if (!GetFileVersionInfoA(fileName.c_str(), 0, size, &info[0]))
        return;
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT len = 0;
    if (!VerQueryValueA(&info[0], "\\", reinterpret_cast<void **>(&fixed), &len) || !fixed ||
        len < sizeof(VS_FIXEDFILEINFO))
        return;
    result = IntToStr(HIWORD(fixed->dwFileVersionMS)) + "." +
             IntToStr(LOWORD(fixed->dwFileVersionMS)) + "." +
             IntToStr(HIWORD(fixed->dwFileVersionLS)) + "." +
             IntToStr(LOWORD(fixed->dwFileVersionLS));
}

void RunAndWait(std::string commandLine)
{
    STARTUPINFOA si;
    ZeroMemory(&si, sizeof si);
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_SHOWDEFAULT;
    PROCESS_INFORMATION pi;
    ZeroMemory(&pi, sizeof pi);
    const std::string folder = ProgramFolder();
    std::string cmd = commandLine; // CreateProcessA may write to its command line
    cmd.push_back('\0');
    // No handles are inherited: the child has a console of its own, and must
    // not keep the pipe ends of other children open.
    if (!CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE,
                        CREATE_NEW_CONSOLE | NORMAL_PRIORITY_CLASS, nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &si, &pi))
        return;
    // Blocks the calling thread until the child has ended; a failed start returns at once without
    // notice.
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD exitCode = 0;
    GetExitCodeProcess(pi.hProcess, &exitCode);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
}

// The window that owns the shell's dialogs and messages.
static HWND ShellOwner()
{
    {
        // The configured window wins; otherwise the application's window owns the shell's dialogs.
        std::lock_guard<std::mutex> lock(GSeamLock);
        if (GShellOwner)
            return GShellOwner;
    }
    return AppWindow();
}

void ShellOpen(std::string fileName)
{
    // The program's folder is the working directory, and the result of ShellExecuteA is not
    // checked.
    const std::string folder = ProgramFolder();
    ShellExecuteA(ShellOwner(), "open", fileName.c_str(), "", folder.c_str(), SW_SHOWNORMAL);
}

bool SelectFolder(LPITEMIDLIST &list, std::string &path)
{
    // The dialog is owned by the application's window: it stands over it and
    // that window waits for it.
    BROWSEINFOA bi;
    ZeroMemory(&bi, sizeof bi);
    bi.hwndOwner = ShellOwner();
    // Null when the dialog is cancelled. Otherwise list stays set even if false is returned later,
    // and the caller frees it with FreeItemIdList.
    list = SHBrowseForFolderA(&bi);
    if (!list)
        return false;
    char buf[MAX_PATH + 1] = {};
    // Fails for a chosen item that has no file system path.
    if (!SHGetPathFromIDListA(list, buf))
        return false;
    path = buf;
    return true;
}

void FreeItemIdList(LPITEMIDLIST list)
{
    // A null list is ignored; other lists are freed with the COM task allocator that the shell
    // allocated them with.
    if (list)
        CoTaskMemFree(list);
}
