/*
 * Text, number, date-time and file helpers for strings in the system ANSI code page. Text scans
 * step with NextCharIndex, so the trail byte of a double-byte character is never matched or
 * changed on its own. The lead-byte table is built once from GetCPInfo. Code-page conversions go
 * through UTF-16 with the Windows API. A date-time is a double counting days from 1899-12-30, with
 * the time of day as the fraction.
 */
#include "rtl/SysUtils.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include <windows.h>

std::string FormatMessage1(const std::string &pattern, const std::string &arg)
{
    // Only the first "%s" is replaced; a pattern without one comes back unchanged.
    std::string::size_type at = pattern.find("%s");
    if (at == std::string::npos)
        return pattern;
    return pattern.substr(0, at) + arg + pattern.substr(at + 2);
}

static bool IsBlankChar(char c)
{
    // The unsigned cast keeps bytes of 0x80 and above from counting as blank; every control byte,
    // NUL and space does count.
    return static_cast<unsigned char>(c) <= 32;
}

std::string TrimLeft(const std::string &s)
{
    size_t b = 0;
    while (b < s.size() && IsBlankChar(s[b]))
        ++b;
    return s.substr(b);
}

std::string TrimRight(const std::string &s)
{
    size_t e = s.size();
    while (e > 0 && IsBlankChar(s[e - 1]))
        --e;
    return s.substr(0, e);
}

std::string Trim(const std::string &s)
{
    return TrimRight(TrimLeft(s));
}

bool IsBlank(const std::string &s)
{
    for (char c : s)
        if (!IsBlankChar(c))
            return false;
    return true;
}

namespace {

// Lead bytes of the system code page, read once.
struct TLeadBytes {
    bool Lead[256] = {};
    TLeadBytes()
    {
        CPINFO info;
        if (!GetCPInfo(CP_ACP, &info))
            return;
        // LeadByte holds pairs of inclusive ranges, ended by a pair that starts with zero. For
        // example, the pair 0x81 to 0x9F marks 31 byte values.
        for (int i = 0; i + 1 < MAX_LEADBYTES && info.LeadByte[i]; i += 2)
            for (int b = info.LeadByte[i]; b <= info.LeadByte[i + 1]; ++b)
                Lead[b] = true;
    }
};

} // namespace

bool IsLeadByte(char c)
{
    // The function-local static is built on the first call, and that first build is thread-safe.
    static const TLeadBytes table;
    return table.Lead[static_cast<unsigned char>(c)];
}

size_t NextCharIndex(const std::string &s, size_t i)
{
    // i must be below s.size(). A lead byte in the last position counts as a single-byte
    // character.
    return IsLeadByte(s[i]) && i + 1 < s.size() ? i + 2 : i + 1;
}

size_t FindInText(const std::string &s, const std::string &pattern, size_t from)
{
    if (pattern.empty())
        return std::string::npos;
    // Candidates are only character starts, so from must be one. A pattern that matches a trail
    // byte followed by the next character's bytes is not found.
    for (size_t i = from; i + pattern.size() <= s.size(); i = NextCharIndex(s, i))
        if (s[i] == pattern[0] && s.compare(i, pattern.size(), pattern) == 0)
            return i;
    return std::string::npos;
}

size_t FindFirstOf(const std::string &s, const char *set, size_t from)
{
    // Only single-byte characters can match. The s[i] test stops a NUL byte from matching the
    // terminator of set through strchr.
    for (size_t i = from; i < s.size(); i = NextCharIndex(s, i))
        if (NextCharIndex(s, i) == i + 1 && s[i] && strchr(set, s[i]))
            return i;
    return std::string::npos;
}

size_t FindLastOf(const std::string &s, const char *set)
{
    size_t last = std::string::npos;
    // The scan runs forward over the whole string, because walking backward cannot tell a lead
    // byte from a trail byte.
    for (size_t i = 0; i < s.size(); i = NextCharIndex(s, i))
        if (NextCharIndex(s, i) == i + 1 && s[i] && strchr(set, s[i]))
            last = i;
    return last;
}

bool EndsWithChar(const std::string &s, char c)
{
    size_t last = std::string::npos;
    // last ends up at the start of the final character. The result is true only when that
    // character is the single byte c, so a trail byte equal to c does not count.
    for (size_t i = 0; i < s.size(); i = NextCharIndex(s, i))
        last = i;
    return last != std::string::npos && last + 1 == s.size() && s[last] == c;
}

