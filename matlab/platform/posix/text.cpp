// Texts are UTF-8.
#include <platform/text.h>

#include "matlab/textual/utf8.h"

namespace platform {

TextChar decodeText(const unsigned char *bytes, size_t size)
{
    textual::Utf8Sequence sequence = textual::decodeUtf8(bytes, size);
    // Malformed input is reported through the third field; the decoder's code point and length
    // pass through unchanged beside it.
    return {sequence.codePoint, sequence.length, sequence.wellFormed};
}

size_t encodeText(char32_t codePoint, char *out)
{
    return textual::encodeUtf8(codePoint, out);
}

}  // namespace platform
