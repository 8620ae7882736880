// The upper-case converters: ASCII letters only, every other byte kept, the
// array form's counts, and the write of every byte.
#include "talvisk.h"

#include "gbk.h"
#include "test_pages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Runs the in-place converters on writable, zero-terminated buffers and compares the bytes left
// behind. upper copies its text into a vector, adds the terminator and checks that talvisk returns
// the pointer it was given; the case table and the byte sweep go through it. The remaining tests
// call the converters directly, because they depend on the buffer itself: an embedded zero, two
// elements sharing one string, or a write-protected page.
std::string upper(std::string text)
{
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    char *result = talvisk(buf.data());
    EXPECT_EQ(result, buf.data());
    return std::string(buf.data(), text.size());
}

TEST(Talvisk, UpperCasesAsciiLettersOnly)
{
    // The characters ` { @ [ are 0x60, 0x7B, 0x40 and 0x5B, the direct neighbours of the two
    // letter ranges, so a range bound off by one fails here.
    struct {
        std::string in, out;
    } cases[] = {
        {"Hello, World 1", "HELLO, WORLD 1"},
        {"", ""},
        {"abcxyz`{@[", "ABCXYZ`{@["},
        {gbk("中文abc"), "\xD6\xD0\xCE\xC4"
                         "ABC"},
        {"\xE9", "\xE9"},
        {"\x81\x61\x81\x7A", "\x81\x41\x81\x5A"},  // second bytes a and z change
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.in);
        EXPECT_EQ(upper(testCase.in), testCase.out);
    }
}

TEST(Talvisk, EveryByteValue)
{
    std::string all;
    // Zero would end the string, so the sweep starts at 1 and value b sits at index b - 1.
    for (int b = 1; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    std::string got = upper(all);
    ASSERT_EQ(got.size(), all.size());
    for (int b = 1; b < 256; ++b) {
        SCOPED_TRACE(b);
        int expected = (b >= 0x61 && b <= 0x7A) ? b - 0x20 : b;
        EXPECT_EQ(static_cast<unsigned char>(got[b - 1]), expected);
    }
}

TEST(Talvisk, StopsAtTheTerminatingZero)
{
    char buf[] = "ab\0cd";
    talvisk(buf);
    // Compares all 6 bytes of the array, since a string comparison would stop at the first zero
    // and miss a changed "cd".
    EXPECT_EQ(std::memcmp(buf, "AB\0cd", 6), 0);
}

TEST(Talvisk, CellConvertsTheCountedElements)
{
    struct {
        int count;
        std::vector<std::string> out;
    } cases[] = {
        {0, {"one", "two", "three"}},
        {-1, {"one", "two", "three"}},
        {2, {"ONE", "TWO", "three"}},
        {3, {"ONE", "TWO", "THREE"}},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.count);
        char first[] = "one", second[] = "two", third[] = "three";
        char *arr[] = {first, second, third};
        talviskCell(arr, testCase.count);
        EXPECT_EQ(arr[0], first);
        EXPECT_EQ(arr[1], second);
        EXPECT_EQ(arr[2], third);
        EXPECT_EQ(std::string(first), testCase.out[0]);
        EXPECT_EQ(std::string(second), testCase.out[1]);
        EXPECT_EQ(std::string(third), testCase.out[2]);
    }
    // With no elements to convert, the null array must not be dereferenced; returning at all is
    // the check.
    talviskCell(nullptr, 0);
    talviskCell(nullptr, -1);
}

TEST(Talvisk, CellWithARepeatedPointer)
{
    std::string gbkMixed = gbk("中文") + "mIx";
    std::vector<char> text(gbkMixed.begin(), gbkMixed.end());
    text.push_back('\0');
    // The second element converts text that is already upper case, which must stay as it is.
    char *arr[] = {text.data(), text.data()};
    talviskCell(arr, 2);
    EXPECT_EQ(arr[0], text.data());
    EXPECT_EQ(arr[1], text.data());
    EXPECT_EQ(std::string(text.data()), gbk("中文") + "MIX");
}

TEST(TalviskDeathTest, WritesEveryByteBack)
{
    // Nothing in "ABC 1" changes, but each byte is still written: read-only
    // memory faults.
    void *page = testPageNew();
    ASSERT_NE(page, nullptr);
    std::memcpy(page, "ABC 1", 6);
    ASSERT_TRUE(testPageProtect(page, true));
    // The threadsafe style runs the test again in a new process up to the death statement, so the
    // child prepares its own protected page.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(talvisk(static_cast<char *>(page)), "");
    testPageFree(page);
}

}  // namespace
