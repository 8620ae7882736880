// The typed value renderer: renderings per class, the 255-byte cut, unknown
// class names and the shared result buffer.
#include "tessavo.h"

#include "gbk.h"
#include "test_pages.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// Feeds raw value bytes and a class name to tessavo and compares the returned text with literals
// or with text computed independently by fixed6. Results live in one buffer that the next call
// overwrites, so render copies the text into a std::string at once, while tests that keep the raw
// pointer do so to observe that sharing. Several tests probe the 255-byte limit from both sides,
// for strings, doubles and unknown class names. A page without read access shows that an
// unrecognised class leaves the value untouched.
const std::string kUnknown = gbk("未知数据类型");

// A null result becomes "<null>", so it shows up as an ordinary mismatch instead of building a
// std::string from a null pointer.
std::string render(const std::vector<unsigned char> &bytes, const char *cls)
{
    const char *result = tessavo(bytes.data(), cls);
    return result ? std::string(result) : std::string("<null>");
}

// Copies the value's in-memory representation, so the bytes are in the host's own order.
template <typename T>
std::vector<unsigned char> bytesOf(T value)
{
    std::vector<unsigned char> bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

// "%f" text computed without printf: fixed notation, six decimals.
std::string fixed6(double value)
{
    char buf[512];
    // to_chars writes no terminator; the length comes from res.ptr. The longest input here,
    // -DBL_MAX, needs 1 + 309 + 7 = 317 of the 512 bytes.
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 6);
    return std::string(buf, res.ptr);
}

struct Case {
    const char *cls;
    std::vector<unsigned char> value;
    std::string expected;
};

TEST(Tessavo, RendersEachClass)
{
    // The int32 bytes are written low byte first: {0x00, 0x00, 0x00, 0x80} is 0x80000000, which is
    // -2147483648. The two tiny doubles lie on either side of half a millionth, so one rounds down
    // to 0.000000 and the other up to 0.000001.
    const Case cases[] = {
        {"int8", {0x80}, "-128"},
        {"int8", {0xFF}, "-1"},
        {"int8", {0x7F}, "127"},
        {"int8", {0x00}, "0"},
        {"int32", {0xFF, 0xFF, 0xFF, 0xFF}, "-1"},
        {"int32", {0x00, 0x00, 0x00, 0x80}, "-2147483648"},
        {"int32", {0xFF, 0xFF, 0xFF, 0x7F}, "2147483647"},
        {"single", bytesOf(0.1f), "0.100000"},
        {"single", bytesOf(-1.5f), "-1.500000"},
        {"single", bytesOf(FLT_MAX), "340282346638528859811704183484516925440.000000"},
        {"single", bytesOf(std::numeric_limits<float>::infinity()), "inf"},
        {"double", bytesOf(3.5), "3.500000"},
        {"double", bytesOf(-2.0), "-2.000000"},
        {"double", bytesOf(0.0000004), "0.000000"},
        {"double", bytesOf(0.0000005000001), "0.000001"},
        {"double", bytesOf(-std::numeric_limits<double>::infinity()), "-inf"},
        {"double", bytesOf(std::numeric_limits<double>::quiet_NaN()), "nan"},
        {"double", bytesOf(1e20), fixed6(1e20)},
        {"char", {0}, ""},
        {"char", {'a', 'b', 'c', 0}, "abc"},
        {"char", {0xD6, 0xD0, 0xCE, 0xC4, 0}, "\xD6\xD0\xCE\xC4"},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(std::string(testCase.cls) + " -> " + testCase.expected);
        EXPECT_EQ(render(testCase.value, testCase.cls), testCase.expected);
    }
    // FLT_MAX has 39 integer digits; the point and six decimals bring it to 46.
    EXPECT_EQ(render(bytesOf(FLT_MAX), "single").size(), 46u);
}

TEST(Tessavo, ReadsValuesAtAnyAlignment)
{
    // Offsets 1 and 3 cannot both suit their types wherever raw starts: if raw + 1 is a multiple
    // of 8, raw + 3 is not a multiple of 4. At least one read is therefore misaligned.
    unsigned char raw[16] = {};
    double doubleValue = -2.25;
    std::int32_t int32Value = -7;
    std::memcpy(raw + 1, &doubleValue, sizeof doubleValue);
    EXPECT_STREQ(tessavo(raw + 1, "double"), "-2.250000");
    std::memcpy(raw + 3, &int32Value, sizeof int32Value);
    EXPECT_STREQ(tessavo(raw + 3, "int32"), "-7");
}

