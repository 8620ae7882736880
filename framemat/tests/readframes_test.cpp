// readFrames on frame data files built byte by byte: where records are found,
// and what each element of framedata holds; the same bytes through pipes, a
// FIFO with a slow writer and a pseudo-terminal, read as streams.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include <mat.h>
#include <matrix.h>

#include "readframes.h"
#include "test_files.h"
#include "test_system.h"

namespace {

using Bytes = std::vector<uint8_t>;

const uint32_t kSync = 0xAAAAAAAAu;

void putWord(Bytes &bytes, uint32_t word)
{
    for (int i = 0; i < 4; i++)
        bytes.push_back((uint8_t)(word >> (8 * i)));
}

// A record's 12 header bytes alone.
Bytes header(uint32_t frameLen, uint32_t type)
{
    Bytes bytes;
    putWord(bytes, kSync);
    putWord(bytes, frameLen);
    putWord(bytes, type);
    return bytes;
}

// A whole record (frameLen >= 16) of the given type; its payload bytes count
// up from seed (never 0xAA), its end word is endv.
Bytes record(uint32_t frameLen, uint32_t type, uint32_t endv, uint8_t seed = 1)
{
    Bytes bytes = header(frameLen, type);
    for (uint32_t i = 0; i < frameLen - 16; i++)
        bytes.push_back((uint8_t)((seed + i) % 0xA0));
    putWord(bytes, endv);
    return bytes;
}

Bytes fill(size_t count, uint8_t value)
{
    return Bytes(count, value);
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes bytes;
    for (const Bytes &part : parts)
        bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
}

struct Expected {
    size_t offset;  // of the sync word
    uint32_t frameLen;
    uint32_t type;
    mxClassID classid;
    size_t count;  // elements of data
    double endv;   // NaN: no end word in the file
};

struct Case {
    std::string name;
    Bytes file;
    std::vector<Expected> records;
};

size_t elementSize(mxClassID classId)
{
    switch (classId) {
    case mxDOUBLE_CLASS: return 8;
    case mxSINGLE_CLASS:
    case mxINT32_CLASS: return 4;
    case mxINT16_CLASS: return 2;
    default: return 1;
    }
}

FILE *fileOf(const Bytes &bytes)
{
    FILE *fp = tmpfile();
    if (fp == NULL)
        return NULL;
    if (!bytes.empty() && fwrite(bytes.data(), 1, bytes.size(), fp) != bytes.size()) {
        fclose(fp);
        return NULL;
    }
    fflush(fp);
    rewind(fp);
    return fp;
}

void expectScalar(const mxArray *fd, size_t index, const char *field, double want)
{
    SCOPED_TRACE(field);
    const mxArray *value = mxGetField(fd, index, field);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(mxGetClassID(value), mxDOUBLE_CLASS);
    EXPECT_EQ(mxGetM(value), 1u);
    EXPECT_EQ(mxGetN(value), 1u);
    double got = *mxGetPr(value);
    if (isnan(want)) {
        EXPECT_TRUE(isnan(got)) << got;
    } else {
        EXPECT_EQ(got, want);
    }
}

void checkFramedata(const mxArray *fd, const Bytes &file, const std::vector<Expected> &records)
{
    ASSERT_NE(fd, nullptr);
    ASSERT_EQ(mxGetClassID(fd), mxSTRUCT_CLASS);
    ASSERT_EQ(mxGetNumberOfDimensions(fd), 2u);
    EXPECT_EQ(mxGetN(fd), 1u);
    ASSERT_EQ(mxGetM(fd), records.size());
    const char *names[] = {"startv", "frameLen", "type", "data", "endv"};
    ASSERT_EQ(mxGetNumberOfFields(fd), 5);
    for (int f = 0; f < 5; f++)
        EXPECT_STREQ(mxGetFieldNameByNumber(fd, f), names[f]);
    for (size_t i = 0; i < records.size(); i++) {
        const Expected &expected = records[i];
        SCOPED_TRACE("record " + std::to_string(i) + " at offset " +
                     std::to_string(expected.offset));
        expectScalar(fd, i, "startv", 2863311530.0);
        expectScalar(fd, i, "frameLen", expected.frameLen);
        expectScalar(fd, i, "type", expected.type);
        expectScalar(fd, i, "endv", expected.endv);
        const mxArray *data = mxGetField(fd, i, "data");
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(mxGetClassID(data), expected.classid);
        EXPECT_FALSE(mxIsComplex(data));
        EXPECT_EQ(mxGetNumberOfDimensions(data), 2u);
        EXPECT_EQ(mxGetM(data), expected.count);
        EXPECT_EQ(mxGetN(data), 1u);
        size_t size = expected.count * elementSize(expected.classid);
        ASSERT_LE(expected.offset + 12 + size, file.size());
        if (size > 0) {
            EXPECT_EQ(memcmp(mxGetData(data), file.data() + expected.offset + 12, size), 0);
        }
    }
}

const double kNaN = NAN;

Bytes lengthBelow16(uint32_t len)
{
    // A sync word with frameLen len; the type word 8 bytes on is a real
    // record's sync word, found only when the scan goes on 4 bytes after the
    // short one.
    Bytes bytes;
    putWord(bytes, kSync);
    putWord(bytes, len);
    Bytes first = record(16, 4, 0x01020304);
    bytes.insert(bytes.end(), first.begin(), first.end());
    return bytes;
}

std::vector<Case> cases()
{
    std::vector<Case> cases = {
        {"empty file", {}, {}},
        {"no sync word", fill(64, 0x55), {}},
        {"back to back, odd lengths",
         cat({record(17, 1, 11), record(19, 3, 12), record(21, 2, 13), record(23, 4, 14),
              record(33, 2, 15)}),
         {{0, 17, 1, mxSINGLE_CLASS, 0, 11},
          {17, 19, 3, mxINT16_CLASS, 1, 12},
          {36, 21, 2, mxDOUBLE_CLASS, 0, 13},
          {57, 23, 4, mxINT32_CLASS, 1, 14},
          {80, 33, 2, mxDOUBLE_CLASS, 2, 15}}},
        {"gaps of 4 and 8 bytes",
         cat({record(20, 4, 1), fill(4, 0x11), record(24, 1, 2), fill(8, 0xAB), record(16, 3, 3)}),
         {{0, 20, 4, mxINT32_CLASS, 1, 1},
          {24, 24, 1, mxSINGLE_CLASS, 2, 2},
          {56, 16, 3, mxINT16_CLASS, 0, 3}}},
        // The 2-byte gap hides the record after it; a second 2-byte gap puts the
        // third record back on the 4-byte steps.
        {"2-byte gap hides a record",
         cat({record(20, 4, 1), fill(2, 0x11), record(24, 4, 2), fill(2, 0x22), record(20, 1, 3)}),
         {{0, 20, 4, mxINT32_CLASS, 1, 1}, {48, 20, 1, mxSINGLE_CLASS, 1, 3}}},
        {"frameLen 16, empty payload",
         record(16, 2, 0xDEADBEEF),
         {{0, 16, 2, mxDOUBLE_CLASS, 0, 3735928559.0}}},
        {"type 3 with frameLen 22", record(22, 3, 7), {{0, 22, 3, mxINT16_CLASS, 3, 7}}},
        {"type 2 with frameLen 28",
         record(28, 2, 0x0A0B0C0D),
         {{0, 28, 2, mxDOUBLE_CLASS, 1, 168496141.0}}},
        {"trailing AA AA AA",
         cat({record(20, 1, 5), fill(3, 0xAA)}),
         {{0, 20, 1, mxSINGLE_CLASS, 1, 5}}},
        {"unlisted type codes keep all payload bytes as uint8",
         cat({record(23, 0, 1), record(21, 5, 2), record(16, 0xFFFFFFFFu, 3)}),
         {{0, 23, 0, mxUINT8_CLASS, 7, 1},
          {23, 21, 5, mxUINT8_CLASS, 5, 2},
          {44, 16, 0xFFFFFFFFu, mxUINT8_CLASS, 0, 3}}},
        {"words are unsigned",
         record(16, 0x80000000u, 0xFFFFFFFFu),
         {{0, 16, 0x80000000u, mxUINT8_CLASS, 0, 4294967295.0}}},
        {"record past the end keeps the whole elements present",
         cat({record(20, 1, 9), header(100, 3), fill(7, 0x21)}),
         {{0, 20, 1, mxSINGLE_CLASS, 1, 9}, {20, 100, 3, mxINT16_CLASS, 3, kNaN}}},
        {"record missing only part of its end word",
         cat({header(24, 4), fill(10, 0x21)}),
         {{0, 24, 4, mxINT32_CLASS, 2, kNaN}}},
        {"frameLen near 4 GiB in a 16-byte file",
         cat({header(0xFFFFFFF0u, 2), fill(4, 0x11)}),
         {{0, 0xFFFFFFF0u, 2, mxDOUBLE_CLASS, 0, kNaN}}},
        {"sync word with 7 bytes after it",
         cat({record(16, 1, 1), fill(4, 0xAA), fill(3, 0x20)}),
         {{0, 16, 1, mxSINGLE_CLASS, 0, 1}}},
        {"sync word and frameLen only",
         cat({record(18, 3, 1), header(40, 1)}),
         {{0, 18, 3, mxINT16_CLASS, 1, 1}}},
    };
    cases.back().file.resize(18 + 8);
    return cases;
}

// The table of cases with the short-frameLen and payload-sync ones added.
std::vector<Case> scanCases()
{
    std::vector<Case> all = cases();
    // 0xAAAAAAAA inside a payload at a 4-byte step is data.
    Bytes withSync = record(32, 4, 21);
    for (int i = 0; i < 4; i++)
        withSync[16 + i] = 0xAA;
    all.push_back({"0xAAAAAAAA inside a payload",
                   cat({withSync, record(20, 4, 22)}),
                   {{0, 32, 4, mxINT32_CLASS, 4, 21}, {32, 20, 4, mxINT32_CLASS, 1, 22}}});
    for (uint32_t len = 0; len < 16; len++) {
        all.push_back(
            {std::string("frameLen ").append(std::to_string(len)).append(" is not a record"),
             lengthBelow16(len),
             {{8, 16, 4, mxINT32_CLASS, 0, 16909060.0}}});
    }
    return all;
}

TEST(FramematReader, ScanRules)
{
    for (const Case &testCase : scanCases()) {
        SCOPED_TRACE(testCase.name);
        FILE *fp = fileOf(testCase.file);
        ASSERT_NE(fp, nullptr);
        mxArray *fd = readFrames(fp);
        checkFramedata(fd, testCase.file, testCase.records);
        mxDestroyArray(fd);
        // readFrames leaves the stream open and usable.
        EXPECT_EQ(fseeko(fp, 0, SEEK_SET), 0);
        fclose(fp);
    }
}

mxClassID classOfType(uint32_t type)
{
    switch (type) {
    case 1: return mxSINGLE_CLASS;
    case 2: return mxDOUBLE_CLASS;
    case 3: return mxINT16_CLASS;
    case 4: return mxINT32_CLASS;
    default: return mxUINT8_CLASS;
    }
}

// Megabytes of long records (read by several threads) mixed with short ones
// (copied by the calling thread): gaps of 4 and 8 bytes, 2-byte gaps around a
// long record they hide (the search walks through it), a sync word inside a
// long payload, and a long last record cut short. n records before the last.
Case longRecords(uint32_t count)
{
    Case testCase{"long records among short ones", {}, {}};
    Bytes &file = testCase.file;
    auto add = [&file](const Bytes &bytes) { file.insert(file.end(), bytes.begin(), bytes.end()); };
    uint32_t state = 7;
    auto draw = [&state](uint32_t bound) {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % bound;
    };
    const uint32_t types[] = {1, 2, 3, 4, 9};
    for (uint32_t i = 0; i < count; i++) {
        uint32_t type = types[draw(5)];
        uint32_t frameLen = i % 5 == 4 ? 16 + draw(200) : 16 + 8192 + draw(40000);
        Bytes rec = record(frameLen, type, i, (uint8_t)i);
        if (i % 7 == 3)
            for (int k = 0; k < 4; k++)
                rec[24 + k] = 0xAA;
        mxClassID cls = classOfType(type);
        testCase.records.push_back(
            {file.size(), frameLen, type, cls, (frameLen - 16) / elementSize(cls), (double)i});
        add(rec);
        if (i % 11 == 5)
            add(fill(i % 2 ? 4 : 8, 0x11));
        if (i % 37 == 20)
            add(cat({fill(2, 0x11), record(16 + 8192 + 4 * draw(5000), 4, 0xBAD), fill(2, 0x22)}));
    }
    testCase.records.push_back({file.size(), 100000, 2, mxDOUBLE_CLASS, 30001 / 8, kNaN});
    add(cat({header(100000, 2), fill(30001, 0x31)}));
    return testCase;
}

TEST(FramematReader, LongRecordsAmongShortOnes)
{
    Case testCase = longRecords(400);
    ASSERT_GT(testCase.file.size(), (size_t)8 << 20);
    FILE *fp = fileOf(testCase.file);
    ASSERT_NE(fp, nullptr);
    mxArray *fd = readFrames(fp);
    checkFramedata(fd, testCase.file, testCase.records);
    mxDestroyArray(fd);
    fclose(fp);
}

// Writes bytes to the descriptor fd and closes it: in pieces of the given
// sizes in turn (all at once when there are none), pausing pauseUs
// microseconds after each.
void writeAll(int fd, const Bytes &bytes, std::vector<size_t> pieces, int pauseUs)
{
    testIgnoreBrokenPipe();  // a reader that gives up early fails its test, not the process
    size_t done = 0;
    for (size_t k = 0; done < bytes.size(); k++) {
        size_t piece = pieces.empty() ? bytes.size() - done : pieces[k % pieces.size()];
        if (piece > bytes.size() - done)
            piece = bytes.size() - done;
        size_t sent = 0;
        while (sent < piece) {
            ssize_t written = write(fd, bytes.data() + done + sent, piece - sent);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                break;
            sent += (size_t)written;
        }
        if (sent < piece)
            break;  // the reader went away; it sees the end of the stream
        done += piece;
        if (pauseUs > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(pauseUs));
    }
    close(fd);
}

// The array in a MAT file's bytes, after the file's 128-byte header (which
// holds the time it was written).
std::string matVariableBytes(const mxArray *fd)
{
    std::string dir = testTempDir("framemat-stream");
    if (dir.empty())
        return "no temporary folder";
    std::string name = dir + "/framedata.mat";
    const char *path = name.c_str();
    std::string bytes = "not written";
    MATFile *mfp = matOpen(path, "w");
    if (mfp != NULL && matPutVariable(mfp, "framedata", fd) == 0 && matClose(mfp) == 0) {
        FILE *fp = fopen(path, "rb");
        bytes.clear();
        char chunk[65536];
        size_t got;
        while (fp != NULL && (got = fread(chunk, 1, sizeof chunk, fp)) > 0)
            bytes.append(chunk, got);
        if (fp != NULL)
            fclose(fp);
        bytes.erase(0, bytes.size() < 128 ? bytes.size() : 128);
    }
    testRemoveDir(dir);
    return bytes;
}

// Reads c's bytes through a pipe written by another thread (in pieces, with
// pauses) and checks framedata against c's records and, byte for byte as a
// MAT variable, against the result for the same bytes in a regular file.
void checkThroughPipe(const Case &testCase, std::vector<size_t> pieces, int pauseUs,
                      bool nonBlocking)
{
    SCOPED_TRACE(testCase.name);
    FILE *file = fileOf(testCase.file);
    ASSERT_NE(file, nullptr);
    mxArray *fromFile = readFrames(file);
    fclose(file);
    ASSERT_NE(fromFile, nullptr);

    int ends[2];
    ASSERT_EQ(testPipe(ends), 0);
    if (nonBlocking) {
        ASSERT_TRUE(testSetNonBlocking(ends[0], true));
    }
    std::thread writer(writeAll, ends[1], std::cref(testCase.file), pieces, pauseUs);
    FILE *fp = fdopen(ends[0], "rb");
    mxArray *fd = fp != NULL ? readFrames(fp) : NULL;
    if (fp != NULL)
        fclose(fp);
    else
        close(ends[0]);
    writer.join();
    checkFramedata(fd, testCase.file, testCase.records);
    if (fd != NULL) {
        EXPECT_TRUE(matVariableBytes(fd) == matVariableBytes(fromFile))
            << "the MAT variables differ";
    }
    mxDestroyArray(fd);
    mxDestroyArray(fromFile);
}

TEST(FramematReader, ScanRulesThroughAPipe)
{
    for (const Case &testCase : scanCases()) {
        checkThroughPipe(testCase, {}, 0, false);
        // Every header, payload and end word split across reads.
        checkThroughPipe(testCase, {1, 3, 2, 7}, 0, false);
    }
}

TEST(FramematReader, LongRecordsThroughAPipe)
{
    checkThroughPipe(longRecords(400), {}, 0, false);
}

// A slow writer: pieces from a byte to tens of kilobytes, cutting headers,
// long payloads and end words anywhere, with pauses, into a FIFO opened by
// name, and into a pipe whose reading end is non-blocking.
TEST(FramematReader, SlowWriter)
{
    if (testOnWindows)
        GTEST_SKIP() << "Windows has no FIFOs, and its anonymous pipes no non-blocking reads";
    Case testCase = longRecords(40);
    const std::vector<size_t> pieces = {1, 4093, 11, 30000, 2, 7, 64, 17000, 5, 12};
    checkThroughPipe(testCase, pieces, 300, true);

    std::string dir = testTempDir("framemat-fifo");
    ASSERT_NE(dir, "");
    std::string fifo = dir + "/frames";
    ASSERT_TRUE(testMakeFifo(fifo));
    std::thread writer([&]() {
        // Opened without waiting, and retried, so that a reader that never
        // comes fails the test instead of holding it up.
        for (int tries = 0; tries < 6000; tries++) {
            int writeEnd = testOpenWriterNow(fifo.c_str());
            if (writeEnd >= 0) {
                writeAll(writeEnd, testCase.file, pieces, 300);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    FILE *fp = fopen(fifo.c_str(), "rb");
    mxArray *fd = fp != NULL ? readFrames(fp) : NULL;
    if (fp != NULL)
        fclose(fp);
    writer.join();
    testRemoveDir(dir);
    checkFramedata(fd, testCase.file, testCase.records);
    mxDestroyArray(fd);
}

// Payloads longer than a stream's first block: one complete, one cut short by
// the end of the stream.
TEST(FramematReader, PayloadsOfTensOfMegabytesThroughAPipe)
{
    const uint32_t big = (40u << 20) + 3;
    const uint32_t cut = (20u << 20) + 5;
    Case testCase{"payloads of tens of megabytes",
                  cat({record(16 + big, 2, 1), record(20, 4, 2), header(16 + (100u << 20), 3),
                       fill(cut, 0x44)}),
                  {{0, 16 + big, 2, mxDOUBLE_CLASS, big / 8, 1},
                   {16 + big, 20, 4, mxINT32_CLASS, 1, 2},
                   {16 + big + 20, 16 + (100u << 20), 3, mxINT16_CLASS, cut / 2, kNaN}}};
    checkThroughPipe(testCase, {}, 0, false);
}

// A stream with no bytes at all, and a character device that has none.
TEST(FramematReader, EmptyStream)
{
    checkThroughPipe({"empty pipe", {}, {}}, {}, 0, false);
    FILE *fp = fopen(testCharDevice(), "rb");
    ASSERT_NE(fp, nullptr);
    mxArray *fd = readFrames(fp);
    fclose(fp);
    checkFramedata(fd, {}, {});
    mxDestroyArray(fd);
}

// A stream that fails while it is read fails the whole read: a
// pseudo-terminal's master reads what the other end wrote, then EIO once that
// end has closed. Cut in a search, a short payload and a long one.
TEST(FramematReader, StreamReadError)
{
    if (testOnWindows)
        GTEST_SKIP() << "Windows has no pseudo-terminals";
    const Bytes inputs[] = {
        cat({record(20, 4, 1), fill(40, 0x11)}),
        cat({record(20, 4, 1), header(100, 1), fill(8, 0x22)}),
        cat({record(20, 4, 1), header(100000, 2), fill(1500, 0x33)}),
    };
    for (const Bytes &bytes : inputs) {
        SCOPED_TRACE(bytes.size());
        int master = testPseudoTerminalHolding(bytes.data(), bytes.size());
        ASSERT_GE(master, 0);
        FILE *fp = fdopen(master, "rb");
        ASSERT_NE(fp, nullptr);
        EXPECT_EQ(readFrames(fp), nullptr);
        fclose(fp);
    }
}

TEST(FramematReader, NullStream)
{
    EXPECT_EQ(readFrames(NULL), nullptr);
}

// Positions beyond 2 GiB and a frameLen that would wrap 32-bit arithmetic, in a
// sparse file: a record at 0, zeros up to just past 2 GiB, a record there, and
// a last one claiming nearly 4 GiB.
TEST(FramematReader, BeyondTwoGiB)
{
    FILE *fp = tmpfile();
    ASSERT_NE(fp, nullptr);
    const off_t farOffset = ((off_t)1 << 31) + 8;
    Bytes head = record(20, 4, 1);
    Bytes mid = record(24, 2, 2);
    Bytes tail = cat({header(0xFFFFFFFCu, 3), fill(6, 0x33)});
    ASSERT_EQ(fwrite(head.data(), 1, head.size(), fp), head.size());
    ASSERT_EQ(fseeko(fp, farOffset, SEEK_SET), 0);
    ASSERT_EQ(fwrite(mid.data(), 1, mid.size(), fp), mid.size());
    ASSERT_EQ(fwrite(tail.data(), 1, tail.size(), fp), tail.size());
    ASSERT_EQ(fflush(fp), 0);
    long long allocated = testAllocatedBytes(fileno(fp));
    if (allocated < 0 || allocated > (64ll << 20)) {
        fclose(fp);
        GTEST_SKIP() << "the temporary directory does not keep files sparse (or does not say)";
    }
    setvbuf(fp, NULL, _IOFBF, 1 << 20);
    mxArray *fd = readFrames(fp);
    ASSERT_NE(fd, nullptr);
    ASSERT_EQ(mxGetM(fd), 3u);
    EXPECT_EQ(*mxGetPr(mxGetField(fd, 1, "frameLen")), 24.0);
    EXPECT_EQ(*mxGetPr(mxGetField(fd, 1, "endv")), 2.0);
    EXPECT_EQ(mxGetM(mxGetField(fd, 1, "data")), 1u);
    EXPECT_EQ(*mxGetPr(mxGetField(fd, 2, "frameLen")), 4294967292.0);
    EXPECT_TRUE(isnan(*mxGetPr(mxGetField(fd, 2, "endv"))));
    const mxArray *data = mxGetField(fd, 2, "data");
    EXPECT_EQ(mxGetClassID(data), mxINT16_CLASS);
    EXPECT_EQ(mxGetM(data), 3u);
    EXPECT_EQ(memcmp(mxGetData(data), tail.data() + 12, 6), 0);
    mxDestroyArray(fd);
    fclose(fp);
}

}  // namespace
