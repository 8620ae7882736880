/*
 * matrix.h - the array model of the platform layer (libmx).
 *
 * An mxArray is a MATLAB array: a class, N >= 2 dimensions and, depending on the
 * class, real and imaginary numeric data, characters, logicals, struct fields,
 * cells or sparse storage. Data is column-major. Callers see mxArray as an
 * incomplete type and reach it only through the functions below.
 *
 * Sizes are mwSize (size_t here; other hosts use a signed 64-bit type, so code
 * must not rely on the signedness). Characters are mxChar: one UTF-16 code unit,
 * as MAT files store them. Text crosses this API as zero-terminated UTF-8.
 *
 * Ownership: every mxCreate* function returns a new array owned by the caller,
 * who releases it with mxDestroyArray. A value stored into a struct field or a
 * cell (mxSetField, mxSetFieldByNumber, mxSetCell) becomes owned by the
 * container, and destroying the container destroys it. A value replaced by a
 * set is not destroyed: the caller still owns it.
 *
 * Failure: creation functions return NULL when memory cannot be obtained or a
 * size is out of range (an element count whose byte size overflows). The
 * library never prints, exits or aborts.
 *
 * Storage and sizes: an array's storage (its data, cells or field values) is
 * fixed when it is created or handed over with a setter; mxSetDimensions
 * changes only the sizes. A reader may so build a header-only array: create
 * an empty one of the class (a struct with its fields and 0 elements) and give
 * it the file's sizes. Where the sizes exceed the storage, the data getters
 * (mxGetData, mxGetPr, mxGetImagData, mxGetChars, mxGetLogicals, mxGetJc)
 * return NULL, mxGetField and mxGetCell return NULL for an element beyond the
 * storage (and the matching setters do nothing), mxGetScalar returns 0 and the
 * text functions treat the array as not holding text; mxDestroyArray releases
 * what the storage holds and mxDuplicateArray copies the array as it stands.
 *
 * Thread safety: distinct arrays may be used from distinct threads at once; one
 * array must not be changed by two threads at once. mxCalloc, mxMalloc,
 * mxRealloc and mxFree may be called from any thread.
 */
#ifndef MATLAB_MATRIX_H
#define MATLAB_MATRIX_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define MX_API __attribute__((visibility("default")))
#else
#define MX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef size_t mwSize;
typedef size_t mwIndex;
typedef ptrdiff_t mwSignedIndex;
typedef uint16_t mxChar; /* one UTF-16 code unit */
typedef bool mxLogical;

typedef struct mxArray_tag mxArray;

typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;

/* Class identifiers, MATLAB's own numbering. */
typedef enum {
    mxUNKNOWN_CLASS = 0,
    mxCELL_CLASS = 1,
    mxSTRUCT_CLASS = 2,
    mxLOGICAL_CLASS = 3,
    mxCHAR_CLASS = 4,
    mxVOID_CLASS = 5,
    mxDOUBLE_CLASS = 6,
    mxSINGLE_CLASS = 7,
    mxINT8_CLASS = 8,
    mxUINT8_CLASS = 9,
    mxINT16_CLASS = 10,
    mxUINT16_CLASS = 11,
    mxINT32_CLASS = 12,
    mxUINT32_CLASS = 13,
    mxINT64_CLASS = 14,
    mxUINT64_CLASS = 15,
    mxFUNCTION_CLASS = 16,
    mxOPAQUE_CLASS = 17,
    mxOBJECT_CLASS = 18
} mxClassID;

/* ---- MATLAB-managed memory ------------------------------------------------
 * mxCalloc returns n * size zero-filled bytes (NULL when n * size overflows or
 * memory cannot be had; a request of 0 bytes returns a valid, distinct block).
 * mxMalloc returns uninitialised bytes; mxRealloc resizes a managed block
 * (NULL ptr acts as mxMalloc; on failure the old block is left as it was and
 * NULL is returned). mxFree releases a managed block; NULL is ignored.
 * Blocks handed out while a host call is open (mxHostBeginCall) and still live
 * when it closes (mxHostEndCall) are released by the host, except blocks
 * handed to an array (mxSetData and the other setters), which the array owns
 * from then on. */
