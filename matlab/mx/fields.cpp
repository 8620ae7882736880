// Struct fields and cells. A struct's values are one table of
// nelemCap x nfields pointers, element by element (value of field f in element
// i at i * nfields + f).
#include "array.h"

#include <cstdlib>
#include <cstring>

using namespace mx;

namespace {

// Gives one pointer to test: null stands for both a null array and one that is not struct-like,
// and big() runs only after that check.
BigArray *structOf(const mxArray *pa)
{
    return pa && isStructLike(pa) ? big(pa) : nullptr;
}

// The table slot of element i, field n, or NULL beyond the storage or the sizes.
mxArray **fieldSlot(const mxArray *pa, mwIndex index, int fieldNumber)
{
    BigArray *bigArray = structOf(pa);
    if (!bigArray || fieldNumber < 0 || fieldNumber >= bigArray->nfields ||
        index >= bigArray->nelemCap || index >= numel(pa) || !pa->u.pr)
        return nullptr;
    // With 3 fields, field 1 of element 2 is slot 2 * 3 + 1 = 7.
    return static_cast<mxArray **>(pa->u.pr) + index * static_cast<size_t>(bigArray->nfields) +
           static_cast<size_t>(fieldNumber);
}

mxArray **cellSlot(const mxArray *pa, mwIndex index)
{
    if (!pa || pa->cls != mxCELL_CLASS || !pa->u.pr || index >= cellCap(pa) || index >= numel(pa))
        return nullptr;
    return static_cast<mxArray **>(pa->u.pr) + index;
}

}  // namespace

extern "C" {

int mxGetNumberOfFields(const mxArray *pa)
{
    BigArray *bigArray = structOf(pa);
    return bigArray ? bigArray->nfields : 0;
}

// The result points at the struct's own string. It survives mxAddField, which moves only the
// pointers, but mxRemoveField frees it with its field.
const char *mxGetFieldNameByNumber(const mxArray *pa, int fieldNumber)
{
    BigArray *bigArray = structOf(pa);
    return bigArray && fieldNumber >= 0 && fieldNumber < bigArray->nfields
               ? bigArray->names[fieldNumber]
               : nullptr;
}

int mxGetFieldNumber(const mxArray *pa, const char *name)
{
    BigArray *bigArray = structOf(pa);
    if (!bigArray || !name)
        return -1;
    for (int f = 0; f < bigArray->nfields; ++f)
        if (bigArray->names[f][0] == name[0] && std::strcmp(bigArray->names[f], name) == 0)
            return f;
    return -1;
}

// A null result is ambiguous: the slot may be empty, or the index or field number out of range.
mxArray *mxGetFieldByNumber(const mxArray *pa, mwIndex index, int fieldNumber)
{
    mxArray **slot = fieldSlot(pa, index, fieldNumber);
    return slot ? *slot : nullptr;
}

mxArray *mxGetField(const mxArray *pa, mwIndex index, const char *name)
{
    // An unknown name gives -1, which fieldSlot rejects, so the result is null.
    return mxGetFieldByNumber(pa, index, mxGetFieldNumber(pa, name));
}

// The old value is overwritten, not destroyed, so a caller that is done with it must fetch and
// destroy it first. When there is no such slot nothing is stored and value stays with the caller.
void mxSetFieldByNumber(mxArray *pa, mwIndex index, int fieldNumber, mxArray *value)
{
    if (mxArray **slot = fieldSlot(pa, index, fieldNumber))
        *slot = value;
}

void mxSetField(mxArray *pa, mwIndex index, const char *name, mxArray *value)
{
    mxSetFieldByNumber(pa, index, mxGetFieldNumber(pa, name), value);
}

// Returns the new field's number, or -1 with the struct unchanged. Names are unique, so adding an
// existing one fails.
int mxAddField(mxArray *pa, const char *name)
{
    BigArray *bigArray = structOf(pa);
    if (!bigArray || !name || !name[0] || mxGetFieldNumber(pa, name) >= 0 ||
        bigArray->nfields == INT32_MAX)
        return -1;
    size_t oldF = static_cast<size_t>(bigArray->nfields), newF = oldF + 1, slots, bytes;
    if (!mulOk(bigArray->nelemCap, newF, &slots) || !mulOk(slots, sizeof(mxArray *), &bytes))
        return -1;
    char *copy = copyText(name);
    auto **names = static_cast<char **>(std::malloc(newF * sizeof(char *)));
    // blockAlloc bypasses the host-call recording, so mxHostEndCall does not free the table.
    // Zeroing leaves the new field null in every element, and a zero-byte request still yields a
    // block, so null means failure.
    auto **table = static_cast<mxArray **>(blockAlloc(bytes, true));
    if (!copy || !names || !table) {
        std::free(copy);
        std::free(names);
        blockFree(table);
        return -1;
    }
    if (oldF)
        std::memcpy(names, bigArray->names, oldF * sizeof(char *));
    names[oldF] = copy;
    auto **old = static_cast<mxArray **>(pa->u.pr);
    // The wider stride moves the values: going from 2 fields to 3, element 1's field 0 goes from
    // slot 2 to 3, and slot 5 stays null for the new field. Running to nelemCap also keeps values
    // stored beyond the current sizes.
    for (size_t i = 0; old && i < bigArray->nelemCap; ++i)
        for (size_t f = 0; f < oldF; ++f)
            table[i * newF + f] = old[i * oldF + f];
    // Nothing can fail from here on, so the old blocks may go. The name strings live on through
    // the copied pointers.
    std::free(bigArray->names);
    blockFree(old);
    bigArray->names = names;
    pa->u.pr = table;
    bigArray->nfields = static_cast<int>(newF);
    return static_cast<int>(oldF);
}

void mxRemoveField(mxArray *pa, int fieldNumber)
{
    BigArray *bigArray = structOf(pa);
    if (!bigArray || fieldNumber < 0 || fieldNumber >= bigArray->nfields)
        return;
    size_t oldF = static_cast<size_t>(bigArray->nfields), newF = oldF - 1,
           removed = static_cast<size_t>(fieldNumber);
    auto **table = static_cast<mxArray **>(pa->u.pr);
    // Compact in place: every kept slot moves to a lower or equal index.
    for (size_t i = 0; table && i < bigArray->nelemCap; ++i) {
        // The value must be destroyed before later moves overwrite its slot. Removing field 1 of
        // 3, element 1 loses slot 4, and slots 3 and 5 move to 2 and 3.
        if (table[i * oldF + removed])
            mxDestroyArray(table[i * oldF + removed]);
        for (size_t f = 0; f < oldF; ++f)
            if (f != removed)
                table[i * newF + (f < removed ? f : f - 1)] = table[i * oldF + f];
    }
    std::free(bigArray->names[removed]);
    // The ranges overlap, hence memmove; removing the last field moves zero bytes.
    std::memmove(bigArray->names + removed, bigArray->names + removed + 1,
                 (newF - removed) * sizeof(char *));
    bigArray->nfields = static_cast<int>(newF);
}

mxArray *mxGetCell(const mxArray *pa, mwIndex index)
{
    mxArray **slot = cellSlot(pa, index);
    return slot ? *slot : nullptr;
}

// As with fields, the previous cell value is not destroyed, and an index without a slot is
// ignored.
void mxSetCell(mxArray *pa, mwIndex index, mxArray *value)
{
    if (mxArray **slot = cellSlot(pa, index))
        *slot = value;
}

}  // extern "C"
