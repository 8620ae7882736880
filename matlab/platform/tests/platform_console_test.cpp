// The console seam: what a stream that is no terminal gets (the bytes as
// they are), the GBK to UTF-8 conversion for Octave, and on Windows a console
// of each output code page. The GBK bytes are written out here (Python's gbk
// codec gives them), the expected UTF-8 as UTF-8 text.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include <platform/console.h>

#include "test_console.h"

namespace {

// "未知选项: %s\n" in GBK, and a name in UTF-8 ("数据").
const char kGbkFormat[] = "\xce\xb4\xd6\xaa\xd1\xa1\xcf\xee: %s\n";
const char kUtf8Format[] = "未知选项: %s\n";  // the source is UTF-8, and so are its literals here
const char kUtf8Name[] = "\xe6\x95\xb0\xe6\x8d\xae";

std::string readBack(std::FILE *file)
{
    std::rewind(file);
    std::string out;
    int c;
    while ((c = std::fgetc(file)) != EOF)
        out += static_cast<char>(c);
    return out;
}

TEST(PlatformConsole, FileGetsTheBytesAsTheyAre)
{
    std::FILE *file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    std::string converted = "untouched";
    EXPECT_FALSE(platform::messageForStream(file, kGbkFormat, converted));
    EXPECT_EQ(converted, "untouched");
    EXPECT_GT(platform::printMessage(file, kGbkFormat, kUtf8Name), 0);
    EXPECT_GE(platform::printText(file, kGbkFormat), 0);
    EXPECT_EQ(readBack(file),
              "\xce\xb4\xd6\xaa\xd1\xa1\xcf\xee: " + std::string(kUtf8Name) + "\n" + kGbkFormat);
    std::fclose(file);
}

TEST(PlatformConsole, Utf8FromGbk)
{
    std::string out;
    ASSERT_TRUE(platform::utf8FromGbk(kGbkFormat, out));
    EXPECT_EQ(out, kUtf8Format);
    ASSERT_TRUE(platform::utf8FromGbk("", out));
    EXPECT_EQ(out, "");
    out = "untouched";
    EXPECT_FALSE(platform::utf8FromGbk("\xce", out));  // a lead byte without its trail byte
    EXPECT_EQ(out, "untouched");
    EXPECT_FALSE(platform::utf8FromGbk(nullptr, out));
}

TEST(PlatformConsole, ConsoleOfEachCodePage)
{
    struct Case {
        unsigned codePage;
        bool converted;
        const char *expected;
    };
    const Case cases[] = {
        {65001, true, kUtf8Format},  // UTF-8
        {936, false, ""},            // GBK: as it is
        {1252, true, "????: %s\n"},  // Western: no Chinese
    };
    for (const Case &c : cases) {
        std::FILE *console = testOpenConsole(c.codePage);
        if (console == nullptr)
            GTEST_SKIP() << "no console whose output code page can be set (Windows only, and "
                            "Wine started without a terminal gives none; pseudo-terminals: "
                            "tests/console_test.py)";
        std::string out;
        EXPECT_EQ(platform::messageForStream(console, kGbkFormat, out), c.converted) << c.codePage;
        if (c.converted) {
            EXPECT_EQ(out, c.expected) << c.codePage;
        }
        std::fclose(console);
    }
}

}  // namespace
