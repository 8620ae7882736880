// The string pool: slot order, the wrap after 1024 stores, destroyPP with and
// without a pool, the next-slot position kept across destroyPP, and copies
// that do not depend on the caller's string. The pool is process-wide, so each
// test starts from destroyPP and works from the slot its first store took.
#include "vorrel.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// A copy dropped from the table at the wrap stays allocated by design; holding
// it here is what a host that read it earlier does (and keeps it reachable).
char *vorrelTestHeldCopy = nullptr;

namespace {

constexpr int kSlots = 1024;

std::vector<int> filled(char **table)
{
    std::vector<int> slots;
    for (int i = 0; i < kSlots; ++i)
        if (table[i] != nullptr)
            slots.push_back(i);
    return slots;
}

// Empties the pool and stores one string; returns the slot it took.
int freshStore(const char *text, char ***tableOut)
{
    destroyPP();
    char **table = ppVorrel(text);
    EXPECT_NE(table, nullptr);
    std::vector<int> slots = filled(table);
    EXPECT_EQ(slots.size(), 1u);
    *tableOut = table;
    return slots.empty() ? -1 : slots[0];
}

TEST(Vorrel, StoresInTurnIntoOneTable)
{
    char **table;
    int slot = freshStore("abc", &table);
    ASSERT_GE(slot, 0);
    EXPECT_STREQ(table[slot], "abc");
    EXPECT_EQ(ppVorrel("xy"), table);
    EXPECT_STREQ(table[(slot + 1) % kSlots], "xy");
    EXPECT_EQ(filled(table).size(), 2u);
    destroyPP();
}

TEST(Vorrel, EmptyAndRepeatedAndGbkStrings)
{
    char **table;
    int slot = freshStore("", &table);
    ASSERT_GE(slot, 0);
    EXPECT_STREQ(table[slot], "");
    ppVorrel("same");
    ppVorrel("same");
    const char gbkText[] = "\xD6\xD0\xCE\xC4"
                           "abc";
    ppVorrel(gbkText);
    char *next = table[(slot + 1) % kSlots];
    char *afterNext = table[(slot + 2) % kSlots];
    EXPECT_STREQ(next, "same");
    EXPECT_STREQ(afterNext, "same");
    EXPECT_NE(next, afterNext);
    EXPECT_STREQ(table[(slot + 3) % kSlots], gbkText);
    destroyPP();
}

TEST(Vorrel, CopiesAreIndependentOfTheCaller)
{
    char buf[] = "hello";
    char *heap = static_cast<char *>(std::malloc(6));
    std::memcpy(heap, "world", 6);
    char **table;
    int slot = freshStore(buf, &table);
    ASSERT_GE(slot, 0);
    ppVorrel(heap);
    EXPECT_NE(table[slot], buf);
    buf[0] = 'J';
    std::memset(heap, 'z', 5);
    std::free(heap);
    EXPECT_STREQ(table[slot], "hello");
    EXPECT_STREQ(table[(slot + 1) % kSlots], "world");
    destroyPP();
}

TEST(Vorrel, WrapsAfter1024StoresAndKeepsTheOldCopy)
{
    char **table;
    int slot = freshStore("oldest", &table);
    ASSERT_GE(slot, 0);
    char *oldest = table[slot];
    vorrelTestHeldCopy = oldest;
    for (int k = 1; k < kSlots; ++k) {
        char text[16];
        std::snprintf(text, sizeof text, "s%d", k);
        ASSERT_EQ(ppVorrel(text), table);
    }
    EXPECT_EQ(filled(table).size(), static_cast<std::size_t>(kSlots));
    EXPECT_EQ(table[slot], oldest);

    // The 1025th store takes the oldest slot; the old copy stays readable.
    ASSERT_EQ(ppVorrel("newest"), table);
    EXPECT_STREQ(table[slot], "newest");
    for (int i = 0; i < kSlots; ++i)
        EXPECT_NE(table[i], oldest);
    EXPECT_STREQ(table[(slot + 1) % kSlots], "s1");
    EXPECT_STREQ(table[(slot + kSlots - 1) % kSlots], "s1023");
    destroyPP();
    EXPECT_STREQ(oldest, "oldest");  // not released by destroyPP either
}

TEST(Vorrel, DestroyWithoutPoolDoesNothing)
{
    destroyPP();
    destroyPP();
    char **table = ppVorrel("after");
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(filled(table).size(), 1u);
    destroyPP();
    destroyPP();
}

TEST(Vorrel, SlotPositionIsKeptAcrossDestroy)
{
    char **table;
    int slot = freshStore("one", &table);
    ASSERT_GE(slot, 0);
    for (const char *text : {"two", "three", "four", "five"})
        ppVorrel(text);
    destroyPP();
    char **again = ppVorrel("six");
    ASSERT_NE(again, nullptr);
    std::vector<int> slots = filled(again);
    ASSERT_EQ(slots.size(), 1u);
    EXPECT_EQ(slots[0], (slot + 5) % kSlots);
    EXPECT_STREQ(again[slots[0]], "six");
    destroyPP();
}

}  // namespace
