// Octave's mxGetString writes nothing and returns 1 when the text does not fit;
// our gateways rely on the text being cut to the buffer length minus one, as in
// our own layer. Linked into every Octave gateway; -Bsymbolic binds the module's
// own calls to this definition.
#include <mex.h>

#include <cstring>

extern "C" int mxGetString(const mxArray *pa, char *buf, mwSize buflen)
{
    if (buf == nullptr || buflen <= 0)
        return 1;
    buf[0] = '\0';
    char *text = mxArrayToString(pa);  // Octave's chars are UTF-8 bytes already
    if (text == nullptr)
        return 1;
    size_t length = std::strlen(text);
    int cut = 0;
    size_t room = static_cast<size_t>(buflen) - 1;
    if (length > room) {
        length = room;
        // never end inside a UTF-8 sequence
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
            --length;
        cut = 1;
    }
    std::memcpy(buf, text, length);
    buf[length] = '\0';
    mxFree(text);
    return cut;
}
