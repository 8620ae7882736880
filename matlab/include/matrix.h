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
 * as MAT files store them. Text crosses this API zero-terminated, in the
 * system's encoding, as MATLAB's C API has it: UTF-8 on Linux, the ANSI code
 * page on Windows (file names, field and class names included); only
 * mxArrayToUTF8String gives UTF-8 everywhere. "UTF-8" below means that
 * encoding; on Windows, bytes that are no character of the code page become
 * U+FFFD, and characters the code page lacks come out as '?'.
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
 * NULL arrays: every function accepts a NULL mxArray pointer. Getters and
 * predicates then return 0, NULL or false (as each declaration says), setters
 * do nothing, and those that return a status return their failure.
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

/* On Windows the functions are imported from libmx.dll; libmx's own build
 * (MATSUITE_BUILDING_MX) exports them. */
#if defined(_WIN32) && defined(MATSUITE_BUILDING_MX)
#define MX_API __declspec(dllexport)
#elif defined(_WIN32)
#define MX_API __declspec(dllimport)
#elif defined(__GNUC__)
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
 * Blocks handed out while a host call is open (mxHostBeginCall) and still live
 * when it closes (mxHostEndCall) are released by the host, except blocks
 * handed to an array (mxSetData and the other setters), which the array owns
 * from then on. */
/* count * size zero-filled bytes, aligned as malloc's blocks (16 bytes on
 * 64-bit hosts, 8 on 32-bit Windows); NULL when the product overflows or memory
 * cannot be had (0 bytes gives a valid, distinct block). */
MX_API void *mxCalloc(size_t count, size_t size);
/* size uninitialised bytes; NULL when memory cannot be had. */
MX_API void *mxMalloc(size_t size);
/* Resizes a managed block (a NULL ptr acts as mxMalloc); NULL on failure, with
 * the old block left as it was. */
MX_API void *mxRealloc(void *ptr, size_t size);
/* Releases a managed block; NULL is ignored. */
MX_API void mxFree(void *ptr);

/* ---- Creation ------------------------------------------------------------
 * Every creation function returns a new array, or NULL when memory cannot be
 * had or a size is out of range. Numeric, logical and char data is
 * zero-filled. Struct fields and cells start empty (NULL). An ndim below 2 is
 * treated as 2 (missing sizes are 1), and trailing sizes of 1 beyond the
 * second are dropped (2x3x1 is 2x3); a NULL dims fails unless ndim is 0. Field
 * names are copied; a NULL, empty or duplicate field name, or a NULL list with
 * nfields above 0, makes the creation fail. */
/* A rows-by-cols double matrix, real or complex. */
MX_API mxArray *mxCreateDoubleMatrix(mwSize rows, mwSize cols, mxComplexity complexity);
/* A 1-by-1 double holding value. */
MX_API mxArray *mxCreateDoubleScalar(double value);
/* A rows-by-cols matrix of a numeric, char or logical class (logical only real);
 * NULL for any other class. */
MX_API mxArray *mxCreateNumericMatrix(mwSize rows, mwSize cols, mxClassID classid,
                                      mxComplexity complexity);
/* As mxCreateNumericMatrix, with ndim sizes from dims. */
MX_API mxArray *mxCreateNumericArray(mwSize ndim, const mwSize *dims, mxClassID classid,
                                     mxComplexity complexity);
/* As mxCreateNumericMatrix, without zero-filling the data. */
MX_API mxArray *mxCreateUninitNumericMatrix(mwSize rows, mwSize cols, mxClassID classid,
                                            mxComplexity complexity);
/* As mxCreateNumericArray, without zero-filling the data. */
MX_API mxArray *mxCreateUninitNumericArray(mwSize ndim, const mwSize *dims, mxClassID classid,
                                           mxComplexity complexity);
/* A 1-by-1 logical holding value. */
MX_API mxArray *mxCreateLogicalScalar(mxLogical value);
/* A rows-by-cols logical matrix, all false. */
MX_API mxArray *mxCreateLogicalMatrix(mwSize rows, mwSize cols);
/* A logical array of ndim sizes from dims, all false. */
MX_API mxArray *mxCreateLogicalArray(mwSize ndim, const mwSize *dims);
/* A 1-by-N char array from UTF-8 text (N UTF-16 units); NULL text fails.
 * Bytes that are not valid UTF-8 become U+FFFD, one for each maximal
 * ill-formed sequence (a truncated sequence, an overlong form, an encoded
 * surrogate, a code above U+10FFFF, a stray byte). */
