// Texts are UTF-8.
#include <platform/text.h>

#include "matlab/common/utf8.h"

namespace platform {

TextChar decodeText(const unsigned char *bytes, size_t size)
{
    common::Utf8Sequence sequence = common::decodeUtf8(bytes, size);
    return {sequence.codePoint, sequence.length, sequence.wellFormed};
}

size_t encodeText(char32_t codePoint, char *out)
{
    return common::encodeUtf8(codePoint, out);
}

}  // namespace platform
