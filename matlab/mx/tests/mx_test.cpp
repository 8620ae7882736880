// libmx: creation of every class, shapes, ownership, header-only arrays, text.
#include <matrix.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace {

// Copies the sizes into a vector, so one EXPECT_EQ compares the number of dimensions and each size
// together, and the result outlives a later reshape or destroy. The array must not be null:
// mxGetDimensions returns null for it, and there would be no range to copy.
std::vector<mwSize> dimsOf(const mxArray *pa)
{
    const mwSize *d = mxGetDimensions(pa);
    return std::vector<mwSize>(d, d + mxGetNumberOfDimensions(pa));
}

// One row of the numeric class table. elementSize is the size of one part of an element; the
// imaginary part of a complex array lies in a block of its own, so the size does not double there.
struct ClassCase {
    mxClassID id;
    const char *name;
    size_t elementSize;
};

// Logical and char are left out on purpose: the loop that uses this table expects mxIsNumeric to
// hold, and a logical array answers false to it.
const ClassCase kNumeric[] = {
    {mxDOUBLE_CLASS, "double", 8}, {mxSINGLE_CLASS, "single", 4}, {mxINT8_CLASS, "int8", 1},
    {mxUINT8_CLASS, "uint8", 1},   {mxINT16_CLASS, "int16", 2},   {mxUINT16_CLASS, "uint16", 2},
    {mxINT32_CLASS, "int32", 4},   {mxUINT32_CLASS, "uint32", 4}, {mxINT64_CLASS, "int64", 8},
    {mxUINT64_CLASS, "uint64", 8},
};

TEST(MxCreate, NumericClassesRealAndComplex)
{
    for (const ClassCase &c : kNumeric) {
        for (mxComplexity cx : {mxREAL, mxCOMPLEX}) {
            // Sizes on both sides of the in-header storage limit.
            for (mwSize n : {mwSize(0), mwSize(1), mwSize(3), mwSize(40), mwSize(1000)}) {
                // The trace names the class, n and complexity in a failure message, since the same
                // assertions run for 100 combinations.
                SCOPED_TRACE(std::string(c.name) + " n=" + std::to_string(n) +
                             " cx=" + std::to_string(cx));
                // Two rows make the element count 2 * n, so swapped rows and columns show up in
                // mxGetM and mxGetN. With n = 0 the array is 2 x 0: empty, yet still with 2 rows.
                mxArray *a = mxCreateNumericMatrix(2, n, c.id, cx);
                ASSERT_NE(a, nullptr);
                EXPECT_EQ(mxGetClassID(a), c.id);
                EXPECT_STREQ(mxGetClassName(a), c.name);
                EXPECT_TRUE(mxIsClass(a, c.name));
                EXPECT_TRUE(mxIsNumeric(a));
                EXPECT_EQ(mxIsComplex(a), cx == mxCOMPLEX);
                EXPECT_EQ(mxGetElementSize(a), c.elementSize);
                EXPECT_EQ(mxGetM(a), 2u);
                EXPECT_EQ(mxGetN(a), n);
                EXPECT_EQ(mxGetNumberOfElements(a), 2 * n);
                EXPECT_EQ(mxIsEmpty(a), n == 0);
                // Bytes of one part. For int16 and n = 3 this is 2 * 3 * 2 = 12, and a complex
                // array has another 12 behind mxGetImagData.
                size_t bytes = 2 * n * c.elementSize;
                auto *re = static_cast<unsigned char *>(mxGetData(a));
                auto *im = static_cast<unsigned char *>(mxGetImagData(a));
                if (n > 0) {
                    ASSERT_NE(re, nullptr);
                    // Has to run before the memset below: it checks that a fresh array comes
                    // zero-filled.
                    EXPECT_EQ(std::vector<unsigned char>(re, re + bytes),
                              std::vector<unsigned char>(bytes, 0));
                    // The two parts get different non-zero patterns, so a copy that mixed them up,
                    // or that was only zero-filled, would fail the memcmp checks further down.
                    std::memset(re, 0x5a, bytes);
                    if (cx == mxCOMPLEX) {
                        ASSERT_NE(im, nullptr);
                        EXPECT_NE(im, re);
                        std::memset(im, 0xa5, bytes);
                    }
                }
                if (cx == mxREAL) {
                    EXPECT_EQ(im, nullptr);
                }
                mxArray *copy = mxDuplicateArray(a);
                ASSERT_NE(copy, nullptr);
                EXPECT_EQ(dimsOf(copy), dimsOf(a));
                EXPECT_EQ(mxIsComplex(copy), mxIsComplex(a));
                // With n = 0 there are no bytes to compare and nothing here fixes what the data
                // pointers are, so the contents are only looked at for non-empty arrays.
                if (n > 0) {
                    auto *cre = static_cast<unsigned char *>(mxGetData(copy));
                    EXPECT_NE(cre, re);
                    EXPECT_EQ(std::memcmp(cre, re, bytes), 0);
                    if (cx == mxCOMPLEX) {
                        EXPECT_EQ(std::memcmp(mxGetImagData(copy), im, bytes), 0);
                    }
                }
                // Original and copy are destroyed separately, which only works because the
                // duplicate has its own storage.
                mxDestroyArray(a);
                mxDestroyArray(copy);
            }
        }
    }
}

TEST(MxCreate, ScalarsAndPredicates)
{
    mxArray *d = mxCreateDoubleScalar(2.5);
    EXPECT_TRUE(mxIsDouble(d));
    EXPECT_TRUE(mxIsScalar(d));
    EXPECT_EQ(*mxGetPr(d), 2.5);
    EXPECT_EQ(mxGetScalar(d), 2.5);
    EXPECT_EQ(dimsOf(d), (std::vector<mwSize>{1, 1}));
    mxArray *l = mxCreateLogicalScalar(true);
    EXPECT_TRUE(mxIsLogical(l));
    EXPECT_FALSE(mxIsNumeric(l));
    EXPECT_EQ(mxGetLogicals(l)[0], true);
    EXPECT_EQ(mxGetElementSize(l), 1u);
    mxArray *i16 = mxCreateNumericMatrix(1, 1, mxINT16_CLASS, mxREAL);
    *static_cast<int16_t *>(mxGetData(i16)) = -7;
    // mxGetScalar reads the element in the array's own class and converts it to double. Reading
    // the two bytes as a double would not give -7.
    EXPECT_EQ(mxGetScalar(i16), -7.0);
    EXPECT_TRUE(mxIsInt16(i16));
    EXPECT_FALSE(mxIsInt32(i16));
    mxArray *empty = mxCreateDoubleMatrix(0, 0, mxREAL);
    // An empty array has no first element, so the answer is a plain 0.0 and no data is read.
    EXPECT_EQ(mxGetScalar(empty), 0.0);
    EXPECT_TRUE(mxIsEmpty(empty));
    for (mxArray *a : {d, l, i16, empty})
        mxDestroyArray(a);
    EXPECT_TRUE(mxIsInf(mxGetInf()));
    EXPECT_TRUE(mxIsNaN(mxGetNaN()));
    EXPECT_FALSE(mxIsFinite(mxGetNaN()));
    // Eps is the distance from 1.0 to the next double. Half of it lands midway between the two and
    // rounds to the even neighbour, 1.0, while the full step in the next line gives a different
    // number.
    EXPECT_EQ(1.0 + mxGetEps() / 2, 1.0);
    EXPECT_NE(1.0 + mxGetEps(), 1.0);
}

