// Decoding one miMATRIX element into an array, through the public mx* API
// only (the same code builds against GNU Octave's array functions).
//
// Every size the element claims is checked against the bytes it has left
// before anything is allocated, so an allocation is never larger than the
// file (or, compressed, the bounded inflated size) justifies. Nesting,
// dimensions and fields are capped by the limits the writer keeps
// (arrays/limits.h).
//
// Forms that are not plain arrays: an old-style object is a struct with its
// class name set (mxSetClassName); a function handle is an array of class
// function_handle (a fieldless struct given that class name: under Octave,
// whose mx* functions make no handles, a fieldless struct) of the
// dimensions the file records, its contents not decoded;
// an opaque object (MCOS, Java) is an object of its class name without
// fields whose dimensions come from its MCOS metadata (1x1 when there are
// none), as the same object in a v7.3 file reads; a char array whose data
// holds no bytes is blanks of its recorded size (MATLAB's blank text field). Numeric data stored
// in another type than its class is converted to the class; an array flagged
// logical is logical whatever its class byte says.
#ifndef MATSUITE_READ_DECODE_H
#define MATSUITE_READ_DECODE_H

#include <matrix.h>

#include <cstdint>
#include <vector>

#include "level5/read_chars.h"
#include "level5/read_tag.h"

namespace mat::level5::rd {

// The head of an array element: its flags, its dimensions (none for opaque
// objects, whose shape comes later) and its name.
struct Head {
    uint32_t flags = 0;
    uint32_t nzmax = 0;
    uint32_t cls = 0;
    std::vector<mwSize> dims;
    char name[kNameBuffer] = {};
};

// Reads the flags, dimensions and name subelements at the start of an
// element's body.
bool readHead(Span &span, Head &head);

// Reads the rest of the element after its head. With headerOnly the array
// has the class and dimensions only: no data, struct fields empty, values
// never read (a struct's field names are). nullptr on a malformed element or
// when memory runs out.
mxArray *readBody(Span &span, Head &head, bool headerOnly, int depth);

}  // namespace mat::level5::rd

#endif