MX_API void *mxCalloc(size_t n, size_t size);
MX_API void *mxMalloc(size_t n);
MX_API void *mxRealloc(void *ptr, size_t size);
MX_API void mxFree(void *ptr);

/* ---- Creation ------------------------------------------------------------
 * Numeric, logical and char data is zero-filled. Struct fields and cells start
 * empty (NULL). An ndim below 2 is treated as 2 (missing sizes are 1), and
 * trailing sizes of 1 beyond the second are dropped (2x3x1 is 2x3). Field
 * names are copied; a NULL, empty or duplicate field name makes the creation
 * fail. */
MX_API mxArray *mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity complexity);
MX_API mxArray *mxCreateDoubleScalar(double value);
MX_API mxArray *mxCreateNumericMatrix(mwSize m, mwSize n, mxClassID classid,
                                      mxComplexity complexity);
MX_API mxArray *mxCreateNumericArray(mwSize ndim, const mwSize *dims, mxClassID classid,
                                     mxComplexity complexity);
/* As mxCreateNumericMatrix/Array, without zero-filling the data. */
MX_API mxArray *mxCreateUninitNumericMatrix(mwSize m, mwSize n, mxClassID classid,
                                            mxComplexity complexity);
MX_API mxArray *mxCreateUninitNumericArray(mwSize ndim, const mwSize *dims, mxClassID classid,
                                           mxComplexity complexity);
MX_API mxArray *mxCreateLogicalScalar(mxLogical value);
MX_API mxArray *mxCreateLogicalMatrix(mwSize m, mwSize n);
MX_API mxArray *mxCreateLogicalArray(mwSize ndim, const mwSize *dims);
/* A 1-by-N char array from UTF-8 text (N UTF-16 units); NULL text fails.
 * Bytes that are not valid UTF-8 become U+FFFD, one for each maximal
 * ill-formed sequence (a truncated sequence, an overlong form, an encoded
 * surrogate, a code above U+10FFFF, a stray byte). */
MX_API mxArray *mxCreateString(const char *str);
MX_API mxArray *mxCreateCharArray(mwSize ndim, const mwSize *dims);
/* An m-by-maxlen char array, one row per text, shorter rows padded with blanks
 * (maxlen in UTF-16 units); a NULL list or text fails. */
MX_API mxArray *mxCreateCharMatrixFromStrings(mwSize m, const char **str);
MX_API mxArray *mxCreateStructMatrix(mwSize m, mwSize n, int nfields, const char **fieldnames);
MX_API mxArray *mxCreateStructArray(mwSize ndim, const mwSize *dims, int nfields,
                                    const char **fieldnames);
MX_API mxArray *mxCreateCellMatrix(mwSize m, mwSize n);
MX_API mxArray *mxCreateCellArray(mwSize ndim, const mwSize *dims);
/* Sparse m-by-n double (or logical) with room for nzmax non-zeros (at least 1);
 * jc starts all zero, so the matrix starts all zero. */
MX_API mxArray *mxCreateSparse(mwSize m, mwSize n, mwSize nzmax, mxComplexity complexity);
MX_API mxArray *mxCreateSparseLogicalMatrix(mwSize m, mwSize n, mwSize nzmax);
/* A deep copy (struct fields and cells included); NULL on failure or NULL input. */
MX_API mxArray *mxDuplicateArray(const mxArray *pa);
/* Releases the array and everything it owns; NULL is ignored. */
MX_API void mxDestroyArray(mxArray *pa);

