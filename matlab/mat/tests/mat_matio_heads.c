/* mat_matio_heads FILE: what matio (libmatio) reads of each variable's head,
 * one line each: name, class number, rank and dimensions, and the global,
 * logical and complex flags as 0/1. The v7.3 tests compare them with what
 * the writer put in. */
#include <matio.h>
#include <stdio.h>

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: mat_matio_heads FILE\n");
        return 2;
    }
    mat_t *m = Mat_Open(argv[1], MAT_ACC_RDONLY);
    if (m == NULL)
        return 1;
    matvar_t *v;
    while ((v = Mat_VarReadNextInfo(m)) != NULL) {
        printf("%s class=%d dims=", v->name, (int)v->class_type);
        for (int k = 0; k < v->rank; ++k)
            printf(k ? "x%zu" : "%zu", v->dims[k]);
        printf(" global=%d logical=%d complex=%d\n", v->isGlobal != 0, v->isLogical != 0,
               v->isComplex != 0);
        Mat_VarFree(v);
    }
    Mat_Close(m);
    return 0;
}
