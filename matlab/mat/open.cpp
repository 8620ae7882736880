// How matOpen picks a form. Reading: the file is opened once, its size and
// first bytes read, and each form's opener asked in turn whether the file is
// its own. Writing: the mode names the form.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "common/source.h"
#include "matfile.h"

namespace mat {

Reader *openReader(const char *filename)
{
    OpenedFile file;
    file.name = filename;
    file.fd = ::open(filename, O_RDONLY | O_CLOEXEC);
    if (file.fd < 0)
        return nullptr;
    struct stat st;
    Reader *r = nullptr;
    if (::fstat(file.fd, &st) == 0 && S_ISREG(st.st_mode)) {
        file.size = static_cast<uint64_t>(st.st_size);
        size_t head =
            file.size < OpenedFile::kHeadBytes ? size_t(file.size) : OpenedFile::kHeadBytes;
        if (preadAll(file.fd, file.head, head, 0)) {
            r = level5::openReader(file);
            if (r == nullptr)
                r = v73::openReader(file);
        }
    }
    if (r == nullptr)
        ::close(file.fd);
    return r;
}

Writer *openWriter(const char *filename, const char *mode)
{
    if (std::strcmp(mode, "w") == 0)
        return level5::openWriter(filename);
    return nullptr;
}

}  // namespace mat
