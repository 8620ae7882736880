// The compressed form's variables: one miMATRIX element, as the emitting pass
// streams it, turned into one miCOMPRESSED element holding a zlib stream.
//
// The element's bytes are cut into pieces of kPieceSize bytes by their offset
// in the element, and the pieces are compressed independently, over worker
// threads, each into deflate blocks ending on a byte boundary (a sync flush or
// stored blocks); joined in order behind one zlib header, with the Adler-32
// values combined, they make one valid stream. Where a piece is cut depends on
// the element alone, so the stream is the same whatever the thread count.
//
// Inside a piece, data blocks whose bytes look random (a near-uniform byte
// distribution and hardly any repeated 4-byte sequence) are written as stored
// blocks: deflate would take its slowest path over them to gain nothing.
// Everything else is deflated at zlib's default level.
//
// Memory: the pieces in flight (at most 20, each at most about 2.5 times
// kPieceSize) and, where the compressed size must be known before the element
// can be written (a small variable, or an output that cannot be rewritten, such
// as a pipe), the compressed element itself.
#ifndef MATSUITE_WRITE_DEFLATE_H
#define MATSUITE_WRITE_DEFLATE_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "level5/write_buffer.h"

namespace mat::level5::wr {

constexpr size_t kPieceSize = size_t{1} << 20;

// Threads that compress one variable: LIBMAT_THREADS when it holds a number
// from 1 to 256, otherwise the processors available.
int deflateThreads();

class Deflater final : public Sink {
public:
    // Compressed elements go to file. seekable: file is a regular file written
    // from its start, so a large element's byte count can be written after
    // its data.
    Deflater(Output &file, bool seekable, int threads);
    ~Deflater();
    Deflater(const Deflater &) = delete;
    Deflater &operator=(const Deflater &) = delete;

    // Starts an element of total bytes (its tag included); false on failure.
    bool begin(uint64_t total);
    // The element's next bytes, from the staging output's flush.
    bool take(const Output &stage, const struct iovec *iov, int cnt) override;
    // Completes the miCOMPRESSED element in file once all total bytes came;
    // false on failure (the file is then failed).
    bool finish();

    // An element whose size is known only at its end (a variable written
    // element by element; file must be seekable): its first headLen bytes,
    // whose content is known only at the end too, go into stored blocks right
    // behind the zlib header, the rest is compressed as it comes (take), in
    // pieces cut by their offset as for begin. finishOpen ends the stream
    // with an empty final block and writes the byte count and head (the same
    // headLen bytes, now complete) again.
    bool beginOpen(const unsigned char *head, size_t headLen);
    bool finishOpen(const unsigned char *head);

private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace mat::level5::wr

#endif