MX_API mxArray *mxCreateString(const char *str);
/* A char array of ndim sizes from dims, all characters 0. */
MX_API mxArray *mxCreateCharArray(mwSize ndim, const mwSize *dims);
/* A rows-by-maxlen char array, one row per text of str[0..rows), shorter rows
 * padded with blanks (maxlen in UTF-16 units); a NULL list or text fails. */
MX_API mxArray *mxCreateCharMatrixFromStrings(mwSize rows, const char **str);
/* A rows-by-cols struct array with the nfields names of fieldnames. */
MX_API mxArray *mxCreateStructMatrix(mwSize rows, mwSize cols, int nfields,
                                     const char **fieldnames);
/* A struct array of ndim sizes from dims with the nfields names of fieldnames. */
MX_API mxArray *mxCreateStructArray(mwSize ndim, const mwSize *dims, int nfields,
                                    const char **fieldnames);
/* A rows-by-cols cell array, every cell empty. */
MX_API mxArray *mxCreateCellMatrix(mwSize rows, mwSize cols);
/* A cell array of ndim sizes from dims, every cell empty. */
MX_API mxArray *mxCreateCellArray(mwSize ndim, const mwSize *dims);
/* A sparse rows-by-cols double with room for nzmax non-zeros (at least 1); jc
 * starts all zero, so the matrix starts all zero. */
MX_API mxArray *mxCreateSparse(mwSize rows, mwSize cols, mwSize nzmax, mxComplexity complexity);
/* As mxCreateSparse, of class logical (always real). */
MX_API mxArray *mxCreateSparseLogicalMatrix(mwSize rows, mwSize cols, mwSize nzmax);
/* A deep copy (struct fields and cells included); NULL on failure or NULL input. */
MX_API mxArray *mxDuplicateArray(const mxArray *pa);
/* Releases the array and everything it owns; NULL is ignored. */
MX_API void mxDestroyArray(mxArray *pa);

/* ---- Class ------------------------------------------------------------------
 * The predicates return false for a NULL array. */
/* The class; mxUNKNOWN_CLASS for NULL. */
MX_API mxClassID mxGetClassID(const mxArray *pa);
/* "double", "char", "struct", ...; for an object its own class name; "unknown"
 * for NULL. The text belongs to the library or the array. */
MX_API const char *mxGetClassName(const mxArray *pa);
/* Turns a struct array into an object of the named class; 0 on success, 1 for
 * a NULL or non-struct array, a NULL or empty name, or no memory. The name
 * "function_handle" turns a struct without fields into a function handle
 * (mxFUNCTION_CLASS, no fields, its dimensions kept): how a MAT reader hands
 * out a handle whose workspace it does not decode. */
MX_API int mxSetClassName(mxArray *pa, const char *classname);
/* True when mxGetClassName(pa) is name; false for a NULL name. */
MX_API bool mxIsClass(const mxArray *pa, const char *name);
/* True for the numeric classes (double, single, the integers), sparse included;
 * false for char, logical, struct, cell. */
MX_API bool mxIsNumeric(const mxArray *pa);
/* True for class double. */
MX_API bool mxIsDouble(const mxArray *pa);
/* True for class single. */
MX_API bool mxIsSingle(const mxArray *pa);
/* True for class int8. */
MX_API bool mxIsInt8(const mxArray *pa);
/* True for class uint8. */
MX_API bool mxIsUint8(const mxArray *pa);
/* True for class int16. */
MX_API bool mxIsInt16(const mxArray *pa);
/* True for class uint16. */
MX_API bool mxIsUint16(const mxArray *pa);
/* True for class int32. */
MX_API bool mxIsInt32(const mxArray *pa);
/* True for class uint32. */
MX_API bool mxIsUint32(const mxArray *pa);
/* True for class int64. */
MX_API bool mxIsInt64(const mxArray *pa);
/* True for class uint64. */
MX_API bool mxIsUint64(const mxArray *pa);
/* True for class char. */
MX_API bool mxIsChar(const mxArray *pa);
/* True for class logical. */
MX_API bool mxIsLogical(const mxArray *pa);
/* True for a struct array (not an object). */
MX_API bool mxIsStruct(const mxArray *pa);
/* True for a cell array. */
MX_API bool mxIsCell(const mxArray *pa);
/* True for sparse storage. */
MX_API bool mxIsSparse(const mxArray *pa);
/* True when the array has imaginary data. */
MX_API bool mxIsComplex(const mxArray *pa);
/* True when some size is 0. */
MX_API bool mxIsEmpty(const mxArray *pa);
/* True for exactly one element. */
MX_API bool mxIsScalar(const mxArray *pa);