/* ---- Class ---------------------------------------------------------------- */
MX_API mxClassID mxGetClassID(const mxArray *pa);
/* "double", "char", "struct", ...; for an object its own class name. */
MX_API const char *mxGetClassName(const mxArray *pa);
/* Turns a struct array into an object of the named class; 0 on success. The
 * name "function_handle" turns a struct without fields into a function handle
 * (mxFUNCTION_CLASS, no fields, its dimensions kept): how a MAT reader hands
 * out a handle whose workspace it does not decode. */
MX_API int mxSetClassName(mxArray *pa, const char *classname);
MX_API bool mxIsClass(const mxArray *pa, const char *name);
MX_API bool mxIsNumeric(const mxArray *pa);
MX_API bool mxIsDouble(const mxArray *pa);
MX_API bool mxIsSingle(const mxArray *pa);
MX_API bool mxIsInt8(const mxArray *pa);
MX_API bool mxIsUint8(const mxArray *pa);
MX_API bool mxIsInt16(const mxArray *pa);
MX_API bool mxIsUint16(const mxArray *pa);
MX_API bool mxIsInt32(const mxArray *pa);
MX_API bool mxIsUint32(const mxArray *pa);
MX_API bool mxIsInt64(const mxArray *pa);
MX_API bool mxIsUint64(const mxArray *pa);
MX_API bool mxIsChar(const mxArray *pa);
MX_API bool mxIsLogical(const mxArray *pa);
MX_API bool mxIsStruct(const mxArray *pa);
MX_API bool mxIsCell(const mxArray *pa);
MX_API bool mxIsSparse(const mxArray *pa);
MX_API bool mxIsComplex(const mxArray *pa);
MX_API bool mxIsEmpty(const mxArray *pa);
MX_API bool mxIsScalar(const mxArray *pa);

/* ---- Sizes -----------------------------------------------------------------
 * mxGetN is the product of all sizes after the first. mxGetDimensions points
 * to mxGetNumberOfDimensions() sizes owned by the array. mxSetDimensions and
 * mxSetM/mxSetN change the shape only; they never touch the data (0 on success,
 * 1 when memory for the sizes cannot be had, when the element count or its
 * byte size would overflow, or when a sparse array would get more than 2
 * sizes; the shape is then left as it was). mxSetM keeps mxGetN and mxSetN
 * keeps mxGetM, giving a 2-D shape. */
MX_API size_t mxGetNumberOfElements(const mxArray *pa);
MX_API size_t mxGetElementSize(const mxArray *pa);
MX_API size_t mxGetM(const mxArray *pa);
MX_API size_t mxGetN(const mxArray *pa);
MX_API void mxSetM(mxArray *pa, mwSize m);
MX_API void mxSetN(mxArray *pa, mwSize n);
MX_API mwSize mxGetNumberOfDimensions(const mxArray *pa);
MX_API const mwSize *mxGetDimensions(const mxArray *pa);
MX_API int mxSetDimensions(mxArray *pa, const mwSize *dims, mwSize ndim);
MX_API mwIndex mxCalcSingleSubscript(const mxArray *pa, mwSize nsubs, const mwIndex *subs);

/* ---- Data ------------------------------------------------------------------
 * mxGetData / mxGetImagData: the first real / imaginary element (NULL for an
 * array without such data: imaginary of a real array, struct, cell). The
 * setters hand a block from mxMalloc/mxCalloc (or NULL) to the array, which
 * frees the block it held. mxSetData does nothing for a struct or cell array,
 * mxSetImagData nothing for a real one (the caller keeps the block then).
 * mxGetPr/mxGetPi are the double views of the same. */
MX_API void *mxGetData(const mxArray *pa);
MX_API void *mxGetImagData(const mxArray *pa);
MX_API void mxSetData(mxArray *pa, void *data);
MX_API void mxSetImagData(mxArray *pa, void *data);
MX_API double *mxGetPr(const mxArray *pa);
MX_API double *mxGetPi(const mxArray *pa);
MX_API void mxSetPr(mxArray *pa, double *pr);
MX_API void mxSetPi(mxArray *pa, double *pi);
MX_API mxChar *mxGetChars(const mxArray *pa);
MX_API mxLogical *mxGetLogicals(const mxArray *pa);
/* The first real element converted to double (0 for an empty or non-numeric array). */
MX_API double mxGetScalar(const mxArray *pa);

