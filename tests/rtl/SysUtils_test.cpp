// Runtime helpers: conversions, byte-wise text routines, date-time values.
#include <gtest/gtest.h>

#include "rtl/SysUtils.h"

// Trim and IsBlank treat every byte with a code of 32 or less as white space, so control codes
// such as 0x01 count alongside tab, CR, LF and space.
TEST(SysUtils, TrimAndBlankUseCodesUpTo32)
{
    // The length 5 is given explicitly so the string holds exactly these five bytes.
    const std::string ctl = std::string("\x01\t\r\n ", 5);
    EXPECT_EQ(Trim(ctl + "a b" + ctl), "a b");
    EXPECT_EQ(TrimLeft(" a "), "a ");
    EXPECT_EQ(TrimRight(" a "), " a");
    EXPECT_EQ(Trim(ctl), "");
    EXPECT_TRUE(IsBlank(""));
    // The NUL is appended with std::string(1, '\0') because a literal would end at it; code 0
    // counts as blank too.
    EXPECT_TRUE(IsBlank(ctl + std::string(1, '\0')));
    EXPECT_FALSE(IsBlank(" x "));
    // GBK bytes are above 127 and never blank.
    EXPECT_EQ(Trim(" 中 "), "中");
}

// The neighbours of the letter ranges (@ [ ` {) and the digits stay unchanged, which checks both
// ends of each range.
TEST(SysUtils, CaseChangesOnlyAsciiLetters)
{
    EXPECT_EQ(LowerCase("AbZ@[`{09"), "abz@[`{09");
    EXPECT_EQ(UpperCase("aBz@[`{09"), "ABZ@[`{09");
    const std::string gbk = "中文";
    // Bytes above 127 pass through unchanged in both directions.
    EXPECT_EQ(LowerCase(gbk), gbk);
    EXPECT_EQ(UpperCase(gbk), gbk);
    EXPECT_TRUE(SameText("Index.PHP", "index.php"));
    EXPECT_FALSE(SameText("a", "b"));
}

TEST(SysUtils, StrToIntAcceptsIntegersAndRejectsTheRest)
{
    // Leading spaces, a sign, and hex with a "$" or "0x" prefix are accepted, and both int32
    // limits convert exactly.
    struct Case { const char *text; int32_t value; } ok[] = {
        {"0", 0}, {"80", 80}, {"-12", -12}, {"+7", 7}, {" 42", 42},
        {"2147483647", 2147483647}, {"-2147483648", INT32_MIN}, {"$FF", 255}, {"0x10", 16},
    };
    for (const Case &c : ok)
        EXPECT_EQ(StrToInt(c.text), c.value) << c.text;

    // Trailing spaces, fractions, one past INT32_MAX, and a sign or "$" with no digits are
    // rejected; each must throw EConvertError whose message quotes the input, e.g. "'12a' is not a
    // valid integer value".
    for (const char *bad : {"", " ", "abc", "12a", "42 ", "1.5", "2147483648", "-", "$"}) {
        try {
            StrToInt(bad);
            // Reached only when StrToInt returned instead of throwing.
            ADD_FAILURE() << "no error for '" << bad << "'";
        } catch (const EConvertError &e) {
            EXPECT_EQ(std::string(e.what()),
                      std::string("'") + bad + "' is not a valid integer value");
        }
    }
    EXPECT_EQ(StrToIntDef("x", -5), -5);
    EXPECT_EQ(IntToStr(-2147483648LL), "-2147483648");
    EXPECT_EQ(IntToStr(360000), "360000");
}

TEST(SysUtils, BooleanTexts)
{
    // Any number counts as a boolean: zero, even written "0.0", is false and any other number is
    // true; True and False match in any letter case.
    struct Case { const char *text; bool value; } ok[] = {
        {"-1", true}, {"0", false}, {"1", true}, {"2", true}, {"True", true},
        {"false", false}, {"TRUE", true}, {"0.0", false},
    };
    for (const Case &c : ok)
        EXPECT_EQ(StrToBool(c.text), c.value) << c.text;
    for (const char *bad : {"", "yes", "T", "-"}) {
        try {
            StrToBool(bad);
            ADD_FAILURE() << "no error for '" << bad << "'";
        } catch (const EConvertError &e) {
            EXPECT_EQ(std::string(e.what()),
                      std::string("'") + bad + "' is not a valid boolean value");
        }
    }
    // Without the second argument BoolToStr writes the numeric form, -1 for true; with true it
    // writes the words.
    EXPECT_EQ(BoolToStr(true), "-1");
    EXPECT_EQ(BoolToStr(false), "0");
    EXPECT_EQ(BoolToStr(true, true), "True");
    EXPECT_EQ(BoolToStr(false, true), "False");
}

