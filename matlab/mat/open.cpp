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

namespace {

// Opens a file to read MAT data from: a regular file or a block device. The
// open does not wait (a FIFO without a writer would block it for good); the
// type is checked on the open descriptor, then reads are made blocking again.
// false, with nothing left open, for any other kind of file.
bool openForReading(const char *filename, OpenedFile &file)
{
    int fd = ::open(filename, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0;
    if (ok && S_ISREG(st.st_mode)) {
        file.size = static_cast<uint64_t>(st.st_size);
    } else if (ok && S_ISBLK(st.st_mode)) {
        off_t end = ::lseek(fd, 0, SEEK_END);
        ok = end >= 0;
        file.size = static_cast<uint64_t>(end);
    } else {
        ok = false;
    }
    int fl = ok ? ::fcntl(fd, F_GETFL) : -1;
    if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return false;
    }
    file.fd = fd;
    return true;
}

}  // namespace

Reader *openReader(const char *filename)
{
    OpenedFile file;
    file.name = filename;
    if (!openForReading(filename, file))
        return nullptr;
    Reader *r = nullptr;
    size_t head = file.size < OpenedFile::kHeadBytes ? size_t(file.size) : OpenedFile::kHeadBytes;
    if (preadAll(file.fd, file.head, head, 0)) {
        // Level 4 has no magic: it comes last, taking only a file whose first
        // matrix is consistent
        r = level5::openReader(file);
        if (r == nullptr)
            r = v73::openReader(file);
        if (r == nullptr)
            r = level4::openReader(file);
    }
    if (r == nullptr)
        ::close(file.fd);
    return r;
}

Writer *openWriter(const char *filename, const char *mode)
{
    if (std::strcmp(mode, "w") == 0)
        return level5::openWriter(filename, false);
    if (std::strcmp(mode, "wz") == 0)
        return level5::openWriter(filename, true);
    return nullptr;
}

}  // namespace mat
