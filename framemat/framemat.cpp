/*
 * framemat.cpp - converts a frame data file into a MAT file holding the
 * struct array framedata, one element per frame record.
 *
 *     framemat DATAFILE MATFILE
 *
 * Ends with 0 when the MAT file is written, 1 otherwise: a missing argument,
 * a data file that cannot be opened, or a MAT file that cannot be made (an
 * earlier file of that name is then left as it was).
 */
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>

#include <mat.h>
#include <matrix.h>
#include <platform/system.h>

#include "readframes.h"

namespace {

// Heaps grow this much at a time: the arrays of long records are made and
// filled by several reading threads at once (each in a malloc arena of its
// own), and every growth of a heap holds up the page faults of all of them.
const int kHeapGrowth = 64 << 20;

int reportWriteFailure(const char *matName)
{
    printf("MAT文件%s写入出错!\n", matName);
    return 1;
}

// A directory opens for reading on Linux but holds no bytes to read: it
// counts as a data file that cannot be opened.
FILE *openDataFile(const char *name)
{
    FILE *fp = fopen(name, "rb");
    struct stat st;
    if (fp != NULL && fstat(fileno(fp), &st) == 0 && S_ISDIR(st.st_mode)) {
        fclose(fp);
        fp = NULL;
    }
    return fp;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        printf("请输入数据文件名和输出MAT文件名称\n");
        return 1;
    }
    platform::growHeapsBy(kHeapGrowth);
    FILE *fp = openDataFile(argv[1]);
    if (fp == NULL) {
        printf("文件打开错误,fp = 0x%x\n", (unsigned)(uintptr_t)fp);
        return 1;
    }
    mxArray *framedata = readFrames(fp);
    fclose(fp);
    if (framedata == NULL)
        return reportWriteFailure(argv[2]);

    MATFile *mfp = matOpen(argv[2], "w");
    if (mfp == NULL) {
        mxDestroyArray(framedata);
        return reportWriteFailure(argv[2]);
    }
    int put = matPutVariable(mfp, "framedata", framedata);
    int closed = matClose(mfp);
    mxDestroyArray(framedata);
    if (put != 0 || closed != 0)
        return reportWriteFailure(argv[2]);
    return 0;
}
