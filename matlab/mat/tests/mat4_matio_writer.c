/* Writes a Level 4 MAT file with matio (MAT_FT_MAT4), for mat_read_v4.py:
 * double, single, int32, int16, uint16 and uint8 storage, text, complex and
 * sparse matrices. Usage: mat4_matio_writer FILE. Exit status 0 on success. */
#include <matio.h>
#include <stdint.h>

/* Creates one matio variable per call of put, writes it uncompressed and frees it, while main
   supplies small arrays with fixed values. The results are or-ed together, so one failed variable
   does not keep the later ones from being written, yet still makes the exit status 1. matio takes
   the data column by column. */
static int put(mat_t *mat, const char *name, enum matio_classes cls, enum matio_types type,
               size_t m, size_t n, void *data, int opt)
{
    size_t dims[2] = {m, n};
    matvar_t *v = Mat_VarCreate(name, cls, type, 2, dims, data, opt);
    if (v == NULL)
        return 1;
    int rc = Mat_VarWrite(mat, v, MAT_COMPRESSION_NONE);
    Mat_VarFree(v);
    return rc != 0;
}

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    mat_t *mat = Mat_CreateVer(argv[1], NULL, MAT_FT_MAT4);
    if (mat == NULL)
        return 1;
    /* Column by column, so the matrix is [1 2; 3 4.5]. */
    double d[4] = {1, 3, 2, 4.5};
    float sgl[3] = {1, 2, 3};
    int32_t i32[2] = {1, -2};
    int16_t i16[2] = {-5, 6};
    uint16_t u16[2] = {7, 65535};
    uint8_t u8[3] = {1, 2, 255};
    char text[] = "hello";
    double re[2] = {1, 3}, im[2] = {2, -4};
    struct mat_complex_split_t z = {re, im};
    /* Column c owns entries jc[c] up to jc[c+1]: column 0 has rows 0 and 2 (values 1 and 3),
       column 1 has row 1 (value 2), giving [1 0; 0 2; 3 0]. */
    mat_uint32_t ir[3] = {0, 2, 1}, jc[3] = {0, 2, 3};
    double values[3] = {1, 3, 2};
    mat_sparse_t sp = {0};
    sp.nzmax = 3;
    sp.ir = ir;
    sp.nir = 3;
    sp.jc = jc;
    sp.njc = 3;
    sp.ndata = 3;
    sp.data = values;
    int failed = 0;
    failed |= put(mat, "d", MAT_C_DOUBLE, MAT_T_DOUBLE, 2, 2, d, 0);
    failed |= put(mat, "sgl", MAT_C_SINGLE, MAT_T_SINGLE, 1, 3, sgl, 0);
    failed |= put(mat, "i32", MAT_C_INT32, MAT_T_INT32, 2, 1, i32, 0);
    failed |= put(mat, "i16", MAT_C_INT16, MAT_T_INT16, 1, 2, i16, 0);
    failed |= put(mat, "u16", MAT_C_UINT16, MAT_T_UINT16, 1, 2, u16, 0);
    failed |= put(mat, "u8", MAT_C_UINT8, MAT_T_UINT8, 1, 3, u8, 0);
    failed |= put(mat, "text", MAT_C_CHAR, MAT_T_UINT8, 1, 5, text, 0);
    failed |= put(mat, "z", MAT_C_DOUBLE, MAT_T_DOUBLE, 1, 2, &z, MAT_F_COMPLEX);
    /* matio keeps pointers to sp's arrays instead of copying them, so they must outlive the call. */
    failed |= put(mat, "sp", MAT_C_SPARSE, MAT_T_DOUBLE, 3, 2, &sp, MAT_F_DONT_COPY_DATA);
    Mat_Close(mat);
    return failed;
}