std::string ReplaceChar(const std::string &s, char from, char to)
{
    std::string r = s;
    // Only bytes at character starts are compared, so a trail byte equal to from is left as it is.
    for (size_t i = 0; i < r.size(); i = NextCharIndex(r, i))
        if (r[i] == from)
            r[i] = to;
    return r;
}

std::wstring ToWide(const std::string &s)
{
    if (s.empty())
        return std::wstring();
    // The first call measures the result and the second fills it.
    int n = MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(n, L'\0');
    MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), &w[0], n);
    return w;
}

std::string FromWide(const wchar_t *w, size_t n, unsigned cp)
{
    if (n == 0)
        return std::string();
    int m = WideCharToMultiByte(cp, 0, w, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    std::string s(m, '\0');
    WideCharToMultiByte(cp, 0, w, static_cast<int>(n), &s[0], m, nullptr, nullptr);
    return s;
}

std::string AnsiToUtf8(const std::string &s)
{
    std::wstring w = ToWide(s);
    return FromWide(w.data(), w.size(), CP_UTF8);
}

// Returns true only for valid UTF-8 that contains at least one multi-byte sequence. Pure ASCII
// gives false even though wide is filled. On invalid input, wide keeps the characters decoded so
// far.
bool Utf8ToWide(const std::string &s, std::wstring &wide)
{
    wide.clear();
    bool nonAscii = false;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        unsigned long cp;
        size_t n;
        // 0xC0, 0xC1 and bytes from 0xF5 up are never valid lead bytes. 0x80 to 0xBF here means a
        // continuation byte without a lead.
        if (c < 0x80) {
            cp = c;
            n = 1;
        } else if (c >= 0xC2 && c <= 0xDF) {
            cp = c & 0x1F;
            n = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            cp = c & 0x0F;
            n = 3;
        } else if (c >= 0xF0 && c <= 0xF4) {
            cp = c & 0x07;
            n = 4;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text fails.
        if (i + n > s.size())
            return false;
        for (size_t k = 1; k < n; ++k) {
            unsigned char t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (t & 0x3F);
        }
        // This rejects overlong 3- and 4-byte forms (E0 80 80 decodes to 0, below 0x800), values
        // above U+10FFFF, and surrogate code points.
        if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        if (n > 1)
            nonAscii = true;
        // Example: U+1F600 minus 0x10000 is 0xF600. 0xF600 >> 10 is 0x3D, giving D83D, and 0xF600
        // & 0x3FF is 0x200, giving DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            wide += static_cast<wchar_t>(0xD800 + (cp >> 10));
            wide += static_cast<wchar_t>(0xDC00 + (cp & 0x3FF));
        } else {
            wide += static_cast<wchar_t>(cp);
        }
        i += n;
    }
    return nonAscii;
}

bool Utf8ToAnsi(const std::string &s, std::string &ansi)
{
    std::wstring wide;
    // ASCII-only input also fails here, because Utf8ToWide gives false for it.
    if (!Utf8ToWide(s, wide))
        return false;
    BOOL usedDefault = FALSE;
    // With WC_NO_BEST_FIT_CHARS and usedDefault, any character without an exact ANSI form makes
    // the conversion fail instead of being replaced.
    int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(),
                                static_cast<int>(wide.size()), nullptr, 0, nullptr, &usedDefault);
    if (n <= 0 || usedDefault)
        return false;
    std::string out(n, '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                        &out[0], n, nullptr, &usedDefault);
    // The result must convert back to exactly the same UTF-16 text.
    if (usedDefault || ToWide(out) != wide)
        return false;
    ansi = out;
    return true;
}

std::string HtmlEscape(const std::string &s)
{
    std::string r;
    for (char c : s) {
        switch (c) {
        case '&': r += "&amp;"; break;
        case '<': r += "&lt;"; break;
        case '>': r += "&gt;"; break;
        case '"': r += "&quot;"; break;
        default: r += c;
        }
    }
    return r;
}

