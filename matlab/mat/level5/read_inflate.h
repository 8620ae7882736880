// Partial inflate of one miCOMPRESSED element: zlib's streaming API over the
// compressed file bytes [begin, end), producing only as many bytes as the
// reader asks for. A listing inflates the first few hundred bytes of a
// variable and never touches the rest; a whole read inflates straight into
// the array's own storage.
#ifndef MATSUITE_READ_INFLATE_H
#define MATSUITE_READ_INFLATE_H

#include <zlib.h>

#include "io/source.h"

namespace mat::level5::rd {

class InflateSource final : public BufferedSource {
public:
    InflateSource(int fd, uint64_t begin, uint64_t end);
    ~InflateSource() override;
    InflateSource(const InflateSource &) = delete;
    InflateSource &operator=(const InflateSource &) = delete;

    bool ok() const { return ready_; }
    bool read(void *dst, size_t count) override;
    bool skip(uint64_t count) override;
    // After the element is complete: true when the stream would produce more
    // than `slack` further bytes (a stream that inflates to more than its
    // element claims). A stream that simply stops, cleanly or not, is fine.
    bool hasMoreThan(size_t slack);

private:
    bool fill() override;
    bool readDirect(unsigned char *dst, size_t count) override;
    // Inflates up to count bytes to dst; sets got. false on a zlib error.
    bool produce(unsigned char *dst, size_t count, size_t &got);
    bool refillInput();
    bool readZlibHeader();

    int fd_;
    uint64_t next_, end_;
    z_stream zs_{};
    bool ready_ = false;
    bool headerDone_ = false;
    bool ended_ = false;  // Z_STREAM_END seen, or no input left
    std::vector<unsigned char> in_;
    size_t inChunk_ = 512;
};

}  // namespace mat::level5::rd

#endif
