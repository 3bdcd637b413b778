// Small runtime helpers: the conversion error, byte-wise text routines,
// code-page conversions, integer/boolean conversions, the date-time value
// and the file tests.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

// Conversion failure; what() is the message, e.g. "'abc' is not a valid integer value".
class EConvertError : public std::exception {
public:
    explicit EConvertError(std::string message) : FMessage(std::move(message)) {}
    const char *what() const noexcept override { return FMessage.c_str(); }
    const std::string &Message() const { return FMessage; }

private:
    std::string FMessage;
};

// Builds the message from a pattern holding one "%s".
std::string FormatMessage1(const std::string &pattern, const std::string &arg);

// Removes characters with codes 0..32 at both ends.
std::string Trim(const std::string &s);
std::string TrimLeft(const std::string &s);
std::string TrimRight(const std::string &s);
// Empty or only characters with codes 0..32.
bool IsBlank(const std::string &s);
// Double-byte text: a character of the system code page is one byte, or a
// lead byte and the byte after it. Every routine below that searches or
// changes text works on whole characters, so the second byte of a character
// (誠 ends with the code of the backslash, 丄 with that of "A") is never taken for a
// character of its own. Single-byte text is handled byte by byte as before.

// True when c opens a double-byte character of the system code page.
bool IsLeadByte(char c);
// Index of the character behind the one that starts at i: i + 2 for a whole
// double-byte character, otherwise i + 1.
size_t NextCharIndex(const std::string &s, size_t i);
// Index of the first occurrence of pattern that starts on a character of its
// own, at from (a character start) or later; npos when there is none.
size_t FindInText(const std::string &s, const std::string &pattern, size_t from = 0);
// Index of the first / last single-byte character that is one of set; npos
// when there is none.
size_t FindFirstOf(const std::string &s, const char *set, size_t from = 0);
size_t FindLastOf(const std::string &s, const char *set);
// The text's last character is the single-byte c.
bool EndsWithChar(const std::string &s, char c);
// Every single-byte character from becomes to; double-byte characters stay whole.
std::string ReplaceChar(const std::string &s, char from, char to);

// Text of the system code page as UTF-16, and UTF-16 as text of the code
// page cp (0: the system code page).
std::wstring ToWide(const std::string &s);
std::string FromWide(const wchar_t *w, size_t n, unsigned cp = 0);
// System code page text to UTF-8.
std::string AnsiToUtf8(const std::string &s);
// UTF-16 of well-formed UTF-8 text that holds a byte outside ASCII; false for
// anything else (overlong forms, surrogates and values above U+10FFFF too).
bool Utf8ToWide(const std::string &s, std::wstring &wide);
// Text sent in UTF-8, in the system code page. False when the text is not
// UTF-8 with characters outside ASCII, or when the code page has no
// character for one of them (no stand-in or look-alike is taken).
bool Utf8ToAnsi(const std::string &s, std::string &ansi);

// "&", "<", ">" and '"' as HTML character references.
std::string HtmlEscape(const std::string &s);
// Every byte outside printable ASCII as "%" and two hex digits.
std::string PercentEncodeNonAscii(const std::string &s);

// Change only the single-byte letters A-Z / a-z; every other byte stays.
std::string LowerCase(const std::string &s);
std::string UpperCase(const std::string &s);
// Equal when equal after LowerCase.
bool SameText(const std::string &a, const std::string &b);

// Decimal (or $/0x hex) 32-bit integer; throws EConvertError
// "'%s' is not a valid integer value".
int32_t StrToInt(const std::string &s);
bool TryStrToInt(const std::string &s, int32_t &value);
int32_t StrToIntDef(const std::string &s, int32_t def);
std::string IntToStr(int64_t value);

// A number (non-zero is true) or "True"/"False" in any case; throws
// EConvertError "'%s' is not a valid boolean value".
bool StrToBool(const std::string &s);
bool TryStrToBool(const std::string &s, bool &value);
// "-1"/"0", or "True"/"False" when useBoolStrs.
std::string BoolToStr(bool value, bool useBoolStrs = false);

// Replaces every occurrence from left to right, without overlap, in one pass
// (occurrences that start on a character of their own).
std::string StringReplaceAll(const std::string &s, const std::string &pattern,
                             const std::string &replacement);
// 1-based position of sub in s (on a character of its own, at offset or
// later); 0 when absent or sub is empty.
size_t Pos(const std::string &sub, const std::string &s, size_t offset = 1);

// Days since 1899-12-30 00:00, the time of day as the fraction, local time.
using TDateTime = double;

// Calendar fields to a date-time value; false for fields out of range.
bool TryEncodeDate(int year, int month, int day, TDateTime &date);
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime &time);
// Throws EConvertError for fields out of range.
TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec);
void DecodeDateTime(TDateTime value, int &year, int &month, int &day, int &hour, int &min,
                    int &sec, int &msec);
// The local time now.
TDateTime Now();

// Formats with the letters yyyy, yy, m, mm, d, dd, h, hh, n, nn, s, ss, z, zzz
// ("m"/"mm" after an hour field mean minutes); "/" gives dateSeparator,
// ":" gives timeSeparator, text in quotes is copied; everything else is copied.
std::string FormatDateTime(const std::string &format, TDateTime value, char dateSeparator = '/',
                           char timeSeparator = ':');

// The system's text for an error code, trimmed; empty when it has none.
std::string SystemErrorText(unsigned long err);

// The extension rule of file names: from the last "." to the end, unless a
// "\" or ":" stands behind it; empty when there is none.
std::string ExtractFileExt(const std::string &fileName);
// The name is an existing file / an existing folder.
bool FileExists(const std::string &name);
bool DirectoryExists(const std::string &name);