std::string PercentEncodeNonAscii(const std::string &s)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string r;
    for (char ch : s) {
        unsigned char c = static_cast<unsigned char>(ch);
        // Bytes outside 0x20 to 0x7E become %XX in upper-case hex, for example byte 0xE9 becomes
        // "%E9". Space and '%' pass through unchanged.
        if (c >= 0x20 && c < 0x7F) {
            r += ch;
        } else {
            r += '%';
            r += digits[c >> 4];
            r += digits[c & 15];
        }
    }
    return r;
}

std::string LowerCase(const std::string &s)
{
    std::string r = s;
    // Only ASCII letters at character starts change; trail bytes keep their value.
    for (size_t i = 0; i < r.size(); i = NextCharIndex(r, i))
        if (r[i] >= 'A' && r[i] <= 'Z')
            r[i] = static_cast<char>(r[i] - 'A' + 'a');
    return r;
}

std::string UpperCase(const std::string &s)
{
    std::string r = s;
    for (size_t i = 0; i < r.size(); i = NextCharIndex(r, i))
        if (r[i] >= 'a' && r[i] <= 'z')
            r[i] = static_cast<char>(r[i] - 'a' + 'A');
    return r;
}

bool SameText(const std::string &a, const std::string &b)
{
    // The comparison ignores ASCII case only.
    return LowerCase(a) == LowerCase(b);
}

// Leading blanks, an optional sign, then decimal digits or "$"/"0x" hex digits.
bool TryStrToInt(const std::string &s, int32_t &value)
{
    // Only spaces and tabs may come first; nothing may follow the digits.
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    int base = 10;
    if (i < s.size() && s[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // An empty string, or a sign or prefix with no digits ("-", "$", "0x"), fails.
    if (i >= s.size())
        return false;
    uint64_t n = 0;
    for (; i < s.size(); ++i) {
        char c = s[i];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        n = n * base + d;
        // Stopping as soon as n passes 2^32 keeps the uint64_t from overflowing; the exact limits
        // are checked below.
        if (n > 0x100000000ull)
            return false;
    }
    // Hex accepts up to FFFFFFFF and keeps the bit pattern: "$FFFFFFFF" and "-$1" both give -1,
    // and "-$80000000" gives the lowest int32.
    if (base == 16) {
        // Hex texts take the 32-bit pattern as it is.
        if (n > 0xFFFFFFFFull)
            return false;
        uint32_t bits = static_cast<uint32_t>(n);
        if (negative)
            bits = 0u - bits;
        value = static_cast<int32_t>(bits);
        return true;
    }
    // Decimal accepts -2147483648 to 2147483647.
    if (negative ? n > 0x80000000ull : n > 0x7FFFFFFFull)
        return false;
    value = negative ? static_cast<int32_t>(-static_cast<int64_t>(n)) : static_cast<int32_t>(n);
    return true;
}

int32_t StrToInt(const std::string &s)
{
    int32_t v;
    if (!TryStrToInt(s, v))
        throw EConvertError(FormatMessage1("'%s' is not a valid integer value", s));
    return v;
}

int32_t StrToIntDef(const std::string &s, int32_t def)
{
    int32_t v;
    return TryStrToInt(s, v) ? v : def;
}

std::string IntToStr(int64_t value)
{
    char buf[32];
    snprintf(buf, sizeof buf, "%lld", static_cast<long long>(value));
    return buf;
}

// A plain decimal number with optional fraction and exponent, blanks around.
static bool TryStrToNumber(const std::string &s, double &value)
{
    // A digit is needed before or after the point: ".5" and "5." pass, "." fails. An exponent
    // needs at least one digit.
    std::string t = Trim(s);
    if (t.empty())
        return false;
    size_t i = 0;
    if (t[i] == '+' || t[i] == '-')
        ++i;
    bool digits = false;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
        ++i;
        digits = true;
    }
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
            ++i;
            digits = true;
        }
    }
    if (!digits)
        return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-'))
            ++i;
        bool expDigits = false;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
            ++i;
            expDigits = true;
        }
        if (!expDigits)
            return false;
    }
    if (i != t.size())
        return false;
    value = strtod(t.c_str(), nullptr);
    return true;
}

