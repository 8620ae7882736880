/*
 * vorrel - the string pool: a 1024-slot table of copies, filled in turn.
 */
#include "vorrel.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::int32_t kSlots = 1024;

char **pool = nullptr;
std::int32_t nextSlot = 0;

}  // namespace

extern "C" VORREL_API char **ppVorrel(const char *str)
{
    bool created = false;
    if (pool == nullptr) {
        char **table = static_cast<char **>(std::malloc(kSlots * sizeof(char *)));
        if (table == nullptr)
            return nullptr;
        for (std::int32_t i = 0; i < kSlots; ++i)
            table[i] = nullptr;
        pool = table;
        created = true;
    }

    std::size_t length = std::strlen(str);
    char *copy = static_cast<char *>(std::malloc(length + 1));
    if (copy == nullptr) {
        if (created) {
            std::free(pool);
            pool = nullptr;
        }
        return nullptr;
    }
    // The copy this slot held, if any, is not released: a host may still read it.
    pool[nextSlot] = copy;
    std::memcpy(copy, str, length + 1);
    nextSlot = (nextSlot + 1) % kSlots;
    return pool;
}

extern "C" VORREL_API void destroyPP(void)
{
    if (pool == nullptr)
        return;
    for (std::int32_t i = 0; i < kSlots; ++i)
        std::free(pool[i]);
    std::free(pool);
    pool = nullptr;
}
