/*
 * framemat.cpp - converts a frame data file into a MAT file holding the
 * struct array framedata, one element per frame record.
 *
 *     framemat [-v6 | -v7 | -v7.3] DATAFILE MATFILE
 *     framemat --help
 *     framemat --version
 *
 * The last two arguments are always the two files; options come before them,
 * as the version options of MATLAB's save: -v6 (the default) writes Level 5
 * uncompressed, -v7 Level 5 with every variable compressed, -v7.3 the HDF5
 * form. Level 5 counts bytes in 32 bits: when framedata's element would count
 * more than 2^32 - 1 bytes, -v6 and -v7 write the v7.3 form instead, which
 * has no such limit (see convert.h for how the choice is made). The
 * environment variable FRAMEMAT_LEVEL5_LIMIT, a byte count, lowers that
 * limit for tests. On a terminal, standard error shows the progress.
 *
 * Ends with 0 when the MAT file is written (or the help printed), 1
 * otherwise: a missing argument, an unknown option, a data file that cannot
 * be opened, or a MAT file that cannot be made (an earlier file of that name
 * is then left as it was).
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <matsuite_version.h>
#include <platform/console.h>

#include "convert.h"

namespace {

const uint64_t kLevel5Limit = 0xFFFFFFFFu;  // a Level 5 element's byte count

const char kUsage[] = "用法: framemat [-v6 | -v7 | -v7.3] 数据文件 MAT文件\n";

void printHelp()
{
    platform::printText(stdout, kUsage);
    platform::printMessage(
        stdout, "将帧数据文件转换为MAT文件, 其中的结构体数组framedata每帧一个元素。\n"
                "  -v6    Level 5 格式, 不压缩 (默认)\n"
                "  -v7    Level 5 格式, 每个变量压缩\n"
                "  -v7.3  HDF5 格式 (v7.3)\n"
                "  --version  显示版本号\n"
                "framedata 超出 Level 5 格式的 4 GB 上限时, -v6 和 -v7 改写为 v7.3 格式。\n");
}

// The largest byte count a Level 5 element may have: the format's, or a lower
// one from FRAMEMAT_LEVEL5_LIMIT.
uint64_t level5Limit()
{
    const char *text = getenv("FRAMEMAT_LEVEL5_LIMIT");
    if (text == NULL || *text == '\0')
        return kLevel5Limit;
    char *end;
    unsigned long long v = strtoull(text, &end, 10);
    return *end == '\0' && v < kLevel5Limit ? v : kLevel5Limit;
}

int reportWriteFailure(const char *matName)
{
    platform::printMessage(stdout, "MAT文件%s写入出错!\n", matName);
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
    // Options: every argument before the two file names.
    const char *mode = "w";
    for (int i = 1; i < argc - 2 || (argc == 2 && i == 1); ++i) {
        const char *opt = argv[i];
        if (strcmp(opt, "--help") == 0) {
            printHelp();
            return 0;
        }
        if (strcmp(opt, "--version") == 0) {
            platform::printMessage(stdout, "framemat (matsuite) %s\n", MATSUITE_VERSION_STRING);
            return 0;
        }
        if (argc == 2)
            break;  // one argument that is not --help: the file names are missing
        if (strcmp(opt, "-v6") == 0)
            mode = "w";
        else if (strcmp(opt, "-v7") == 0)
            mode = "wz";
        else if (strcmp(opt, "-v7.3") == 0)
            mode = "w7.3";
        else {
            platform::printMessage(stdout, "未知选项: %s\n", opt);
            platform::printText(stdout, kUsage);
            return 1;
        }
    }
    if (argc < 3) {
        platform::printMessage(stdout, "请输入数据文件名和输出MAT文件名称\n");
        return 1;
    }
    const char *dataName = argv[argc - 2];
    const char *matName = argv[argc - 1];
    FILE *fp = openDataFile(dataName);
    if (fp == NULL) {
        platform::printMessage(stdout, "文件打开错误,fp = 0x%x\n", (unsigned)(uintptr_t)fp);
        return 1;
    }
    bool written = convertFrames(fp, matName, mode, level5Limit());
    fclose(fp);
    if (!written)
        return reportWriteFailure(matName);
    return 0;
}