bool TryStrToBool(const std::string &s, bool &value)
{
    double d;
    // Numbers come first: "0.0" gives false and "2" gives true. After that, "True" and "False"
    // match in any case.
    if (TryStrToNumber(s, d)) {
        value = d != 0;
        return true;
    }
    if (SameText(s, "True")) {
        value = true;
        return true;
    }
    if (SameText(s, "False")) {
        value = false;
        return true;
    }
    return false;
}

bool StrToBool(const std::string &s)
{
    bool v;
    if (!TryStrToBool(s, v))
        throw EConvertError(FormatMessage1("'%s' is not a valid boolean value", s));
    return v;
}

std::string BoolToStr(bool value, bool useBoolStrs)
{
    if (useBoolStrs)
        return value ? "True" : "False";
    // Without the word forms, true is written as "-1".
    return value ? "-1" : "0";
}

std::string StringReplaceAll(const std::string &s, const std::string &pattern,
                             const std::string &replacement)
{
    if (pattern.empty())
        return s;
    std::string r;
    size_t from = 0;
    for (;;) {
        // Matches are found left to right and never overlap: replacing "aa" in "aaa" with "X"
        // gives "Xa".
        size_t at = FindInText(s, pattern, from);
        if (at == std::string::npos)
            break;
        r.append(s, from, at - from);
        r += replacement;
        from = at + pattern.size();
    }
    r.append(s, from, std::string::npos);
    return r;
}

size_t Pos(const std::string &sub, const std::string &s, size_t offset)
{
    // Positions are 1-based and 0 means not found. offset must be between 1 and s.size().
    if (sub.empty() || offset < 1 || offset > s.size())
        return 0;
    size_t at = FindInText(s, sub, offset - 1);
    return at == std::string::npos ? 0 : at + 1;
}

// --- Date-time value ---

static const int64_t MSecsPerDay = 24LL * 60 * 60 * 1000;

static bool IsLeapYear(int y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

static int DaysInMonth(int y, int m)
{
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be between 1 and 12.
    return m == 2 && IsLeapYear(y) ? 29 : days[m - 1];
}

// Days from 1899-12-30 to the civil date (proleptic Gregorian).
static int64_t DaysFromCivil(int64_t y, int m, int d)
{
    // Counting January and February as months of the previous year puts the leap day at the end of
    // the counted year.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468 + 25569; // 1970-01-01 is day 25569
}

static void CivilFromDays(int64_t z, int &year, int &month, int &day)
{
    // The same offsets as DaysFromCivil are undone in reverse order.
    z -= 25569;
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = yoe + era * 400;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(y + (month <= 2));
}

bool TryEncodeDate(int year, int month, int day, TDateTime &date)
{
    // Years are limited to 1 through 9999.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > DaysInMonth(year, month))
        return false;
    date = static_cast<double>(DaysFromCivil(year, month, day));
    return true;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime &time)
{
    if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 ||
        msec > 999)
        return false;
    // The result is the fraction of a day: 12:00:00.000 gives 0.5.
    time = (((hour * 60 + min) * 60 + sec) * 1000.0 + msec) / MSecsPerDay;
    return true;
}

// Dates before 1899-12-30 keep a positive time fraction behind a negative day.
static TDateTime Combine(TDateTime date, TDateTime time)
{
    // Example: day -1 (1899-12-29) at 06:00 gives -1.25.
    return date < 0 ? date - time : date + time;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec)
{
    TDateTime d, t;
    if (!TryEncodeDate(year, month, day, d) || !TryEncodeTime(hour, min, sec, msec, t))
        throw EConvertError("Invalid argument to date encode");
    return Combine(d, t);
}

void DecodeDateTime(TDateTime value, int &year, int &month, int &day, int &hour, int &min,
                    int &sec, int &msec)
{
    // Truncating toward zero and taking the fraction as an absolute value undo Combine: -1.25
    // gives day -1 and 6 hours.
    int64_t days = static_cast<int64_t>(value); // toward zero
    int64_t ms = llround(std::fabs(value - static_cast<double>(days)) * MSecsPerDay);
    // A fraction that rounds up to a full day carries into the next day, away from zero.
    if (ms >= MSecsPerDay) {
        ms -= MSecsPerDay;
        days += value < 0 ? -1 : 1;
    }
    CivilFromDays(days, year, month, day);
    msec = static_cast<int>(ms % 1000);
    ms /= 1000;
    sec = static_cast<int>(ms % 60);
    ms /= 60;
    min = static_cast<int>(ms % 60);
    hour = static_cast<int>(ms / 60);
}