TEST(SysUtils, ReplaceAllIsOnePassWithoutOverlap)
{
    // Replacement scans once from left to right: with three backslashes the first pair becomes one
    // and the lone third stays, giving two. An empty search text leaves the string unchanged.
    struct Case { const char *s, *from, *to, *want; } cases[] = {
        {"a\\\\\\b", "\\\\", "\\", "a\\\\b"},   // three backslashes become two
        {"a\\\\\\\\b", "\\\\", "\\", "a\\\\b"}, // four become two
        {"a/b/c", "/", "\\", "a\\b\\c"},
        {"aaa", "a", "aa", "aaaaaa"},           // replacements are not searched again
        {"abc", "", "x", "abc"},
        {"", "a", "b", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(StringReplaceAll(c.s, c.from, c.to), c.want) << c.s;
}

// Pos gives a 1-based index and 0 for no match or an empty needle; its third argument is a 1-based
// start, so searching "abca" from 2 finds the last a at 4.
TEST(SysUtils, PosCountsFromOne)
{
    EXPECT_EQ(Pos("b", "abc"), 2u);
    EXPECT_EQ(Pos("a", "abc"), 1u);
    EXPECT_EQ(Pos("x", "abc"), 0u);
    EXPECT_EQ(Pos("", "abc"), 0u);
    EXPECT_EQ(Pos("a", "abca", 2), 4u);
}

// Under code page 936 the second byte of 誠 (D5 5C) is the code of the backslash and
// that of 丄 (81 41) the code of "A": no routine takes it for a character.
TEST(SysUtils, DoubleByteCharactersStayWhole)
{
    // The ASSERTs stop the test when the literals do not hold these bytes.
    const std::string cheng = "誠", shang = "丄";
    ASSERT_EQ(cheng, "\xD5\\");
    ASSERT_EQ(shang, "\x81" "A");
    EXPECT_TRUE(IsLeadByte('\xD5'));
    EXPECT_TRUE(IsLeadByte('\x81'));
    EXPECT_FALSE(IsLeadByte('\x80'));  // a single-byte character in 936
    EXPECT_FALSE(IsLeadByte('A'));
    // NextCharIndex steps one byte past a single-byte character and two past a lead byte: in "a" +
    // cheng, index 0 gives 1 and index 1 gives 3.
    EXPECT_EQ(NextCharIndex("a" + cheng, 0), 1u);
    EXPECT_EQ(NextCharIndex("a" + cheng, 1), 3u);
    EXPECT_EQ(NextCharIndex("a\xD5", 1), 2u);  // a lead byte at the end stands alone

    // Case: only single-byte letters change.
    EXPECT_EQ(LowerCase("X" + shang + "AB"), "x" + shang + "ab");
    // The a after lead byte 81 is a trail byte and keeps its case, while the b after it becomes B.
    EXPECT_EQ(UpperCase("x\x81" "a" "b"), "X\x81" "a" "B");
    EXPECT_FALSE(SameText(shang, "\x81" "a"));
    EXPECT_TRUE(SameText(shang + "X", shang + "x"));

    // Searching and replacing: matches start on characters of their own.
    EXPECT_EQ(FindInText(cheng + "\\", "\\"), 2u);
    EXPECT_EQ(FindInText(cheng, "\\"), std::string::npos);
    EXPECT_EQ(FindInText(shang + "A", "A"), 2u);
    EXPECT_EQ(FindInText("abc", "c", 1), 2u);
    EXPECT_EQ(FindInText("abc", ""), std::string::npos);
    // FindFirstOf and FindLastOf look for any of the given bytes, but only where a character
    // starts.
    EXPECT_EQ(FindFirstOf(cheng + "/\\", "\\/"), 2u);
    EXPECT_EQ(FindLastOf("a\\" + cheng, "\\"), 1u);
    EXPECT_EQ(FindLastOf(cheng, "\\"), std::string::npos);
    EXPECT_TRUE(EndsWithChar(cheng + "\\", '\\'));
    EXPECT_FALSE(EndsWithChar(cheng, '\\'));
    EXPECT_FALSE(EndsWithChar("", '\\'));
    // The bytes are D5 5C 5C x: the first 5C belongs to cheng, so no doubled backslash exists and
    // nothing changes.
    EXPECT_EQ(StringReplaceAll(cheng + "\\x", "\\\\", "\\"), cheng + "\\x");
    EXPECT_EQ(StringReplaceAll(cheng + "\\\\x", "\\\\", "\\"), cheng + "\\x");
    EXPECT_EQ(StringReplaceAll("C:\\" + cheng + "\\a", "\\", "/"), "C:/" + cheng + "/a");
    EXPECT_EQ(Pos("\\", cheng + "\\"), 3u);
    EXPECT_EQ(Pos("A", shang), 0u);
}

// Whole days since 30 Dec 1899 plus the time of day as a fraction: noon is 0.5, 1 Jan 1900 is 2
// and 1 Jan 1970 is 25569.
TEST(SysUtils, DateTimeValuesCountDaysFrom18991230)
{
    EXPECT_DOUBLE_EQ(EncodeDateTime(1899, 12, 30, 0, 0, 0, 0), 0.0);
    EXPECT_DOUBLE_EQ(EncodeDateTime(1899, 12, 30, 12, 0, 0, 0), 0.5);
    EXPECT_DOUBLE_EQ(EncodeDateTime(1900, 1, 1, 0, 0, 0, 0), 2.0);
    EXPECT_DOUBLE_EQ(EncodeDateTime(1970, 1, 1, 0, 0, 0, 0), 25569.0);
    EXPECT_DOUBLE_EQ(EncodeDateTime(2000, 2, 29, 0, 0, 0, 0), 36585.0);

    // Each field must come back unchanged, including 999 ms at the last moment of a year, where a
    // rounding error would move the date on.
    int y, mo, d, h, mi, s, ms;
    DecodeDateTime(EncodeDateTime(2014, 3, 5, 9, 7, 2, 999), y, mo, d, h, mi, s, ms);
    EXPECT_EQ((std::vector<int>{y, mo, d, h, mi, s, ms}),
              (std::vector<int>{2014, 3, 5, 9, 7, 2, 999}));
    DecodeDateTime(EncodeDateTime(2014, 12, 31, 23, 59, 59, 999), y, mo, d, h, mi, s, ms);
    EXPECT_EQ((std::vector<int>{y, mo, d, h, mi, s, ms}),
              (std::vector<int>{2014, 12, 31, 23, 59, 59, 999}));

    TDateTime t;
    // The Try functions return false for an invalid date or time (29 Feb in 2014, month 13, hour
    // 24), while EncodeDateTime throws EConvertError for month 0.
    EXPECT_FALSE(TryEncodeDate(2014, 2, 29, t));
    EXPECT_FALSE(TryEncodeDate(2014, 13, 1, t));
    EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, t));
    EXPECT_THROW(EncodeDateTime(2014, 0, 1, 0, 0, 0, 0), EConvertError);
}

TEST(SysUtils, FormatDateTimeLettersAndSeparators)
{
    const TDateTime v = EncodeDateTime(2014, 3, 5, 9, 7, 2, 45);
    // A / or : in a format prints the separator passed in, while - stays as written; quoted text
    // is copied literally, single letters print without padding and zzz prints three-digit
    // milliseconds.
    struct Case { const char *format; char dateSep, timeSep; const char *want; } cases[] = {
        {"yyyy-mm-dd hh:mm:ss", '/', ':', "2014-03-05 09:07:02"},
        {"yyyy/mm/dd hh:mm:ss", '/', ':', "2014/03/05 09:07:02"},
        {"yyyy/mm/dd hh:mm:ss", '-', '.', "2014-03-05 09.07.02"},
        {"yyyy-mm-dd hh:mm:ss", '-', '.', "2014-03-05 09.07.02"},
        {"hh:mm dd/mm", '/', ':', "09:07 05/03"},  // mm after an hour is minutes
        {"yy m d h n s zzz", '/', ':', "14 3 5 9 7 2 045"},
        {"'mm' \"dd\" yyyy", '/', ':', "mm dd 2014"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FormatDateTime(c.format, v, c.dateSep, c.timeSep), c.want) << c.format;
}