TEST(MxCreate, Dimensions)
{
    // `in` is what the caller passes and `shape` what the array must report. m is the first size
    // and n the product of the remaining ones, so {2, 3, 4} has m = 2 and n = 3 * 4 = 12.
    struct Case {
        std::vector<mwSize> in;
        std::vector<mwSize> shape;
        size_t m, n, count;
    };
    // Shapes have at least two dimensions: no sizes give {1, 1}, and {5} becomes {5, 1}. Trailing
    // ones beyond the second dimension are dropped, so {2, 3, 1, 1} becomes {2, 3}, but ones in
    // the middle stay, as in {2, 1, 4}.
    const Case cases[] = {
        {{}, {1, 1}, 1, 1, 1},           {{5}, {5, 1}, 5, 1, 5},
        {{2, 3}, {2, 3}, 2, 3, 6},       {{2, 3, 4}, {2, 3, 4}, 2, 12, 24},
        {{2, 3, 1, 1}, {2, 3}, 2, 3, 6}, {{2, 1, 4, 1}, {2, 1, 4}, 2, 4, 8},
        {{3, 0, 5}, {3, 0, 5}, 3, 0, 0}, {{1, 1, 1, 1, 1, 7}, {1, 1, 1, 1, 1, 7}, 1, 7, 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.in));
        // The same sizes go through the creators of numeric, uninitialized, logical, char, cell
        // and struct arrays, because they must agree on how a shape is normalized. For the case
        // without sizes the count is 0 and the pointer may be null, which the creators have to
        // accept.
        mxArray *arrays[] = {
            mxCreateNumericArray(c.in.size(), c.in.data(), mxDOUBLE_CLASS, mxREAL),
            mxCreateNumericArray(c.in.size(), c.in.data(), mxUINT8_CLASS, mxCOMPLEX),
            mxCreateUninitNumericArray(c.in.size(), c.in.data(), mxSINGLE_CLASS, mxREAL),
            mxCreateLogicalArray(c.in.size(), c.in.data()),
            mxCreateCharArray(c.in.size(), c.in.data()),
            mxCreateCellArray(c.in.size(), c.in.data()),
            mxCreateStructArray(c.in.size(), c.in.data(), 0, nullptr),
        };
        for (mxArray *a : arrays) {
            ASSERT_NE(a, nullptr);
            EXPECT_EQ(dimsOf(a), c.shape);
            EXPECT_EQ(mxGetM(a), c.m);
            EXPECT_EQ(mxGetN(a), c.n);
            EXPECT_EQ(mxGetNumberOfElements(a), c.count);
            // The copy must repeat the normalized shape, not the sizes first passed in.
            mxArray *copy = mxDuplicateArray(a);
            EXPECT_EQ(dimsOf(copy), c.shape);
            mxDestroyArray(copy);
            mxDestroyArray(a);
        }
    }
    mwSize d[3] = {2, 3, 4};
    mxArray *a = mxCreateNumericArray(3, d, mxDOUBLE_CLASS, mxREAL);
    mwIndex subs[3] = {1, 2, 3};
    // Subscripts are zero-based and the first dimension varies fastest: 1 + 2 * 2 + 3 * (2 * 3) =
    // 23, the last of the 24 elements.
    EXPECT_EQ(mxCalcSingleSubscript(a, 3, subs), 1u + 2 * 2 + 3 * 6);
    // The array's own sizes given back to it, shortened or whole.
    EXPECT_EQ(mxSetDimensions(a, mxGetDimensions(a), 3), 0);
    EXPECT_EQ(dimsOf(a), (std::vector<mwSize>{2, 3, 4}));
    EXPECT_EQ(mxSetDimensions(a, mxGetDimensions(a), 2), 0);
    EXPECT_EQ(dimsOf(a), (std::vector<mwSize>{2, 3}));
    EXPECT_EQ(mxSetDimensions(a, d, 3), 0);
    // Setting M works on the two-dimensional view. The 2 x 3 x 4 array has N = 3 * 4 = 12, so it
    // becomes 4 x 12 and the third dimension is gone.
    mxSetM(a, 4);
    EXPECT_EQ(dimsOf(a), (std::vector<mwSize>{4, 12}));
    mxSetN(a, 6);
    EXPECT_EQ(dimsOf(a), (std::vector<mwSize>{4, 6}));
    mxDestroyArray(a);
}

