/*
 * tessavo - the typed value renderer. One process-wide 256-byte buffer, created
 * on the first call with a value, holds the text of the latest call.
 */
#include "tessavo.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t kBufferSize = 256;
constexpr std::size_t kMaxText = kBufferSize - 1;

char *g_buffer = nullptr;

// The value pointer need not be aligned for its class: read it byte-wise.
template <typename T>
T read_value(const void *value)
{
    T v;
    std::memcpy(&v, value, sizeof v);
    return v;
}

void render_char(const char *text)
{
    std::size_t n = strnlen(text, kMaxText);
    std::memcpy(g_buffer, text, n);
    g_buffer[n] = '\0';
}

}  // namespace

extern "C" TESSAVO_API const char *tessavo(const void *value, const char *className)
{
    if (value == nullptr)
        return nullptr;
    if (g_buffer == nullptr) {
        char *block = static_cast<char *>(std::malloc(kBufferSize));
        if (block == nullptr)
            return nullptr;
        block[kMaxText] = '\0';
        g_buffer = block;
    }

    // snprintf with the buffer's size cuts an over-long text at 255 bytes.
    if (std::strcmp(className, "char") == 0)
        render_char(static_cast<const char *>(value));
    else if (std::strcmp(className, "single") == 0)
        std::snprintf(g_buffer, kBufferSize, "%f", static_cast<double>(read_value<float>(value)));
    else if (std::strcmp(className, "double") == 0)
        std::snprintf(g_buffer, kBufferSize, "%f", read_value<double>(value));
    else if (std::strcmp(className, "int32") == 0)
        std::snprintf(g_buffer, kBufferSize, "%d",
                      static_cast<int>(read_value<std::int32_t>(value)));
    else if (std::strcmp(className, "int8") == 0)
        std::snprintf(g_buffer, kBufferSize, "%d",
                      static_cast<int>(read_value<std::int8_t>(value)));
    else
        std::snprintf(g_buffer, kBufferSize, "%s,%s", className, "未知数据类型");
    return g_buffer;
}
