/*
 * vorrel - the string pool: a 1024-slot table of copies, filled in turn.
 */
#include "vorrel.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::int32_t kSlots = 1024;

char **g_table = nullptr;
std::int32_t g_next = 0;

}  // namespace

extern "C" VORREL_API char **ppVorrel(const char *str)
{
    bool created = false;
    if (g_table == nullptr) {
        char **table = static_cast<char **>(std::malloc(kSlots * sizeof(char *)));
        if (table == nullptr)
            return nullptr;
        for (std::int32_t i = 0; i < kSlots; ++i)
            table[i] = nullptr;
        g_table = table;
        created = true;
    }

    std::size_t n = std::strlen(str);
    char *copy = static_cast<char *>(std::malloc(n + 1));
    if (copy == nullptr) {
        if (created) {
            std::free(g_table);
            g_table = nullptr;
        }
        return nullptr;
    }
    // The copy this slot held, if any, is not released: a host may still read it.
    g_table[g_next] = copy;
    std::memcpy(copy, str, n + 1);
    g_next = (g_next + 1) % kSlots;
    return g_table;
}

extern "C" VORREL_API void destroyPP(void)
{
    if (g_table == nullptr)
        return;
    for (std::int32_t i = 0; i < kSlots; ++i)
        std::free(g_table[i]);
    std::free(g_table);
    g_table = nullptr;
}
