// readFrames on frame data files built byte by byte: where records are found,
// and what each element of framedata holds.
#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <initializer_list>
#include <string>
#include <vector>

#include <matrix.h>

#include "readframes.h"

namespace {

using Bytes = std::vector<uint8_t>;

const uint32_t kSync = 0xAAAAAAAAu;

void putWord(Bytes &b, uint32_t w)
{
    for (int i = 0; i < 4; i++)
        b.push_back((uint8_t)(w >> (8 * i)));
}

// A record's 12 header bytes alone.
Bytes header(uint32_t frameLen, uint32_t type)
{
    Bytes b;
    putWord(b, kSync);
    putWord(b, frameLen);
    putWord(b, type);
    return b;
}

// A whole record (frameLen >= 16) of the given type; its payload bytes count
// up from seed (never 0xAA), its end word is endv.
Bytes record(uint32_t frameLen, uint32_t type, uint32_t endv, uint8_t seed = 1)
{
    Bytes b = header(frameLen, type);
    for (uint32_t i = 0; i < frameLen - 16; i++)
        b.push_back((uint8_t)((seed + i) % 0xA0));
    putWord(b, endv);
    return b;
}

Bytes fill(size_t n, uint8_t value)
{
    return Bytes(n, value);
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes b;
    for (const Bytes &p : parts)
        b.insert(b.end(), p.begin(), p.end());
    return b;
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

size_t elementSize(mxClassID c)
{
    switch (c) {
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

void expectScalar(const mxArray *fd, size_t i, const char *field, double want)
{
    SCOPED_TRACE(field);
    const mxArray *v = mxGetField(fd, i, field);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(mxGetClassID(v), mxDOUBLE_CLASS);
    EXPECT_EQ(mxGetM(v), 1u);
    EXPECT_EQ(mxGetN(v), 1u);
    double got = *mxGetPr(v);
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
        const Expected &e = records[i];
        SCOPED_TRACE("record " + std::to_string(i) + " at offset " + std::to_string(e.offset));
        expectScalar(fd, i, "startv", 2863311530.0);
        expectScalar(fd, i, "frameLen", e.frameLen);
        expectScalar(fd, i, "type", e.type);
        expectScalar(fd, i, "endv", e.endv);
        const mxArray *d = mxGetField(fd, i, "data");
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(mxGetClassID(d), e.classid);
        EXPECT_FALSE(mxIsComplex(d));
        EXPECT_EQ(mxGetNumberOfDimensions(d), 2u);
        EXPECT_EQ(mxGetM(d), e.count);
        EXPECT_EQ(mxGetN(d), 1u);
        size_t n = e.count * elementSize(e.classid);
        ASSERT_LE(e.offset + 12 + n, file.size());
        if (n > 0) {
            EXPECT_EQ(memcmp(mxGetData(d), file.data() + e.offset + 12, n), 0);
        }
    }
}

const double kNaN = NAN;

Bytes lengthBelow16(uint32_t len)
{
    // A sync word with frameLen len; the type word 8 bytes on is a real
    // record's sync word, found only when the scan goes on 4 bytes after the
    // short one.
    Bytes b;
    putWord(b, kSync);
    putWord(b, len);
    Bytes r = record(16, 4, 0x01020304);
    b.insert(b.end(), r.begin(), r.end());
    return b;
}

std::vector<Case> cases()
{
    std::vector<Case> c = {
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
    c.back().file.resize(18 + 8);
    return c;
}

TEST(FramematReader, ScanRules)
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
        all.push_back({"frameLen " + std::to_string(len) + " is not a record",
                       lengthBelow16(len),
                       {{8, 16, 4, mxINT32_CLASS, 0, 16909060.0}}});
    }
    for (const Case &c : all) {
        SCOPED_TRACE(c.name);
        FILE *fp = fileOf(c.file);
        ASSERT_NE(fp, nullptr);
        mxArray *fd = readFrames(fp);
        checkFramedata(fd, c.file, c.records);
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
// long payload, and a long last record cut short.
TEST(FramematReader, LongRecordsAmongShortOnes)
{
    Bytes file;
    auto add = [&file](const Bytes &b) { file.insert(file.end(), b.begin(), b.end()); };
    std::vector<Expected> want;
    uint32_t state = 7;
    auto draw = [&state](uint32_t n) {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % n;
    };
    const uint32_t types[] = {1, 2, 3, 4, 9};
    for (uint32_t i = 0; i < 400; i++) {
        uint32_t type = types[draw(5)];
        uint32_t frameLen = i % 5 == 4 ? 16 + draw(200) : 16 + 8192 + draw(40000);
        Bytes r = record(frameLen, type, i, (uint8_t)i);
        if (i % 7 == 3)
            for (int k = 0; k < 4; k++)
                r[24 + k] = 0xAA;
        mxClassID cls = classOfType(type);
        want.push_back(
            {file.size(), frameLen, type, cls, (frameLen - 16) / elementSize(cls), (double)i});
        add(r);
        if (i % 11 == 5)
            add(fill(i % 2 ? 4 : 8, 0x11));
        if (i % 37 == 20)
            add(cat({fill(2, 0x11), record(16 + 8192 + 4 * draw(5000), 4, 0xBAD), fill(2, 0x22)}));
    }
    want.push_back({file.size(), 100000, 2, mxDOUBLE_CLASS, 30001 / 8, kNaN});
    add(cat({header(100000, 2), fill(30001, 0x31)}));
    ASSERT_GT(file.size(), (size_t)8 << 20);

    FILE *fp = fileOf(file);
    ASSERT_NE(fp, nullptr);
    mxArray *fd = readFrames(fp);
    checkFramedata(fd, file, want);
    mxDestroyArray(fd);
    fclose(fp);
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
    const off_t far = ((off_t)1 << 31) + 8;
    Bytes head = record(20, 4, 1);
    Bytes mid = record(24, 2, 2);
    Bytes tail = cat({header(0xFFFFFFFCu, 3), fill(6, 0x33)});
    ASSERT_EQ(fwrite(head.data(), 1, head.size(), fp), head.size());
    ASSERT_EQ(fseeko(fp, far, SEEK_SET), 0);
    ASSERT_EQ(fwrite(mid.data(), 1, mid.size(), fp), mid.size());
    ASSERT_EQ(fwrite(tail.data(), 1, tail.size(), fp), tail.size());
    ASSERT_EQ(fflush(fp), 0);
    struct stat st;
    ASSERT_EQ(fstat(fileno(fp), &st), 0);
    if ((off_t)st.st_blocks * 512 > ((off_t)64 << 20)) {
        fclose(fp);
        GTEST_SKIP() << "the temporary directory does not keep files sparse";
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
    const mxArray *d = mxGetField(fd, 2, "data");
    EXPECT_EQ(mxGetClassID(d), mxINT16_CLASS);
    EXPECT_EQ(mxGetM(d), 3u);
    EXPECT_EQ(memcmp(mxGetData(d), tail.data() + 12, 6), 0);
    mxDestroyArray(fd);
    fclose(fp);
}

}  // namespace
