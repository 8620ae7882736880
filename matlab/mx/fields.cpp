// Struct fields and cells. A struct's values are one table of
// nelemCap x nfields pointers, element by element (value of field f in element
// i at i * nfields + f).
#include "array.h"

#include <cstdlib>
#include <cstring>

using namespace mx;

namespace {

BigArray *structOf(const mxArray *pa)
{
    return pa && isStructLike(pa) ? big(pa) : nullptr;
}

// The table slot of element i, field n, or NULL beyond the storage or the sizes.
mxArray **fieldSlot(const mxArray *pa, mwIndex i, int n)
{
    BigArray *b = structOf(pa);
    if (!b || n < 0 || n >= b->nfields || i >= b->nelemCap || i >= numel(pa) || !pa->u.pr)
        return nullptr;
    return static_cast<mxArray **>(pa->u.pr) + i * static_cast<size_t>(b->nfields) +
           static_cast<size_t>(n);
}

mxArray **cellSlot(const mxArray *pa, mwIndex i)
{
    if (!pa || pa->cls != mxCELL_CLASS || !pa->u.pr || i >= cellCap(pa) || i >= numel(pa))
        return nullptr;
    return static_cast<mxArray **>(pa->u.pr) + i;
}

}  // namespace

extern "C" {

int mxGetNumberOfFields(const mxArray *pa)
{
    BigArray *b = structOf(pa);
    return b ? b->nfields : 0;
}

const char *mxGetFieldNameByNumber(const mxArray *pa, int n)
{
    BigArray *b = structOf(pa);
    return b && n >= 0 && n < b->nfields ? b->names[n] : nullptr;
}

int mxGetFieldNumber(const mxArray *pa, const char *name)
{
    BigArray *b = structOf(pa);
    if (!b || !name)
        return -1;
    for (int f = 0; f < b->nfields; ++f)
        if (b->names[f][0] == name[0] && std::strcmp(b->names[f], name) == 0)
            return f;
    return -1;
}

mxArray *mxGetFieldByNumber(const mxArray *pa, mwIndex i, int n)
{
    mxArray **slot = fieldSlot(pa, i, n);
    return slot ? *slot : nullptr;
}

mxArray *mxGetField(const mxArray *pa, mwIndex i, const char *name)
{
    return mxGetFieldByNumber(pa, i, mxGetFieldNumber(pa, name));
}

void mxSetFieldByNumber(mxArray *pa, mwIndex i, int n, mxArray *value)
{
    if (mxArray **slot = fieldSlot(pa, i, n))
        *slot = value;
}

void mxSetField(mxArray *pa, mwIndex i, const char *name, mxArray *value)
{
    mxSetFieldByNumber(pa, i, mxGetFieldNumber(pa, name), value);
}

int mxAddField(mxArray *pa, const char *name)
{
    BigArray *b = structOf(pa);
    if (!b || !name || !name[0] || mxGetFieldNumber(pa, name) >= 0 || b->nfields == INT32_MAX)
        return -1;
    size_t oldF = static_cast<size_t>(b->nfields), newF = oldF + 1, slots, bytes;
    if (!mulOk(b->nelemCap, newF, &slots) || !mulOk(slots, sizeof(mxArray *), &bytes))
        return -1;
    char *copy = copyText(name);
    auto **names = static_cast<char **>(std::malloc(newF * sizeof(char *)));
    auto **table = static_cast<mxArray **>(blockAlloc(bytes, true));
    if (!copy || !names || !table) {
        std::free(copy);
        std::free(names);
        blockFree(table);
        return -1;
    }
    if (oldF)
        std::memcpy(names, b->names, oldF * sizeof(char *));
    names[oldF] = copy;
    auto **old = static_cast<mxArray **>(pa->u.pr);
    for (size_t i = 0; old && i < b->nelemCap; ++i)
        for (size_t f = 0; f < oldF; ++f)
            table[i * newF + f] = old[i * oldF + f];
    std::free(b->names);
    blockFree(old);
    b->names = names;
    pa->u.pr = table;
    b->nfields = static_cast<int>(newF);
    return static_cast<int>(oldF);
}

void mxRemoveField(mxArray *pa, int n)
{
    BigArray *b = structOf(pa);
    if (!b || n < 0 || n >= b->nfields)
        return;
    size_t oldF = static_cast<size_t>(b->nfields), newF = oldF - 1, k = static_cast<size_t>(n);
    auto **table = static_cast<mxArray **>(pa->u.pr);
    // Compact in place: every kept slot moves to a lower or equal index.
    for (size_t i = 0; table && i < b->nelemCap; ++i) {
        if (table[i * oldF + k])
            mxDestroyArray(table[i * oldF + k]);
        for (size_t f = 0; f < oldF; ++f)
            if (f != k)
                table[i * newF + (f < k ? f : f - 1)] = table[i * oldF + f];
    }
    std::free(b->names[k]);
    std::memmove(b->names + k, b->names + k + 1, (newF - k) * sizeof(char *));
    b->nfields = static_cast<int>(newF);
}

mxArray *mxGetCell(const mxArray *pa, mwIndex i)
{
    mxArray **slot = cellSlot(pa, i);
    return slot ? *slot : nullptr;
}

void mxSetCell(mxArray *pa, mwIndex i, mxArray *value)
{
    if (mxArray **slot = cellSlot(pa, i))
        *slot = value;
}

}  // extern "C"