TEST(MxCreate, OverflowingSizesGiveNull)
{
    // With 64-bit sizes this is 2^63, so big * 2 and big * 4 both wrap to exactly 0. A plain
    // multiplication would take these requests for empty arrays.
    const mwSize big = SIZE_MAX / 2 + 1;
    const mwSize huge[] = {big, 4};
    // Here the product wraps to 2 instead of 0, so looking for a zero result is not enough to
    // detect the overflow. The size of 1 in the middle makes the wrap happen at the last
    // dimension.
    const mwSize three[] = {SIZE_MAX / 3 + 1, 1, 3};
    EXPECT_EQ(mxCreateDoubleMatrix(big, 2, mxREAL), nullptr);
    EXPECT_EQ(mxCreateDoubleMatrix(SIZE_MAX / 8 + 1, 1, mxREAL), nullptr);  // bytes overflow
    // One part needs SIZE_MAX / 2 * 2 = SIZE_MAX - 1 bytes, which still fits in a size_t. Only the
    // real and imaginary parts together go past it.
    EXPECT_EQ(mxCreateNumericMatrix(SIZE_MAX / 2, 1, mxINT16_CLASS, mxCOMPLEX), nullptr);
    EXPECT_EQ(mxCreateNumericArray(2, huge, mxUINT8_CLASS, mxREAL), nullptr);
    EXPECT_EQ(mxCreateNumericArray(3, three, mxINT8_CLASS, mxREAL), nullptr);
    // A cell holds one pointer per element. With 8-byte pointers, 2^61 of them take 2^64 bytes,
    // which wraps to 0.
    EXPECT_EQ(mxCreateCellMatrix(SIZE_MAX / 8 + 1, 1), nullptr);
    EXPECT_EQ(mxCreateCharArray(2, huge), nullptr);
    EXPECT_EQ(mxCreateLogicalArray(2, huge), nullptr);
    const char *f[] = {"a", "b"};
    // The number of fields counts too: 2^60 elements with 2 fields of 8-byte pointers come to 2^64
    // bytes, although the elements times one pointer would fit.
    EXPECT_EQ(mxCreateStructMatrix(SIZE_MAX / 16 + 1, 1, 2, f), nullptr);
    EXPECT_EQ(mxCreateSparse(2, SIZE_MAX, 1, mxREAL), nullptr);  // n + 1 wraps
    // The 2 x 2 shape is harmless; it is the room for nzmax entries of 8 bytes each that
    // overflows.
    EXPECT_EQ(mxCreateSparse(2, 2, SIZE_MAX / 8 + 1, mxREAL), nullptr);
    // Representable but unobtainable.
    EXPECT_EQ(mxCreateDoubleMatrix(SIZE_MAX / 16, 1, mxREAL), nullptr);
    EXPECT_EQ(mxCalloc(SIZE_MAX / 2, 4), nullptr);
    // So close to the maximum that adding a block header or rounding up for alignment would wrap
    // to a tiny request.
    EXPECT_EQ(mxMalloc(SIZE_MAX - 4), nullptr);
    // Sizes whose element count overflows are refused and leave the shape alone,
    // even when a zero size makes the array empty (mxGetN would wrap).
    mxArray *a = mxCreateDoubleMatrix(2, 2, mxREAL);
    const mwSize emptyHuge[3] = {0, big, 4};
    // Setters report refusal with 1 and success with 0. The 2 x 2 shape is checked after both
    // refused calls, so a setter that stored the sizes before validating them would be noticed.
    EXPECT_EQ(mxSetDimensions(a, huge, 2), 1);
    EXPECT_EQ(mxSetDimensions(a, emptyHuge, 3), 1);
    EXPECT_EQ(mxCreateNumericArray(3, emptyHuge, mxDOUBLE_CLASS, mxREAL), nullptr);
    EXPECT_EQ(dimsOf(a), (std::vector<mwSize>{2, 2}));
    // An empty array may have large sizes that fit.
    const mwSize emptyWide[3] = {0, SIZE_MAX / 2, 2};
    // N is SIZE_MAX / 2 * 2 = SIZE_MAX - 1, which still fits, so the shape is accepted even though
    // a non-empty array of that width could not exist.
    EXPECT_EQ(mxSetDimensions(a, emptyWide, 3), 0);
    EXPECT_EQ(mxGetNumberOfElements(a), 0u);
    EXPECT_EQ(mxGetN(a), SIZE_MAX / 2 * 2);
    mxDestroyArray(a);
}

TEST(MxCreate, BadArgumentsGiveNull)
{
    const char *dup[] = {"x", "x"};
    const char *withNull[] = {"x", nullptr};
    const char *withEmpty[] = {"x", ""};
    // Field names must be unique, non-null and non-empty. One bad name refuses the whole struct,
    // so the caller gets null and has nothing to destroy.
    EXPECT_EQ(mxCreateStructMatrix(1, 1, 2, dup), nullptr);
    EXPECT_EQ(mxCreateStructMatrix(1, 1, 2, withNull), nullptr);
    EXPECT_EQ(mxCreateStructMatrix(1, 1, 2, withEmpty), nullptr);
    EXPECT_EQ(mxCreateStructMatrix(1, 1, 1, nullptr), nullptr);
    EXPECT_EQ(mxCreateStructMatrix(1, 1, -1, dup), nullptr);
    EXPECT_EQ(mxCreateNumericMatrix(1, 1, mxSTRUCT_CLASS, mxREAL), nullptr);
    EXPECT_EQ(mxCreateNumericMatrix(1, 1, mxCHAR_CLASS, mxCOMPLEX), nullptr);
    // Null sizes are refused only when the count says there are some; a count of 0 with a null
    // pointer is valid and makes a 1 x 1 array.
    EXPECT_EQ(mxCreateNumericArray(3, nullptr, mxDOUBLE_CLASS, mxREAL), nullptr);
    EXPECT_EQ(mxCreateString(nullptr), nullptr);
    EXPECT_EQ(mxDuplicateArray(nullptr), nullptr);
    // Destroying or freeing null does nothing, so cleanup code may pass on the result of a failed
    // creation.
    mxDestroyArray(nullptr);
    mxFree(nullptr);
}

// Every query and setter is safe on NULL and on an array of the wrong kind.
TEST(MxCreate, NullAndWrongKindAreHarmless)
{
    mxArray *num = mxCreateDoubleScalar(3);
    // The same calls run on null and on a real double scalar. A double has no fields, cells,
    // sparse indices or imaginary part, so both must give the same "nothing there" answers.
    for (mxArray *pa : {static_cast<mxArray *>(nullptr), num}) {
        SCOPED_TRACE(pa ? "double" : "NULL");
        EXPECT_EQ(mxGetNumberOfFields(pa), 0);
        EXPECT_EQ(mxGetFieldNameByNumber(pa, 0), nullptr);
        EXPECT_EQ(mxGetFieldNumber(pa, "x"), -1);
        EXPECT_EQ(mxGetField(pa, 0, "x"), nullptr);
        EXPECT_EQ(mxAddField(pa, "x"), -1);
        mxRemoveField(pa, 0);
        mxSetField(pa, 0, "x", nullptr);
        mxSetFieldByNumber(pa, 0, 0, nullptr);
        EXPECT_EQ(mxGetCell(pa, 0), nullptr);
        mxSetCell(pa, 0, nullptr);
        EXPECT_EQ(mxGetIr(pa), nullptr);
        EXPECT_EQ(mxGetJc(pa), nullptr);
        EXPECT_EQ(mxGetNzmax(pa), 0u);
        // These setters return no status, so a refusal shows only in what the getters report
        // afterwards and in num still holding 3 after the loop.
        mxSetIr(pa, nullptr);
        mxSetJc(pa, nullptr);
        mxSetNzmax(pa, 4);
        mxSetImagData(pa, nullptr);
        EXPECT_EQ(mxGetImagData(pa), nullptr);
        EXPECT_EQ(mxGetChars(pa), nullptr);
        EXPECT_EQ(mxGetLogicals(pa), nullptr);
        EXPECT_EQ(mxArrayToString(pa), nullptr);
        EXPECT_FALSE(mxIsChar(pa));
        EXPECT_FALSE(mxIsStruct(pa));
        EXPECT_FALSE(mxIsSparse(pa));
        EXPECT_FALSE(mxIsComplex(pa));
        EXPECT_EQ(mxSetClassName(pa, "obj"), 1);
    }
    EXPECT_EQ(mxGetScalar(num), 3.0);
    EXPECT_EQ(mxGetClassID(nullptr), mxUNKNOWN_CLASS);
    EXPECT_EQ(mxGetNumberOfElements(nullptr), 0u);
    EXPECT_EQ(mxGetData(nullptr), nullptr);
    EXPECT_EQ(mxGetDimensions(nullptr), nullptr);
    EXPECT_EQ(mxSetDimensions(nullptr, nullptr, 0), 1);
    EXPECT_FALSE(mxIsClass(nullptr, "double"));
    EXPECT_FALSE(mxIsClass(num, nullptr));
    mxSetData(nullptr, nullptr);
    mxSetM(nullptr, 1);
    mxSetN(nullptr, 1);
    // A struct or cell keeps its values: mxSetData does not replace them.
    const char *names[] = {"v"};
    mxArray *s = mxCreateStructMatrix(1, 1, 1, names);
    // From here on the struct owns num, which is why only s is destroyed at the end.
    mxSetField(s, 0, "v", num);
    void *block = mxMalloc(8);
    mxSetData(s, block);
    EXPECT_EQ(mxGetField(s, 0, "v"), num);
    // The struct did not take the block, so it still belongs to the test and has to be freed here.
    mxFree(block);
    mxDestroyArray(s);
}

