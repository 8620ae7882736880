// The Level 4 MAT format: a file is a run of matrices, each a 20-byte header
// of five 32-bit integers (type code, rows, columns, imaginary flag, name
// length), the name with its terminating NUL, the real part and, when the
// flag is set, the imaginary part, both column-major. The file has no header
// and no magic of its own; each matrix's type code names the byte order of
// that matrix.
//
// The type code is M*1000 + O*100 + P*10 + T: M the number format (0 IEEE
// little-endian, 1 IEEE big-endian; 2 and 3 VAX, 4 Cray, not read here), O
// always 0, P the storage type of the values (0 double, 1 single, 2 int32,
// 3 int16, 4 uint16, 5 uint8) and T the kind of matrix (0 full numeric,
// 1 text, 2 sparse). A sparse matrix is stored as a full one of nnz + 1 rows
// and 3 columns (1-based row, column, value) or 4 (with the imaginary part);
// its last row holds the matrix's rows and columns.
#ifndef MATSUITE_MAT4_FORMAT_H
#define MATSUITE_MAT4_FORMAT_H

#include <cstddef>
#include <cstdint>

namespace mat::level4 {

constexpr uint64_t kHeaderBytes = 20;
// No writer gives a name of this length; a longer claim is no Level 4 header.
constexpr uint32_t kMaxNameBytes = 4096;

enum class Kind { Full, Text, Sparse };

struct Header {
    bool swap = false;  // the matrix's byte order is not the host's
    int precision = 0;  // P: 0 double ... 5 uint8
    Kind kind = Kind::Full;
    uint32_t rows = 0, cols = 0;
    bool imag = false;
    uint32_t nameBytes = 0;  // with the terminating NUL
    uint64_t dataBytes = 0;  // real and imaginary parts
};

// Bytes per stored value of a precision.
size_t valueSize(int precision);

// Decodes the 20 header bytes; false when they are no header of a matrix read
// here: an unknown or non-IEEE type code, negative sizes, an imaginary flag
// other than 0 or 1, a name length out of range, a text or sparse matrix with
// an imaginary part, a sparse one of other than 3 or 4 columns, or a byte
// count that overflows.
bool parseHeader(const unsigned char *raw, Header &header);

}  // namespace mat::level4

#endif