TDateTime Now()
{
    SYSTEMTIME st;
    GetLocalTime(&st);
    return EncodeDateTime(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond,
                          st.wMilliseconds);
}

static void AppendNumber(std::string &out, int value, int width)
{
    char buf[16];
    // Values are padded with zeros to width but never cut: a year of 12345 with width 4 stays five
    // digits.
    snprintf(buf, sizeof buf, "%0*d", width, value);
    out += buf;
}

std::string FormatDateTime(const std::string &format, TDateTime value, char dateSeparator,
                           char timeSeparator)
{
    int year, month, day, hour, min, sec, msec;
    DecodeDateTime(value, year, month, day, hour, min, sec, msec);
    std::string out;
    char lastToken = ' ';
    size_t i = 0;
    while (i < format.size()) {
        char c = format[i];
        // Only ASCII lower-case letters are raised for matching.
        char token = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
        if (token >= 'A' && token <= 'Z') {
            // After "hh", any "m" is minutes, because ':' does not change lastToken. In "hh dd
            // mm", lastToken becomes D first, so "mm" is the month.
            if (token == 'M' && lastToken == 'H')
                token = 'N';
            lastToken = token;
        }
        size_t count = 1;
        if (token == 'Y' || token == 'M' || token == 'N' || token == 'D' || token == 'H' ||
            token == 'S' || token == 'Z') {
            // c ^ 0x20 flips the ASCII case, so "yY" counts as one run of two.
            while (i + count < format.size() &&
                   (format[i + count] == c || format[i + count] == (c ^ 0x20)))
                ++count;
        }
        switch (token) {
        case 'Y':
            // One or two Y give two digits; three or more give four.
            if (count <= 2)
                AppendNumber(out, year % 100, 2);
            else
                AppendNumber(out, year, 4);
            break;
        case 'M':
            AppendNumber(out, month, count >= 2 ? 2 : 1);
            break;
        case 'N':
            AppendNumber(out, min, count >= 2 ? 2 : 1);
            break;
        case 'D':
            AppendNumber(out, day, count >= 2 ? 2 : 1);
            break;
        case 'H':
            AppendNumber(out, hour, count >= 2 ? 2 : 1);
            break;
        case 'S':
            AppendNumber(out, sec, count >= 2 ? 2 : 1);
            break;
        case 'Z':
            // One or two Z give milliseconds without padding; three or more pad to 3.
            AppendNumber(out, msec, count >= 3 ? 3 : 1);
            break;
        case '/':
            out += dateSeparator;
            break;
        case ':':
            out += timeSeparator;
            break;
        case '"':
        case '\'': {
            // Quoted text is copied without its quotes. An unclosed quote copies the rest of the
            // format.
            size_t end = format.find(c, i + 1);
            if (end == std::string::npos)
                end = format.size();
            out.append(format, i + 1, end - i - 1);
            // count skips the opening quote, the text, and the closing quote when there is one.
            count = (end < format.size() ? end + 1 : end) - i;
            break;
        }
        default:
            // Letters without a meaning and other characters are copied one at a time.
            out += c;
            break;
        }
        i += count;
    }
    return out;
}

std::string SystemErrorText(unsigned long err)
{
    char *msg = nullptr;
    // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate msg, and LocalFree releases it. An
    // unknown code leaves msg null and gives an empty text. Trim removes the trailing line break.
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, err, 0, reinterpret_cast<char *>(&msg), 0, nullptr);
    std::string text = msg ? Trim(msg) : std::string();
    if (msg)
        LocalFree(msg);
    return text;
}

std::string ExtractFileExt(const std::string &fileName)
{
    // There is an extension only when the last of '.', '\\' and ':' is a dot: "a.txt" gives
    // ".txt", while "dir.x\\file" gives "".
    size_t at = FindLastOf(fileName, ".\\:");
    if (at == std::string::npos || fileName[at] != '.')
        return std::string();
    return fileName.substr(at);
}

bool FileExists(const std::string &name)
{
    DWORD a = GetFileAttributesA(name.c_str());
    // A directory does not count as a file here.
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(const std::string &name)
{
    DWORD a = GetFileAttributesA(name.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}