TEST(MxStruct, FieldsOwnershipAndObjects)
{
    const char *names[] = {"startv", "frameLen", "data"};
    mxArray *s = mxCreateStructMatrix(3, 1, 3, names);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(mxIsStruct(s));
    EXPECT_EQ(mxGetNumberOfFields(s), 3);
    // An element of a struct counts as one pointer, whatever the number of fields. The values are
    // reached through the field functions, and mxGetData gives null.
    EXPECT_EQ(mxGetElementSize(s), sizeof(void *));
    EXPECT_EQ(mxGetData(s), nullptr);
    for (int f = 0; f < 3; ++f)
        EXPECT_STREQ(mxGetFieldNameByNumber(s, f), names[f]);
    EXPECT_EQ(mxGetFieldNameByNumber(s, 3), nullptr);
    EXPECT_EQ(mxGetFieldNumber(s, "data"), 2);
    EXPECT_EQ(mxGetFieldNumber(s, "nope"), -1);
    // Each element gets its own values, since an array must not be put in two places that would
    // both destroy it. "frameLen" stays null except in element 1, so unset fields pass through the
    // copying and field changes as well.
    for (mwIndex i = 0; i < 3; ++i) {
        EXPECT_EQ(mxGetField(s, i, "startv"), nullptr);
        mxSetField(s, i, "startv", mxCreateDoubleScalar(double(i)));
        mxSetFieldByNumber(s, i, 2, mxCreateNumericMatrix(8, 1, mxINT16_CLASS, mxREAL));
    }
    mxArray *inner = mxCreateCellMatrix(1, 2);
    mxSetCell(inner, 1, mxCreateString("x"));
    mxSetField(s, 1, "frameLen", inner);
    EXPECT_EQ(mxGetScalar(mxGetField(s, 2, "startv")), 2.0);
    // Out-of-range elements, unknown names and negative field numbers give null, the same answer
    // as an unset field.
    EXPECT_EQ(mxGetField(s, 3, "startv"), nullptr);
    EXPECT_EQ(mxGetField(s, 0, "nope"), nullptr);
    EXPECT_EQ(mxGetFieldByNumber(s, 0, -1), nullptr);

    // A replaced value stays the caller's.
    mxArray *old = mxGetField(s, 0, "startv");
    // The old value has to be fetched before this call. Afterwards the struct no longer refers to
    // it, and nobody could destroy it.
    mxSetField(s, 0, "startv", mxCreateDoubleScalar(9));
    mxDestroyArray(old);

    mxArray *copy = mxDuplicateArray(s);
    // The duplicate is deep: the cell in the field, and the string inside that cell, are new
    // arrays too.
    EXPECT_NE(mxGetField(copy, 1, "frameLen"), inner);
    char buf[4];
    EXPECT_EQ(mxGetString(mxGetCell(mxGetField(copy, 1, "frameLen"), 1), buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "x");

    // The return value is the new field's number, 3 after the existing 0 to 2. A duplicate or
    // empty name gives -1 and adds nothing.
    EXPECT_EQ(mxAddField(s, "endv"), 3);
    EXPECT_EQ(mxAddField(s, "endv"), -1);
    EXPECT_EQ(mxAddField(s, ""), -1);
    // Going from 3 to 4 fields per element changes where values lie, so besides the new field
    // being null, the old values are checked to be under their own names.
    EXPECT_EQ(mxGetField(s, 0, "endv"), nullptr);
    EXPECT_EQ(mxGetScalar(mxGetField(s, 0, "startv")), 9.0);
    EXPECT_EQ(mxGetField(s, 1, "frameLen"), inner);
    // Removing field 0 moves the others down by one: "frameLen" becomes field 0, "data" 1 and
    // "endv" 2. Field numbers held from before are stale, while names still find the right values.
    mxRemoveField(s, 0);
    EXPECT_EQ(mxGetNumberOfFields(s), 3);
    EXPECT_STREQ(mxGetFieldNameByNumber(s, 0), "frameLen");
    EXPECT_EQ(mxGetField(s, 1, "frameLen"), inner);
    EXPECT_TRUE(mxIsInt16(mxGetField(s, 2, "data")));
    mxSetField(s, 2, "endv", mxCreateDoubleScalar(1));

    // Naming a class turns the struct into an object in place. Its fields and values stay
    // reachable, but mxIsStruct is false from now on.
    EXPECT_EQ(mxSetClassName(s, "frame"), 0);
    EXPECT_EQ(mxGetClassID(s), mxOBJECT_CLASS);
    EXPECT_STREQ(mxGetClassName(s), "frame");
    EXPECT_TRUE(mxIsClass(s, "frame"));
    EXPECT_FALSE(mxIsStruct(s));
    EXPECT_EQ(mxGetField(s, 1, "frameLen"), inner);
    mxArray *objCopy = mxDuplicateArray(s);
    EXPECT_STREQ(mxGetClassName(objCopy), "frame");
    // An empty class name is refused, and so is any class name for an array that is not a struct,
    // as with num below.
    EXPECT_EQ(mxSetClassName(objCopy, ""), 1);
    mxArray *num = mxCreateDoubleScalar(1);
    EXPECT_EQ(mxSetClassName(num, "frame"), 1);
    EXPECT_EQ(mxGetNumberOfFields(num), 0);
    for (mxArray *a : {s, copy, objCopy, num})
        mxDestroyArray(a);
}

TEST(MxStruct, FieldlessStructBecomesFunctionHandle)
{
    const mwSize dims[] = {2, 1, 3};
    mxArray *fh = mxCreateStructArray(3, dims, 0, nullptr);
    // This one name is special: a struct without fields becomes a function handle, with class id
    // mxFUNCTION_CLASS instead of mxOBJECT_CLASS. The 2 x 1 x 3 shape is kept, which makes 6
    // elements.
    EXPECT_EQ(mxSetClassName(fh, "function_handle"), 0);
    EXPECT_EQ(mxGetClassID(fh), mxFUNCTION_CLASS);
    EXPECT_STREQ(mxGetClassName(fh), "function_handle");
    EXPECT_TRUE(mxIsClass(fh, "function_handle"));
    EXPECT_FALSE(mxIsStruct(fh));
    EXPECT_EQ(mxGetNumberOfDimensions(fh), 3u);
    EXPECT_EQ(mxGetNumberOfFields(fh), 0);
    EXPECT_EQ(mxAddField(fh, "f"), -1);  // a handle has no fields
    EXPECT_EQ(mxGetData(fh), nullptr);
    mxArray *copy = mxDuplicateArray(fh);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(mxGetClassID(copy), mxFUNCTION_CLASS);
    EXPECT_EQ(mxGetNumberOfElements(copy), 6u);
    // a struct with fields is not a handle; a handle cannot be renamed again
    const char *names[] = {"a"};
    mxArray *s = mxCreateStructMatrix(1, 1, 1, names);
    // The refused call must leave s an ordinary struct, as the next line checks.
    EXPECT_EQ(mxSetClassName(s, "function_handle"), 1);
    EXPECT_TRUE(mxIsStruct(s));
    EXPECT_EQ(mxSetClassName(fh, "other"), 1);
    mxArray *cell = mxCreateCellMatrix(1, 1);
    mxSetCell(cell, 0, fh);  // destroyed with the cell
    for (mxArray *a : {cell, copy, s})
        mxDestroyArray(a);
}

TEST(MxCell, CellsOwnTheirValues)
{
    mxArray *c = mxCreateCellMatrix(2, 2);
    EXPECT_TRUE(mxIsCell(c));
    EXPECT_EQ(mxGetData(c), nullptr);
    for (mwIndex i = 0; i < 4; ++i)
        EXPECT_EQ(mxGetCell(c, i), nullptr);
    mxSetCell(c, 0, mxCreateDoubleMatrix(300, 1, mxCOMPLEX));
    mxSetCell(c, 3, mxCreateCellMatrix(1, 1));
    mxSetCell(mxGetCell(c, 3), 0, mxCreateString("deep"));
    // A 2 x 2 cell has elements 0 to 3, so 4 is the first index out of range.
    EXPECT_EQ(mxGetCell(c, 4), nullptr);
    mxArray *copy = mxDuplicateArray(c);
    EXPECT_TRUE(mxIsComplex(mxGetCell(copy, 0)));
    EXPECT_EQ(mxGetNumberOfElements(mxGetCell(copy, 0)), 300u);
    // The source goes away before the copy is read, so a nested array shared between the two would
    // be gone by then.
    mxDestroyArray(c);
    char *text = mxArrayToString(mxGetCell(mxGetCell(copy, 3), 0));
    EXPECT_STREQ(text, "deep");
    // The text is allocated for the caller, who must release it with mxFree; it does not belong to
    // the array it came from.
    mxFree(text);
    mxDestroyArray(copy);
}

// Trees deeper than any stack: copying and releasing take no recursion.
TEST(MxCell, DeepNestingIsCopiedAndReleased)
{
    const char *names[] = {"next"};
    mxArray *root = mxCreateCellMatrix(1, 1);
    mxArray *at = root;
    // Structs are made at even depths and cells at odd ones, so both kinds of link take part. The
    // last depth, 299999, is odd, so `at` ends as a cell and can take the leaf through mxSetCell.
    for (int depth = 0; depth < 300000; ++depth) {
        mxArray *inner =
            depth % 2 ? mxCreateCellMatrix(1, 1) : mxCreateStructMatrix(1, 1, 1, names);
        ASSERT_NE(inner, nullptr);
        if (mxIsCell(at)) {
            mxSetCell(at, 0, inner);
        } else {
            mxSetField(at, 0, "next", inner);
        }
        at = inner;
    }
    mxSetCell(at, 0, mxCreateString("leaf"));
    mxArray *copy = mxDuplicateArray(root);
    ASSERT_NE(copy, nullptr);
    mxDestroyArray(root);
    mxArray *walk = copy;
    int depth = 0;
    // Follows the single child at each level until something that is neither cell nor struct turns
    // up. The root and the 300000 nested containers make 300001 steps.
    while (mxIsCell(walk) || mxIsStruct(walk)) {
        walk = mxIsCell(walk) ? mxGetCell(walk, 0) : mxGetField(walk, 0, "next");
        ++depth;
    }
    EXPECT_EQ(depth, 300001);
    EXPECT_TRUE(mxIsChar(walk));
    mxDestroyArray(copy);
}

TEST(MxSparse, CreationAndStorage)
{
    mxArray *s = mxCreateSparse(4, 3, 0, mxREAL);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(mxIsSparse(s));
    EXPECT_TRUE(mxIsDouble(s));
    // A requested nzmax of 0 is raised to 1, so the index and value arrays exist even for an empty
    // matrix.
    EXPECT_EQ(mxGetNzmax(s), 1u);
    mwIndex *jc = mxGetJc(s);
    ASSERT_NE(jc, nullptr);
    // The column index has one entry more than there are columns, here 3 + 1 = 4, and zeros mean
    // that no column holds an entry.
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(jc[k], 0u);
    EXPECT_NE(mxGetIr(s), nullptr);
    EXPECT_EQ(mxGetScalar(s), 0.0);
    mxSetNzmax(s, 5);
    EXPECT_EQ(mxGetNzmax(s), 5u);
    // ir and pr are fetched after the resize, and entry 1 written below needs the room it made, as
    // the matrix started with space for a single entry.
    mwIndex *ir = mxGetIr(s);
    double *pr = mxGetPr(s);
    ir[0] = 0;
    ir[1] = 3;
    pr[0] = 4;
    pr[1] = 5;
    jc = mxGetJc(s);
    // Column k holds the entries from jc[k] up to jc[k + 1]. So column 0 has entries 0 and 1,
    // which are 4 in row 0 and 5 in row 3, and columns 1 and 2 are empty.
    jc[1] = 2;
    jc[2] = 2;
    jc[3] = 2;
    EXPECT_EQ(mxGetScalar(s), 4.0);
    mxArray *copy = mxDuplicateArray(s);
    EXPECT_EQ(mxGetNzmax(copy), 5u);
    EXPECT_EQ(mxGetIr(copy)[1], 3u);
    EXPECT_EQ(mxGetPr(copy)[1], 5.0);
    EXPECT_EQ(mxGetJc(copy)[3], 2u);

    auto *newIr = static_cast<mwIndex *>(mxCalloc(5, sizeof(mwIndex)));
    mxSetIr(copy, newIr);
    EXPECT_EQ(mxGetIr(copy), newIr);
    // Setting the pointer already held must change nothing. A setter that released the old block
    // first would leave the array with freed memory; the same goes for jc on the next line.
    mxSetIr(copy, newIr);
    mxSetJc(copy, mxGetJc(copy));
    EXPECT_EQ(mxGetIr(copy), newIr);
    EXPECT_EQ(mxGetJc(copy)[3], 2u);

    mxArray *lg = mxCreateSparseLogicalMatrix(2, 2, 3);
    EXPECT_TRUE(mxIsLogical(lg));
    EXPECT_TRUE(mxIsSparse(lg));
    EXPECT_EQ(mxGetNzmax(lg), 3u);
    mxArray *cx = mxCreateSparse(2, 2, 2, mxCOMPLEX);
    EXPECT_NE(mxGetPi(cx), nullptr);
    mxArray *full = mxCreateDoubleScalar(0);
    EXPECT_EQ(mxGetNzmax(full), 0u);
    EXPECT_EQ(mxGetIr(full), nullptr);
    const mwSize three[3] = {2, 2, 2};
    EXPECT_EQ(mxSetDimensions(s, three, 3), 1);  // sparse stays 2-D
    // A sparse shape holds no value per element: its bytes as a full array
    // overflowing is no reason to refuse it, its element count overflowing is.
    const mwSize wide[2] = {SIZE_MAX / 16, 3}, overflowing[2] = {SIZE_MAX / 2, 3};
    // SIZE_MAX / 16 * 3 elements can be counted, though 8 bytes for each would overflow. SIZE_MAX
    // / 2 * 3 cannot even be counted, so that shape is refused below.
    EXPECT_EQ(mxSetDimensions(s, wide, 2), 0);
    EXPECT_EQ(dimsOf(s), (std::vector<mwSize>{SIZE_MAX / 16, 3}));
    EXPECT_EQ(mxSetDimensions(s, overflowing, 2), 1);
    for (mxArray *a : {s, copy, lg, cx, full})
        mxDestroyArray(a);
}

TEST(MxData, SettersReplaceInHeaderAndBlockData)
{
    for (mwSize n : {mwSize(1), mwSize(16), mwSize(500)}) {
        SCOPED_TRACE(n);
        mxArray *a = mxCreateDoubleMatrix(n, 1, mxREAL);
        // Twice as long as the n x 1 array needs, so that the array can later grow to 2 x n
        // without new data.
        auto *block = static_cast<double *>(mxCalloc(2 * n, sizeof(double)));
        for (mwSize k = 0; k < 2 * n; ++k)
            block[k] = double(k);
        mxSetPr(a, block);
        EXPECT_EQ(mxGetPr(a), block);
        mwSize d[2] = {2, n};
        EXPECT_EQ(mxSetDimensions(a, d, 2), 0);
        // The data stays visible because the block's real length counts, not the n elements the
        // array had when it was set. With n = 16 the block holds 32 doubles, just what 2 x 16
        // needs.
        EXPECT_EQ(mxGetPr(a), block);  // the block covers 2 x n
        mxArray *copy = mxDuplicateArray(a);
        EXPECT_EQ(mxGetPr(copy)[2 * n - 1], double(2 * n - 1));
        mxSetPr(a, mxGetPr(a));  // handing back what it holds changes nothing
        EXPECT_EQ(mxGetPr(a), block);
        mxSetData(a, nullptr);
        EXPECT_EQ(mxGetData(a), nullptr);
        mxDestroyArray(a);
        mxDestroyArray(copy);
    }
    mxArray *inl = mxCreateDoubleScalar(4);
    // A scalar's value may lie inside the array's header, so its own data pointer coming back must
    // not be taken for a separately allocated block.
    mxSetData(inl, mxGetData(inl));
    EXPECT_EQ(mxGetScalar(inl), 4.0);
    mxDestroyArray(inl);
    mxArray *c = mxCreateDoubleMatrix(1, 1, mxCOMPLEX);
    void *im = mxMalloc(sizeof(double));
    mxSetImagData(c, im);
    EXPECT_EQ(mxGetImagData(c), im);
    mxSetImagData(c, im);
    EXPECT_EQ(mxGetImagData(c), im);
    mxArray *r = mxCreateDoubleScalar(1);
    // im already belongs to c. As r refuses it, the block has one owner and is released once.
    mxSetImagData(r, im);  // a real array takes no imaginary block
    EXPECT_EQ(mxGetImagData(r), nullptr);
    mxDestroyArray(c);
    mxDestroyArray(r);
}

// The MAT reader's header-only arrays: sizes set beyond the storage.
TEST(MxHeaderOnly, SizesBeyondStorageAreSafe)
{
    const mwSize d[3] = {1000, 20, 3};
    const char *names[] = {"a", "b"};
    // The storage of these arrays ranges from nothing to 4000 bytes, in the header or in a block,
    // and falls short of the 1000 * 20 * 3 = 60000 elements set below.
    mxArray *arrays[] = {
        mxCreateDoubleMatrix(0, 0, mxREAL),
        mxCreateDoubleMatrix(0, 0, mxCOMPLEX),
        mxCreateDoubleScalar(5),
        mxCreateNumericMatrix(1, 10, mxINT8_CLASS, mxREAL),
        mxCreateNumericMatrix(1, 1000, mxUINT32_CLASS, mxREAL),
        mxCreateCharArray(0, nullptr),
        mxCreateString("abc"),
        mxCreateLogicalMatrix(0, 0),
        mxCreateCellMatrix(0, 0),
        mxCreateCellMatrix(1, 2),
        mxCreateStructMatrix(0, 0, 2, names),
        mxCreateStructMatrix(1, 1, 2, names),
        mxCreateSparse(0, 0, 0, mxREAL),
    };
    for (mxArray *a : arrays) {
        ASSERT_NE(a, nullptr);
        SCOPED_TRACE(mxGetClassName(a));
        // Puts in a value that must survive the growth, the copy and the shrink back further down.
        if (mxIsCell(a) && mxGetNumberOfElements(a) > 0)
            mxSetCell(a, 1, mxCreateDoubleScalar(1));
        if (mxIsStruct(a) && mxGetNumberOfElements(a) > 0)
            mxSetField(a, 0, "b", mxCreateString("v"));
        // A sparse array takes only two dimensions, so it gets 1000 x 60, the same 60000 elements.
        const mwSize flat[2] = {1000, 60};
        bool sparse = mxIsSparse(a);
        ASSERT_EQ(sparse ? mxSetDimensions(a, flat, 2) : mxSetDimensions(a, d, 3), 0);
        EXPECT_EQ(mxGetNumberOfDimensions(a), sparse ? 2u : 3u);
        EXPECT_EQ(mxGetNumberOfElements(a), 60000u);
        if (!sparse) {
            // A pointer here would invite the caller to read 60000 elements from shorter storage,
            // so the data is hidden while the shape exceeds it.
            EXPECT_EQ(mxGetData(a), nullptr);
        }  // sparse data is nzmax long
        EXPECT_EQ(mxGetImagData(a), nullptr);
        EXPECT_EQ(mxGetChars(a), nullptr);
        EXPECT_EQ(mxGetLogicals(a), nullptr);
        // For the sparse array, 60 columns would need 61 column entries, and it was created with
        // no columns. The other arrays have no column index at all.
        EXPECT_EQ(mxGetJc(a), nullptr);
        if (sparse) {
            EXPECT_NE(mxGetIr(a), nullptr);
        }  // nzmax did not change
        EXPECT_EQ(mxGetScalar(a), 0.0);
        // 5000 is within the 60000 elements of the shape but beyond the storage, so checking the
        // index against the shape alone would read past the end.
        EXPECT_EQ(mxGetCell(a, 5000), nullptr);
        EXPECT_EQ(mxGetField(a, 5000, "a"), nullptr);
        mxSetCell(a, 5000, nullptr);
        mxSetField(a, 5000, "a", nullptr);
        char buf[8] = "zzz";
        // A failed call still terminates the buffer, so the caller sees an empty text and not the
        // old "zzz".
        EXPECT_EQ(mxGetString(a, buf, sizeof buf), 1);
        EXPECT_STREQ(buf, "");
        EXPECT_EQ(mxArrayToString(a), nullptr);
        mxArray *copy = mxDuplicateArray(a);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(dimsOf(copy), dimsOf(a));
        if (!sparse) {
            EXPECT_EQ(mxGetData(copy), nullptr);
        }
        // What the storage did hold is still there after a copy and a shrink back.
        const mwSize one[2] = {1, 2};
        EXPECT_EQ(mxSetDimensions(copy, one, 2), 0);
        // The 0 x 0 cell never held a value, so it gives null here and is passed over.
        if (mxIsCell(copy) && mxGetCell(copy, 1)) {
            EXPECT_EQ(mxGetScalar(mxGetCell(copy, 1)), 1.0);
        }
        if (mxIsStruct(a) && mxGetField(copy, 0, "b")) {
            EXPECT_TRUE(mxIsChar(mxGetField(copy, 0, "b")));
        }
        mxDestroyArray(copy);
        mxDestroyArray(a);
    }
    // In-header data keeps its place and contents through shape changes.
    mxArray *small = mxCreateDoubleMatrix(1, 8, mxREAL);
    double *p = mxGetPr(small);
    for (int k = 0; k < 8; ++k)
        p[k] = k;
    const mwSize twoByFour[2] = {2, 4}, sixteen[2] = {1, 16}, eight[2] = {8, 1};
    EXPECT_EQ(mxSetDimensions(small, twoByFour, 2), 0);
    EXPECT_EQ(mxGetPr(small), p);
    // 16 elements are more than the 8 stored, so the data is hidden but not dropped: going back to
    // 8 elements brings back the same pointer and values.
    EXPECT_EQ(mxSetDimensions(small, sixteen, 2), 0);
    EXPECT_EQ(mxGetPr(small), nullptr);
    EXPECT_EQ(mxSetDimensions(small, eight, 2), 0);
    ASSERT_EQ(mxGetPr(small), p);
    EXPECT_EQ(p[7], 7.0);
    mxDestroyArray(small);
    // Data handed over later fits the sizes again.
    mxArray *a = mxCreateNumericMatrix(0, 0, mxINT16_CLASS, mxREAL);
    ASSERT_EQ(mxSetDimensions(a, d, 3), 0);
    // 60000 elements of 2 bytes are exactly what the 1000 x 20 x 3 shape asks for, so the data
    // becomes visible at once.
    void *block = mxMalloc(60000 * sizeof(int16_t));
    mxSetData(a, block);
    EXPECT_EQ(mxGetData(a), block);
    mxDestroyArray(a);
    // A struct given its elements later: adding a field keeps it safe.
    mxArray *s = mxCreateStructMatrix(0, 0, 1, names);
    // Only the first two sizes are used: 1000 x 20 = 20000 elements in shape, with storage for
    // none. Adding or removing a field must go by the storage when it moves values.
    ASSERT_EQ(mxSetDimensions(s, d, 2), 0);
    EXPECT_EQ(mxAddField(s, "c"), 1);
    EXPECT_EQ(mxGetField(s, 10, "c"), nullptr);
    mxRemoveField(s, 0);
    mxDestroyArray(s);
}

// ---- Text -----------------------------------------------------------------

std::vector<mxChar> charsOf(const mxArray *pa)
{
    const mxChar *c = mxGetChars(pa);
    // Gives the UTF-16 units in storage order, column by column. Arrays for which mxGetChars is
    // null give an empty vector.
    return c ? std::vector<mxChar>(c, c + mxGetNumberOfElements(pa)) : std::vector<mxChar>{};
}

// The code page of the C API's texts: 0 where they are UTF-8 (POSIX); on
// Windows the ANSI code page (mexrun_test shows texts with code page 936).
unsigned textCodePage()
{
#if defined(_WIN32)
    // A UTF-8 ANSI code page is reported as 0 too, so callers need to test for only one value.
    return GetACP() == CP_UTF8 ? 0 : GetACP();
#else
    return 0;
#endif
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in, and that
// has to be the test body itself.
#define SKIP_UNLESS_UTF8_TEXTS()                                                                   \
    if (textCodePage() != 0)                                                                       \
    GTEST_SKIP() << "the C API's texts are in code page " << textCodePage() << " here, not UTF-8"

TEST(MxText, Utf8ToUtf16)
{
    SKIP_UNLESS_UTF8_TEXTS();
    struct Case {
        const char *in;
        std::vector<mxChar> units;
    };
    // Valid text is decoded by the usual bit layout: e5 b8 a7 gives 0x5000 + 0xE00 + 0x27 =
    // 0x5E27. A cut but so far valid sequence becomes one U+FFFD, while bytes that can start no
    // valid sequence become one each, so ed a0 80 gives three.
    const Case cases[] = {
        {"", {}},
        {"abc", {'a', 'b', 'c'}},
        {"\xc3\xa9", {0xE9}},                                    // é
        {"\xe5\xb8\xa7", {0x5E27}},                              // 帧
        {"\xf0\x9f\x98\x80", {0xD83D, 0xDE00}},                  // U+1F600, a surrogate pair
        {"a\xffz", {'a', 0xFFFD, 'z'}},                          // invalid byte
        {"\xc0\xaf", {0xFFFD, 0xFFFD}},                          // overlong
        {"\xed\xa0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},              // encoded surrogate
        {"\xe5\xb8", {0xFFFD}},                                  // cut sequence at the end
        {"\xe5\xb8z", {0xFFFD, 'z'}},                            // cut sequence mid-text
        {"\xf4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},  // above U+10FFFF
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        mxArray *s = mxCreateString(c.in);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(mxGetM(s), 1u);
        // The width counts UTF-16 units, not characters or bytes: U+1F600 is 4 bytes in and 2
        // columns out. An empty text gives a 1 x 0 array.
        EXPECT_EQ(mxGetN(s), c.units.size());
        EXPECT_EQ(charsOf(s), c.units);
        mxDestroyArray(s);
    }
}

TEST(MxText, Utf16ToUtf8)
{
    struct Case {
        std::vector<mxChar> units;
        std::string out;
    };
    // An unpaired surrogate becomes U+FFFD (ef bf bd) and the unit after it is still converted, so
    // the 'x' survives. 0x7FF and 0x800 are the last two-byte and the first three-byte code
    // points.
    const Case cases[] = {
        {{}, ""},
        {{'h', 'i'}, "hi"},
        {{0x5E27, 0x6570}, "\xe5\xb8\xa7\xe6\x95\xb0"},
        {{0xD83D, 0xDE00}, "\xf0\x9f\x98\x80"},
        {{0xD83D, 'x'}, "\xef\xbf\xbdx"},  // unpaired high surrogate
        {{0xDE00}, "\xef\xbf\xbd"},        // lone low surrogate
        {{0x7FF, 0x800}, "\xdf\xbf\xe0\xa0\x80"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.out);
        mwSize d[2] = {1, c.units.size()};
        mxArray *a = mxCreateCharArray(2, d);
        // There is nothing to copy for an empty text, and memcpy must not be given a null pointer
        // even for zero bytes.
        if (!c.units.empty())
            std::memcpy(mxGetChars(a), c.units.data(), c.units.size() * sizeof(mxChar));
        char *s1 = mxArrayToString(a);
        char *s2 = mxArrayToUTF8String(a);
        EXPECT_EQ(std::string(s2), c.out);  // UTF-8 whatever the C API's encoding
        if (textCodePage() == 0) {
            EXPECT_EQ(std::string(s1), c.out);
            // Exactly the text plus its terminator, the smallest buffer for which mxGetString has
            // to succeed.
            std::vector<char> buf(c.out.size() + 1, 'z');
            EXPECT_EQ(mxGetString(a, buf.data(), buf.size()), 0);
            EXPECT_EQ(std::string(buf.data()), c.out);
        }
        mxFree(s1);
        mxFree(s2);
        mxDestroyArray(a);
    }
    mxArray *num = mxCreateDoubleScalar(1);
    EXPECT_EQ(mxArrayToString(num), nullptr);
    char buf[4] = "zz";
    EXPECT_EQ(mxGetString(num, buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "");
    mxDestroyArray(num);
}

TEST(MxText, GetStringCutsAtWholeCharacters)
{
    SKIP_UNLESS_UTF8_TEXTS();
    // "a帧😀b": bytes 1 + 3 + 4 + 1.
    mxArray *s = mxCreateString("a\xe5\xb8\xa7\xf0\x9f\x98\x80"
                                "b");
    struct Case {
        size_t buflen;
        int rc;
        std::string text;
    };
    // buflen includes the terminator, so 8 leaves 7 bytes; the first two characters take 4, the
    // next needs 4 more, and the text is cut before it. The return value is 1 whenever something
    // was cut, and 10 is the first length that holds all 9 bytes.
    const Case cases[] = {
        {1, 1, ""},
        {2, 1, "a"},
        {4, 1, "a"},
        {5, 1, "a\xe5\xb8\xa7"},
        {8, 1, "a\xe5\xb8\xa7"},
        {9, 1, "a\xe5\xb8\xa7\xf0\x9f\x98\x80"},
        {10, 0,
         "a\xe5\xb8\xa7\xf0\x9f\x98\x80"
         "b"},
        {64, 0,
         "a\xe5\xb8\xa7\xf0\x9f\x98\x80"
         "b"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.buflen);
        // Four marker bytes follow the length passed on, so a write past it lands in owned memory
        // and is seen by the check below.
        std::vector<char> buf(c.buflen + 4, '#');
        EXPECT_EQ(mxGetString(s, buf.data(), c.buflen), c.rc);
        EXPECT_EQ(std::string(buf.data()), c.text);
        EXPECT_EQ(buf[c.buflen], '#');  // nothing written past buflen
    }
    char untouched = '#';
    // With a length of 0 there is no room even for a terminator, so the call fails without
    // touching the buffer.
    EXPECT_EQ(mxGetString(s, &untouched, 0), 1);
    EXPECT_EQ(untouched, '#');
    mxDestroyArray(s);
}

TEST(MxText, CharMatrixFromStrings)
{
    SKIP_UNLESS_UTF8_TEXTS();
    const char *rows[] = {"ab", "\xe5\xb8\xa7", "wxyz"};
    mxArray *m = mxCreateCharMatrixFromStrings(3, rows);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(mxGetM(m), 3u);
    // The width is that of the longest row in UTF-16 units, 4 from "wxyz"; the second row is 3
    // bytes long but only 1 unit.
    EXPECT_EQ(mxGetN(m), 4u);
    // Column-major, short rows padded with blanks.
    const std::vector<mxChar> want = {'a', 0x5E27, 'w', 'b', ' ', 'x',
                                      ' ', ' ',    'y', ' ', ' ', 'z'};
    EXPECT_EQ(charsOf(m), want);
    mxDestroyArray(m);
    const char *bad[] = {"a", nullptr};
    EXPECT_EQ(mxCreateCharMatrixFromStrings(2, bad), nullptr);
    // No rows and a null pointer are a valid request that gives an empty array, unlike a null
    // among the rows, which refuses the whole matrix.
    mxArray *none = mxCreateCharMatrixFromStrings(0, nullptr);
    ASSERT_NE(none, nullptr);
    EXPECT_TRUE(mxIsEmpty(none));
    mxDestroyArray(none);
}

}  // namespace
