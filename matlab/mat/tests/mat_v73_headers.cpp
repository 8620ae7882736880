// mat_v73_headers MODE FILE: libmat's v7.3 reader run in this process (as the
// helper program mat73read runs it), for the header-only tests and the
// header pass's benchmark, with no helper or wire in between.
//   list   the number of variables (brindlow)
//   info   one line per variable (plendrumInfo): its name, class, dimensions,
//          complexity, sparsity, global flag and field names, or "failed"
// MATSUITE_V73_HEADERS chooses the path of the header-only reads (see
// TESTING.md). Exit status 1 when the file does not open as v7.3.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "matfile.h"

namespace {

std::string describe(const char *name, const mxArray *pa, bool global)
{
    std::string o = name;
    if (pa == nullptr)
        return o + " failed";
    o += ' ';
    o += mxGetClassName(pa);
    o += " [";
    mwSize nd = mxGetNumberOfDimensions(pa);
    const mwSize *dims = mxGetDimensions(pa);
    for (mwSize i = 0; i < nd; ++i) {
        if (i > 0)
            o += ',';
        o += std::to_string(dims[i]);
    }
    o += ']';
    if (mxIsComplex(pa))
        o += " complex";
    if (mxIsSparse(pa))
        o += " sparse";
    if (global)
        o += " global";
    if (mxIsStruct(pa)) {
        o += " {";
        for (int f = 0; f < mxGetNumberOfFields(pa); ++f) {
            if (f > 0)
                o += ',';
            o += mxGetFieldNameByNumber(pa, f);
        }
        o += '}';
    }
    return o;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3 || (std::strcmp(argv[1], "list") != 0 && std::strcmp(argv[1], "info") != 0)) {
        std::fprintf(stderr, "usage: mat_v73_headers list|info FILE\n");
        return 2;
    }
    mat::OpenedFile file;
    file.name = argv[2];
    file.fd = open(argv[2], O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (file.fd < 0 || fstat(file.fd, &st) != 0)
        return 1;
    file.size = static_cast<uint64_t>(st.st_size);
    (void)!pread(file.fd, file.head, file.kHeadBytes, 0);
    mat::Reader *reader = mat::v73::openReader(file);
    if (reader == nullptr) {
        std::printf("open failed\n");
        return 1;
    }
    if (std::strcmp(argv[1], "list") == 0) {
        int num = 0;
        char **names = reader->dir(&num);
        mxFree(names);
        std::printf("%d variables\n", num);
    } else {
        std::string out;
        for (;;) {
            const char *name = nullptr;
            mxArray *pa = reader->next(&name, true);
            if (pa == nullptr && name == nullptr)
                break;
            out += describe(name, pa, pa != nullptr && reader->lastGlobal());
            out += '\n';
            mxDestroyArray(pa);
            if (out.size() > (1 << 16)) {
                std::fputs(out.c_str(), stdout);
                out.clear();
            }
        }
        std::fputs(out.c_str(), stdout);
    }
    delete reader;
    return 0;
}
