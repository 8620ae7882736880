/* mat_matio_flags FILE: prints, for every variable matio finds in FILE, its
 * name and "global" or "local" as matio reads its global flag, one line each.
 * Built against libmatio-dev for mat_write_readers.py (matdump does not show
 * the flag). */
#include <matio.h>
#include <stdio.h>

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: mat_matio_flags FILE\n");
        return 2;
    }
    mat_t *mat = Mat_Open(argv[1], MAT_ACC_RDONLY);
    if (mat == NULL) {
        fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    matvar_t *v;
    while ((v = Mat_VarReadNextInfo(mat)) != NULL) {
        printf("%s %s\n", v->name, v->isGlobal ? "global" : "local");
        Mat_VarFree(v);
    }
    Mat_Close(mat);
    return 0;
}