TEST(Tessavo, CharIsCutAt255Bytes)
{
    std::string longText(300, 'x');
    // Varying letters expose a copy that starts at the wrong place, which a run of one letter
    // would hide.
    for (std::size_t k = 0; k < longText.size(); ++k)
        longText[k] = static_cast<char>('a' + k % 26);
    const char *result = tessavo(longText.c_str(), "char");
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(std::string(result), longText.substr(0, 255));

    // A GBK character starting at byte 254 keeps only its lead byte.
    std::string gbkText = std::string(254, 'a') + gbk("中文");
    result = tessavo(gbkText.c_str(), "char");
    EXPECT_EQ(std::string(result), std::string(254, 'a') + "\xD6");

    // Exactly 255 bytes is the longest text that must come back whole.
    std::string exact(255, 'q');
    EXPECT_EQ(std::string(tessavo(exact.c_str(), "char")), exact);
}

TEST(Tessavo, HugeDoublesAreCutAt255Bytes)
{
    // 1e248 has 249 integer digits and -5e247 a sign and 248, so with the point and six decimals
    // both reach 256, one byte too long. The other two overshoot by far more.
    for (double value : {1e248, -5e247, 1e300, -DBL_MAX}) {
        SCOPED_TRACE(value);
        const char *result = tessavo(&value, "double");
        ASSERT_NE(result, nullptr);
        std::string full = fixed6(value);
        ASSERT_GT(full.size(), 255u);
        EXPECT_EQ(std::string(result), full.substr(0, 255));
    }
    // The longest texts that still fit: 248 integer digits, or a minus sign
    // and 247, then the point and six digits.
    for (double fits : {5e247, -5e246}) {
        SCOPED_TRACE(fits);
        ASSERT_EQ(fixed6(fits).size(), 255u);
        EXPECT_EQ(std::string(tessavo(&fits, "double")), fixed6(fits));
    }
}

// A value that must not be read lies on a page that cannot be read.
const void *unreadablePage()
{
    // The static initialiser creates and protects the page once, on first use; a failure of either
    // step yields null, which the caller asserts against.
    static void *page = [] {
        void *p = testPageNew();
        return p != nullptr && testPageProtect(p, false) ? p : nullptr;
    }();
    return page;
}

TEST(Tessavo, UnknownClassNamesAreNamedNotRead)
{
    const void *page = unreadablePage();
    ASSERT_NE(page, nullptr);
    // Names must match whole and exactly: different case, a stray space or the prefix "sing" all
    // count as unknown. The empty name gives a text that starts with the comma.
    const char *names[] = {"Char",  "CHAR",  "char ",   " char", "Double", "int32 ",
                           "int16", "uint8", "logical", "int",   "",       "sing"};
    for (const char *name : names) {
        SCOPED_TRACE(std::string("[") + name + "]");
        const char *result = tessavo(page, name);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(std::string(result), std::string(name) + "," + kUnknown);
    }
}

TEST(Tessavo, LongUnknownClassNameIsCutAt255Bytes)
{
    int value = 0;
    // kUnknown is six two-byte characters, 12 bytes, so with the comma a name of 241 gives 254,
    // 242 exactly 255, and 243 loses the final byte. At 300 the cut falls inside the name and the
    // suffix disappears.
    for (std::size_t len : {241u, 242u, 243u, 300u}) {
        SCOPED_TRACE(len);
        std::string name(len, 'k');
        std::string full = name + "," + kUnknown;
        const char *result = tessavo(&value, name.c_str());
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(std::string(result), full.substr(0, 255));
    }
}

TEST(Tessavo, OneBufferForEveryCall)
{
    int32_t int32Value = 42;
    double doubleValue = 1.0;
    const char *first = tessavo(&int32Value, "int32");
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first, "42");
    const char *second = tessavo(&doubleValue, "double");
    EXPECT_EQ(first, second);
    // Read through the first pointer: the second call has replaced "42".
    EXPECT_STREQ(first, "1.000000");
    // Index 255 is where the terminator of a full 255-byte text goes, and it is zero after a short
    // text too.
    EXPECT_EQ(first[255], '\0');
}

TEST(Tessavo, NullValueReturnsNullAndLeavesTheText)
{
    EXPECT_EQ(tessavo(nullptr, "double"), nullptr);
    const char *result = tessavo("kept", "char");
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(tessavo(nullptr, "char"), nullptr);
    // Null wins over the class name: an unknown class yields null here, not the unknown-type text.
    EXPECT_EQ(tessavo(nullptr, "whatever"), nullptr);
    // The null calls must not clear or rewrite the shared buffer, so the earlier result still
    // reads the same.
    EXPECT_STREQ(result, "kept");
}

}  // namespace
