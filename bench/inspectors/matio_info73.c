/* matio's header-only pass over a v7.3 file (Mat_VarReadNextInfo for every
 * variable), the peer of matprobe's: matio_info73 FILE */
#include <matio.h>
#include <stdio.h>

int main(int argc, char **argv)
{
    mat_t *m = argc == 2 ? Mat_Open(argv[1], MAT_ACC_RDONLY) : NULL;
    if (m == NULL)
        return 1;
    int n = 0;
    matvar_t *v;
    while ((v = Mat_VarReadNextInfo(m)) != NULL) {
        ++n;
        Mat_VarFree(v);
    }
    Mat_Close(m);
    printf("%d variables\n", n);
    return 0;
}
