/* matio_dir FILE: lists a MAT file's variable names with matio's Mat_GetDir
 * and prints their number (the matio side of the inspectors' benchmark). */
#include <matio.h>
#include <stdio.h>

int main(int argc, char **argv)
{
    mat_t *mat;
    size_t n = 0;
    char *const *dir;

    if (argc != 2)
        return 2;
    mat = Mat_Open(argv[1], MAT_ACC_RDONLY);
    if (mat == NULL)
        return 1;
    dir = Mat_GetDir(mat, &n);
    printf("%zu\n", n);
    Mat_Close(mat);
    return dir != NULL || n == 0 ? 0 : 1;
}
