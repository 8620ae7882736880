/* Writes v7.3 fixtures with matio (MAT_FT_MAT73), an independent writer of the
 * form: mat73_matio_fixture FILE. mat_read_v73.py holds the values written
 * here and compares them with what our reader returns. */
#include <matio.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* Builds variables of many classes and passes each to put, which writes it and then frees it,
   whether or not the write worked. A creation that failed arrives as NULL and counts as a failed
   write. Errors gather in rc, so the remaining variables are still attempted and the exit status
   tells at the end. Cells and struct fields belong to their parent once attached and are freed
   with it, so they never go through put themselves. */
static int put(mat_t *m, matvar_t *v, enum matio_compression c)
{
    int rc = v == NULL || Mat_VarWrite(m, v, c) != 0;
    Mat_VarFree(v);
    return rc;
}

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    mat_t *m = Mat_CreateVer(argv[1], NULL, MAT_FT_MAT73);
    if (m == NULL)
        return 1;
    int rc = 0;
    size_t d23[2] = {2, 3}, d12[2] = {1, 2}, d11[2] = {1, 1}, d03[2] = {0, 3}, d15[2] = {1, 5};
    size_t d234[3] = {2, 3, 4}, d13[2] = {1, 3}, d32[2] = {3, 2};
    /* Stored column by column: as a 2x3 matrix this is [1 3 5; 2 4 6]. Its leading elements also
       serve as scalars further down. */
    double x[6] = {1, 2, 3, 4, 5, 6};
    rc |=
        put(m, Mat_VarCreate("d", MAT_C_DOUBLE, MAT_T_DOUBLE, 2, d23, x, 0), MAT_COMPRESSION_NONE);
    /* The same values as "d", but deflated, so both storage layouts are covered by one expected
       matrix. */
    rc |=
        put(m, Mat_VarCreate("dz", MAT_C_DOUBLE, MAT_T_DOUBLE, 2, d23, x, 0), MAT_COMPRESSION_ZLIB);
    double nd[24];
    /* Each value is its own linear index, i + 2j + 6k from 0, so a mixed-up dimension order shows:
       element (1,2,3) must be 1 + 4 + 18 = 23. */
    for (int i = 0; i < 24; ++i)
        nd[i] = i;
    rc |= put(m, Mat_VarCreate("nd", MAT_C_DOUBLE, MAT_T_DOUBLE, 3, d234, nd, 0),
              MAT_COMPRESSION_ZLIB);
    float f[2] = {1.5f, -2};
    rc |= put(m, Mat_VarCreate("sgl", MAT_C_SINGLE, MAT_T_SINGLE, 2, d12, f, 0),
              MAT_COMPRESSION_NONE);
    int8_t i8[2] = {-128, 127};
    rc |= put(m, Mat_VarCreate("i8", MAT_C_INT8, MAT_T_INT8, 2, d12, i8, 0), MAT_COMPRESSION_NONE);
    uint16_t u16[2] = {0, 65535};
    rc |= put(m, Mat_VarCreate("u16", MAT_C_UINT16, MAT_T_UINT16, 2, d12, u16, 0),
              MAT_COMPRESSION_NONE);
    int32_t i32[2] = {INT32_MIN, INT32_MAX};
    rc |= put(m, Mat_VarCreate("i32", MAT_C_INT32, MAT_T_INT32, 2, d12, i32, 0),
              MAT_COMPRESSION_NONE);
    /* The 64-bit limits show a loss if the values pass through double, which cannot hold INT64_MAX
       or UINT64_MAX exactly. */
    int64_t i64[2] = {INT64_MIN, INT64_MAX};
    rc |= put(m, Mat_VarCreate("i64", MAT_C_INT64, MAT_T_INT64, 2, d12, i64, 0),
              MAT_COMPRESSION_NONE);
    uint64_t u64[1] = {UINT64_MAX};
    rc |= put(m, Mat_VarCreate("u64", MAT_C_UINT64, MAT_T_UINT64, 2, d11, u64, 0),
              MAT_COMPRESSION_NONE);
    double re[2] = {1, 3}, im[2] = {2, -4};
    struct mat_complex_split_t z = {re, im};
    rc |= put(m, Mat_VarCreate("z", MAT_C_DOUBLE, MAT_T_DOUBLE, 2, d12, &z, MAT_F_COMPLEX),
              MAT_COMPRESSION_NONE);
    /* Stored as uint8; only MAT_F_LOGICAL tells it from an ordinary integer array. */
    mat_uint8_t lg[3] = {1, 0, 1};
    rc |= put(m, Mat_VarCreate("lg", MAT_C_UINT8, MAT_T_UINT8, 2, d13, lg, MAT_F_LOGICAL),
              MAT_COMPRESSION_NONE);
    rc |= put(m, Mat_VarCreate("text", MAT_C_CHAR, MAT_T_UINT8, 2, d15, "hello", 0),
              MAT_COMPRESSION_NONE);
    /* A 0x3 array has no elements, hence the NULL data, but its shape must still survive. */
    rc |= put(m, Mat_VarCreate("e", MAT_C_DOUBLE, MAT_T_DOUBLE, 2, d03, NULL, 0),
              MAT_COMPRESSION_NONE);

    /* a cell {1, 'ab'} */
    matvar_t *cells[2];
    /* The dimensions are 1x1, so only x[0], the value 1, is taken. */
    cells[0] = Mat_VarCreate(NULL, MAT_C_DOUBLE, MAT_T_DOUBLE, 2, d11, x, 0);
    size_t d1x2[2] = {1, 2};
    cells[1] = Mat_VarCreate(NULL, MAT_C_CHAR, MAT_T_UINT8, 2, d1x2, "ab", 0);
    rc |=
        put(m, Mat_VarCreate("c", MAT_C_CELL, MAT_T_CELL, 2, d12, cells, 0), MAT_COMPRESSION_NONE);

    /* a scalar struct s.a = 1, s.bb = 'text' */
    const char *names[2] = {"a", "bb"};
    matvar_t *s = Mat_VarCreateStruct("s", 2, d11, names, 2);
    Mat_VarSetStructFieldByName(s, "a", 0,
                                Mat_VarCreate(NULL, MAT_C_DOUBLE, MAT_T_DOUBLE, 2, d11, x, 0));
    size_t d14[2] = {1, 4};
    Mat_VarSetStructFieldByName(s, "bb", 0,
                                Mat_VarCreate(NULL, MAT_C_CHAR, MAT_T_UINT8, 2, d14, "text", 0));
    rc |= put(m, s, MAT_COMPRESSION_NONE);

    /* a 1x3 struct array sa(i).x = i */
    const char *xn[1] = {"x"};
    matvar_t *sa = Mat_VarCreateStruct("sa", 2, d13, xn, 1);
    /* x + i points at a single value for each element, giving 1, 2 and 3. */
    for (size_t i = 0; i < 3; ++i)
        Mat_VarSetStructFieldByName(
            sa, "x", i, Mat_VarCreate(NULL, MAT_C_DOUBLE, MAT_T_DOUBLE, 2, d11, x + i, 0));
    rc |= put(m, sa, MAT_COMPRESSION_NONE);

    /* sparse [0 1.5; 2 0; 0 3] */
    mat_uint32_t ir[3] = {1, 0, 2}, jc[3] = {0, 1, 3};
    /* In column order: jc {0, 1, 3} gives column 0 one entry, row 1 with value 2, and column 1 two
       entries, rows 0 and 2 with values 1.5 and 3. */
    double sv[3] = {2, 1.5, 3};
    mat_sparse_t sp;
    memset(&sp, 0, sizeof sp);
    sp.nzmax = 3;
    sp.ir = ir;
    sp.nir = 3;
    sp.jc = jc;
    sp.njc = 3;
    sp.ndata = 3;
    sp.data = sv;
    /* The flag makes matio use sp's arrays in place, so they have to stay alive until put has
       returned. */
    rc |= put(m, Mat_VarCreate("sp", MAT_C_SPARSE, MAT_T_DOUBLE, 2, d32, &sp, MAT_F_DONT_COPY_DATA),
              MAT_COMPRESSION_NONE);
    /* Data may still be written out on closing, so a failure here spoils the fixture as well. */
    if (Mat_Close(m) != 0)
        rc = 1;
    if (rc)
        fprintf(stderr, "matio failed to write a fixture\n");
    return rc;
}
