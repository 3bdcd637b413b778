// The harness itself: code page, exit codes and the program folder.
#include <gtest/gtest.h>
#include <windows.h>

TEST(Harness, RunsUnderCodePage936)
{
    EXPECT_EQ(GetACP(), 936u);
}

TEST(Harness, NarrowLiteralsAreGbk)
{
    // "中" is D6 D0 in GBK.
    const char *s = "中";
    ASSERT_EQ(strlen(s), 2u);
    EXPECT_EQ((unsigned char)s[0], 0xD6);
    EXPECT_EQ((unsigned char)s[1], 0xD0);
}