/* ---- Sparse ------------------------------------------------------------------
 * ir, pr and pi hold nzmax entries, jc n + 1. mxGetNzmax is 0 for a full array.
 * mxSetNzmax resizes ir, pr and pi, keeping their entries (nothing changes
 * when memory cannot be had); the setters take managed blocks as mxSetData. */
MX_API mwIndex *mxGetIr(const mxArray *pa);
MX_API mwIndex *mxGetJc(const mxArray *pa);
MX_API mwSize mxGetNzmax(const mxArray *pa);
MX_API void mxSetIr(mxArray *pa, mwIndex *ir);
MX_API void mxSetJc(mxArray *pa, mwIndex *jc);
MX_API void mxSetNzmax(mxArray *pa, mwSize nzmax);

/* ---- Structs -----------------------------------------------------------------
 * Field values are owned by the struct array. Get functions return NULL for an
 * empty field, a bad index or an unknown name. */
MX_API int mxGetNumberOfFields(const mxArray *pa);
MX_API const char *mxGetFieldNameByNumber(const mxArray *pa, int n);
MX_API int mxGetFieldNumber(const mxArray *pa, const char *name); /* -1 if absent */
MX_API mxArray *mxGetField(const mxArray *pa, mwIndex i, const char *name);
MX_API mxArray *mxGetFieldByNumber(const mxArray *pa, mwIndex i, int n);
MX_API void mxSetField(mxArray *pa, mwIndex i, const char *name, mxArray *value);
MX_API void mxSetFieldByNumber(mxArray *pa, mwIndex i, int n, mxArray *value);
/* Adds a field (empty in every element); its number, or -1 on failure. */
MX_API int mxAddField(mxArray *pa, const char *name);
/* Removes field n, destroying its values. */
MX_API void mxRemoveField(mxArray *pa, int n);

/* ---- Cells ------------------------------------------------------------------- */
MX_API mxArray *mxGetCell(const mxArray *pa, mwIndex i);
MX_API void mxSetCell(mxArray *pa, mwIndex i, mxArray *value);

/* ---- Text ---------------------------------------------------------------------
 * mxGetString copies a char array's text as UTF-8 into buf, cut to at most
 * buflen - 1 bytes (never inside a UTF-8 sequence) and zero-terminated; it
 * returns 0 when the whole text fitted, 1 when it was cut or pa is not a char
 * array (buf then holds what fitted, or an empty text). buflen 0 writes nothing.
 * mxArrayToString / mxArrayToUTF8String return the whole text as a new block
 * from mxMalloc (release with mxFree), or NULL for a non-char array. The text
 * is the characters in column order, surrogate pairs combined; an unpaired
 * surrogate becomes U+FFFD. */
MX_API int mxGetString(const mxArray *pa, char *buf, mwSize buflen);
MX_API char *mxArrayToString(const mxArray *pa);
MX_API char *mxArrayToUTF8String(const mxArray *pa);

/* ---- Numbers ----------------------------------------------------------------- */
MX_API double mxGetInf(void);
MX_API double mxGetNaN(void);
MX_API double mxGetEps(void);
MX_API bool mxIsInf(double x);
MX_API bool mxIsNaN(double x);
MX_API bool mxIsFinite(double x);

/* ---- Host services (for the MEX host, not for gateways) ------------------------
 * mxHostBeginCall starts recording the managed blocks handed out from then on
 * (from any thread); mxHostEndCall releases every recorded block that is still
 * live and stops recording. Calls do not nest. */
MX_API void mxHostBeginCall(void);
MX_API void mxHostEndCall(void);

#ifdef __cplusplus
}
#endif

#endif
