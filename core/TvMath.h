// TvMath: stateless path, URL, string, file-time and process routines.
// Texts are byte-wise strings in the system code page; positions count from 1.
// Text results go to a trailing output parameter that receives the whole value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <windows.h>
#include <shtypes.h>

#include "rtl/SysUtils.h"

using arString = std::vector<std::string>;
using arinteger = std::vector<int32_t>;

// Stamp formats of the two programs (the first line of their state files).
constexpr const char *StampFormatWebServer = "yyyy-mm-dd hh:mm:ss";
constexpr const char *StampFormatDbWarden = "yyyy/mm/dd hh:mm:ss";

// The program's stamp format; set once at start-up, before any thread runs.
// Preset: StampFormatWebServer.
void SetStampFormat(const std::string &format);
std::string StampFormat();

// Owner window of ShellOpen and SelectFolder; null (the default) stands for
// the application's window (AppWindow, which the form layer hooks up).
void SetShellOwnerWindow(HWND owner);

// Test seam: the program file name AppPath works from. Empty (the default)
// means the running program as GetModuleFileNameA reports it.
void SetAppModuleFileNameOverride(const std::string &fileName);

// --- Path, URL and string routines ---

// A path taken relative to the program's folder (read anew on every call).
void AppPath(std::string path, std::string &result);
// The relative path resolved against the base folder ("\" separators).
void CombinePath(std::string base, std::string relative, std::string &result);
// Non-overlapping occurrences of pattern in text; 0 for an empty pattern.
int CountOccurrences(std::string pattern, std::string text);
// Cuts text into pieces that keep their closing delimiter; always true.
bool SplitKeepDelim(std::string delimiter, std::string text, arString &list);
// The last n pieces of SplitKeepDelim joined; empty when n >= piece count.
void LastPieces(std::string delimiter, std::string text, int n, std::string &result);
// Folder part of a URL or file path, "/"-separated.
void UrlDirPart(std::string path, std::string &result);
// Script part of a URL path: the last dotted segment and what follows it.
void UrlScriptPart(std::string path, std::string &result);
// Pieces of text between delimiters (one leading delimiter dropped).
arString SplitString(std::string text, std::string delimiter);
// Index of the first element equal to value; -1 when absent.
int IndexOfInt(int32_t value, const arinteger &values);
// Creates every missing level of a folder path; false only for no pieces.
bool ForceDirs(std::string path);
// Files matching mask in a folder tree, CR LF lines; subfolder names are appended.
void ListDirTree(std::string folder, std::string &subFolders, std::string mask,
                 std::string &fileList);

// --- File-time, version, shell and process routines ---

// A UTC file time as a local date-time value.
TDateTime FileTimeToLocalDateTime(const FILETIME &fileTime);
// Kind 0 last write, 1 creation, 2 now, formatted with StampFormat();
// any other kind leaves result unchanged.
void GetFileTimeString(std::string fileName, uint8_t kind, std::string &result);
// Parses text with the given formats and separators only; throws EConvertError.
TDateTime StrToDateTimeFmt(std::string text, std::string dateFormat, char dateSeparator,
                           std::string timeFormat, char timeSeparator);
// File version as "a.b.c.d"; "0.0.0.0" without version information.
void GetFileVersionString(std::string fileName, std::string &result);
// Runs a command line in a new console and waits for its end.
void RunAndWait(std::string commandLine);
// Opens a file or address with its associated program.
void ShellOpen(std::string fileName);
// Shows the shell's folder dialog; list receives what it returned (free it
// with FreeItemIdList in any case).
bool SelectFolder(LPITEMIDLIST &list, std::string &path);
// Frees an item-id list from SelectFolder unless it is null.
void FreeItemIdList(LPITEMIDLIST list);
