// The platform seam's positional and gathered file I/O, on one descriptor the
// way the MAT writer uses it: gathered writes at the file position, with a
// byte count patched at an earlier offset in between.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include <platform/files.h>

namespace {

struct File {
    std::string name;
    std::FILE *stream = nullptr;
    explicit File(const char *what) : name(std::string("platform_files_test-") + what)
    {
        stream = std::fopen(name.c_str(), "w+b");
    }
    ~File()
    {
        if (stream != nullptr)
            std::fclose(stream);
        std::remove(name.c_str());
    }
    int fd() const { return fileno(stream); }
};

int64_t gather(int fd, const char *text)
{
    struct iovec piece = {const_cast<char *>(text), std::char_traits<char>::length(text)};
    return platform::writeGather(fd, &piece, 1, false);
}

std::string readAll(int fd, size_t n)
{
    std::string out(n + 16, '\0');
    int64_t got = platform::readAt(fd, out.data(), out.size(), 0);
    out.resize(got < 0 ? 0 : static_cast<size_t>(got));
    return out;
}

TEST(PlatformFiles, WriteAtLeavesThePositionForTheWritesThatFollow)
{
    File file("patch");
    ASSERT_NE(file.stream, nullptr);
    ASSERT_EQ(gather(file.fd(), "AAAAAAAA"), 8);
    ASSERT_EQ(platform::writeAt(file.fd(), "BB", 2, 2), 2);
    ASSERT_EQ(gather(file.fd(), "CCCC"), 4);
    // a patch beyond the end of what is written so far, then more at the position
    ASSERT_EQ(platform::writeAt(file.fd(), "D", 1, 14), 1);
    ASSERT_EQ(gather(file.fd(), "EE"), 2);
    EXPECT_EQ(readAll(file.fd(), 15), std::string("AABBAAAACCCCEE") + "D");
}

TEST(PlatformFiles, ReadAtReadsWhatWasWrittenAndStopsAtTheEnd)
{
    File file("read");
    ASSERT_NE(file.stream, nullptr);
    ASSERT_EQ(gather(file.fd(), "0123456789"), 10);
    char got[8] = {};
    EXPECT_EQ(platform::readAt(file.fd(), got, 4, 3), 4);
    EXPECT_EQ(std::string(got, 4), "3456");
    EXPECT_EQ(platform::readAt(file.fd(), got, 8, 8), 2);
    EXPECT_EQ(std::string(got, 2), "89");
    EXPECT_EQ(platform::readAt(file.fd(), got, 8, 10), 0);
    EXPECT_TRUE(platform::isPositioned(file.fd()));
}

TEST(PlatformFiles, ResizeCutsAndExtendsWithZerosAndLeavesThePosition)
{
    File file("resize");
    ASSERT_NE(file.stream, nullptr);
    ASSERT_EQ(gather(file.fd(), "0123456789"), 10);
    uint64_t size = 0;
    ASSERT_TRUE(platform::fileSize(file.fd(), &size));
    EXPECT_EQ(size, 10u);
    ASSERT_TRUE(platform::resizeFile(file.fd(), 4));
    ASSERT_TRUE(platform::fileSize(file.fd(), &size));
    EXPECT_EQ(size, 4u);
    // the position stays past the ten bytes written first: the gap reads as zeros
    ASSERT_EQ(gather(file.fd(), "AB"), 2);
    EXPECT_EQ(readAll(file.fd(), 12), std::string("0123") + std::string(6, '\0') + "AB");
    ASSERT_TRUE(platform::resizeFile(file.fd(), 14));
    ASSERT_TRUE(platform::fileSize(file.fd(), &size));
    EXPECT_EQ(size, 14u);
    EXPECT_EQ(readAll(file.fd(), 14),
              std::string("0123") + std::string(6, '\0') + "AB" + std::string(2, '\0'));
}

TEST(PlatformFiles, SharedLocksOfOneFileGoTogether)
{
    File file("lock");
    ASSERT_NE(file.stream, nullptr);
    EXPECT_TRUE(platform::lockShared(file.fd()));
    EXPECT_TRUE(platform::lockShared(file.fd()));
    EXPECT_TRUE(platform::unlockFile(file.fd()));
}

}  // namespace