/* ---- Sizes -----------------------------------------------------------------
 * The getters return 0 (mxGetDimensions NULL) for a NULL array; the setters do
 * nothing with one (mxSetDimensions returns 1). mxSetDimensions and
 * mxSetM/mxSetN change the shape only; they never touch the data (0 on success,
 * 1 when memory for the sizes cannot be had, when the element count or its
 * byte size would overflow, or when a sparse array would get more than 2
 * sizes; the shape is then left as it was). */
/* The product of all sizes. */
MX_API size_t mxGetNumberOfElements(const mxArray *pa);
/* Bytes per element of the data (mxChar: 2; a cell or struct: a pointer's size). */
MX_API size_t mxGetElementSize(const mxArray *pa);
/* The first size (rows). */
MX_API size_t mxGetM(const mxArray *pa);
/* The product of all sizes after the first (columns of a 2-D view). */
MX_API size_t mxGetN(const mxArray *pa);
/* Sets the rows, keeping mxGetN; the shape becomes 2-D. */
MX_API void mxSetM(mxArray *pa, mwSize rows);
/* Sets the columns, keeping mxGetM; the shape becomes 2-D. */
MX_API void mxSetN(mxArray *pa, mwSize cols);
/* The number of sizes, at least 2. */
MX_API mwSize mxGetNumberOfDimensions(const mxArray *pa);
/* mxGetNumberOfDimensions(pa) sizes, owned by the array (valid until its shape changes). */
MX_API const mwSize *mxGetDimensions(const mxArray *pa);
/* Sets the ndim sizes of dims (as creation treats them); 0 on success, 1 on a
 * failure above or a NULL dims with ndim above 0. */
MX_API int mxSetDimensions(mxArray *pa, const mwSize *dims, mwSize ndim);
/* The column-major linear index of the nsubs zero-based subscripts subs, not
 * checked against the sizes (a subscript beyond the last dimension counts in
 * steps of the element count); 0 for a NULL array or subs. */
MX_API mwIndex mxCalcSingleSubscript(const mxArray *pa, mwSize nsubs, const mwIndex *subs);

/* ---- Data ------------------------------------------------------------------
 * The getters return NULL for a NULL array or one without such data
 * (imaginary data of a real array, the data of a struct or cell); the setters
 * hand a block from mxMalloc/mxCalloc (or NULL) to the array, which frees the
 * block it held, and do nothing with a NULL array. */
/* The first real element. */
MX_API void *mxGetData(const mxArray *pa);
/* The first imaginary element. */
MX_API void *mxGetImagData(const mxArray *pa);
/* Hands data over as the real data; nothing for a struct or cell array (the
 * caller keeps the block then). */
MX_API void mxSetData(mxArray *pa, void *data);
/* Hands data over as the imaginary data; nothing for a real array (the caller
 * keeps the block then). */
MX_API void mxSetImagData(mxArray *pa, void *data);
/* mxGetData as double. */
MX_API double *mxGetPr(const mxArray *pa);
/* mxGetImagData as double. */
MX_API double *mxGetPi(const mxArray *pa);
/* mxSetData with a double block. */
MX_API void mxSetPr(mxArray *pa, double *pr);
/* mxSetImagData with a double block. */
MX_API void mxSetPi(mxArray *pa, double *pi);
/* The characters of a char array; NULL for any other class. */
MX_API mxChar *mxGetChars(const mxArray *pa);
/* The values of a logical array; NULL for any other class. */
MX_API mxLogical *mxGetLogicals(const mxArray *pa);
/* The first real element converted to double; 0 for NULL, an empty array or a
 * class that is not numeric (char and logical included). */
MX_API double mxGetScalar(const mxArray *pa);

/* ---- Sparse ------------------------------------------------------------------
 * ir, pr and pi hold nzmax entries, jc cols + 1. The getters return NULL (0)
 * for a NULL or full array; the setters do nothing with a NULL or full array
 * and take managed blocks as mxSetData does. */
/* The row index of each stored entry. */
MX_API mwIndex *mxGetIr(const mxArray *pa);
/* The column starts: entries jc[c] to jc[c + 1] - 1 are column c. */
MX_API mwIndex *mxGetJc(const mxArray *pa);
/* The room for stored entries; 0 for a full array. */
MX_API mwSize mxGetNzmax(const mxArray *pa);
/* Hands ir over as the row indices. */
MX_API void mxSetIr(mxArray *pa, mwIndex *ir);
/* Hands jc over as the column starts. */
MX_API void mxSetJc(mxArray *pa, mwIndex *jc);
/* Resizes ir, pr and pi to nzmax entries, keeping theirs (nothing changes when
 * memory cannot be had). */
MX_API void mxSetNzmax(mxArray *pa, mwSize nzmax);

/* ---- Structs -----------------------------------------------------------------
 * Field values are owned by the struct array. The getters return NULL (-1, 0)
 * for a NULL array, an empty field, an index beyond the elements or the
 * storage, or an unknown or NULL name; the setters then do nothing. */
/* The number of fields; 0 for an array that is no struct. */
MX_API int mxGetNumberOfFields(const mxArray *pa);
/* The name of field number fieldNumber (from 0), owned by the array. */
MX_API const char *mxGetFieldNameByNumber(const mxArray *pa, int fieldNumber);
/* The number of the named field; -1 if absent. */
MX_API int mxGetFieldNumber(const mxArray *pa, const char *name);
/* The value of the named field in element index (from 0). */
MX_API mxArray *mxGetField(const mxArray *pa, mwIndex index, const char *name);
/* The value of field fieldNumber in element index. */
MX_API mxArray *mxGetFieldByNumber(const mxArray *pa, mwIndex index, int fieldNumber);
/* Stores value (owned by the struct from then on; NULL empties the field)
 * into the named field of element index; the value replaced is not destroyed. */
MX_API void mxSetField(mxArray *pa, mwIndex index, const char *name, mxArray *value);
/* As mxSetField, by field number. */
MX_API void mxSetFieldByNumber(mxArray *pa, mwIndex index, int fieldNumber, mxArray *value);
/* Adds a field (empty in every element); its number, or -1 for a NULL array, a
 * NULL, empty or existing name, or no memory. */
MX_API int mxAddField(mxArray *pa, const char *name);
/* Removes field fieldNumber, destroying its values; nothing for a bad number. */
MX_API void mxRemoveField(mxArray *pa, int fieldNumber);

/* ---- Cells ------------------------------------------------------------------- */
/* Cell index (from 0); NULL for an empty cell, a NULL or non-cell array or an
 * index beyond the elements or the storage. */
MX_API mxArray *mxGetCell(const mxArray *pa, mwIndex index);
/* Stores value into cell index (owned by the cell array from then on; NULL
 * empties it); the value replaced is not destroyed; nothing where mxGetCell
 * would return NULL for a bad array or index. */
MX_API void mxSetCell(mxArray *pa, mwIndex index, mxArray *value);

/* ---- Text ---------------------------------------------------------------------
 * The text of a char array is its characters in column order as UTF-8,
 * surrogate pairs combined; an unpaired surrogate becomes U+FFFD. */
/* Copies the text into buf, cut to at most buflen - 1 bytes (never inside a
 * UTF-8 sequence) and zero-terminated; 0 when the whole text fitted, 1 when it
 * was cut or pa is NULL or not a char array (buf then holds what fitted, or an
 * empty text); buflen 0 or a NULL buf writes nothing and returns 1. */
MX_API int mxGetString(const mxArray *pa, char *buf, mwSize buflen);
/* The whole text as a new block from mxMalloc (release with mxFree); NULL for a
 * NULL or non-char array or no memory. */
MX_API char *mxArrayToString(const mxArray *pa);
/* As mxArrayToString, in UTF-8 whatever the system's encoding. */
MX_API char *mxArrayToUTF8String(const mxArray *pa);

/* ---- Numbers ----------------------------------------------------------------- */
/* Positive infinity. */
MX_API double mxGetInf(void);
/* A quiet NaN. */
MX_API double mxGetNaN(void);
/* The distance from 1.0 to the next double (2^-52). */
MX_API double mxGetEps(void);
/* True for plus or minus infinity. */
MX_API bool mxIsInf(double value);
/* True for a NaN. */
MX_API bool mxIsNaN(double value);
/* True for neither infinity nor NaN. */
MX_API bool mxIsFinite(double value);

/* ---- Host services (for the MEX host, not for gateways) ------------------------
 * Calls do not nest. */
/* Starts recording the managed blocks handed out from then on (from any thread). */
MX_API void mxHostBeginCall(void);
/* Releases every recorded block that is still live and stops recording. */
MX_API void mxHostEndCall(void);

#ifdef __cplusplus
}
#endif

#endif
