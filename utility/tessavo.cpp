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

char *renderBuffer = nullptr;

// The value pointer need not be aligned for its class: read it byte-wise.
template <typename T>
T readValue(const void *value)
{
    T result;
    std::memcpy(&result, value, sizeof result);
    return result;
}

void renderChar(const char *text)
{
    std::size_t length = strnlen(text, kMaxText);
    std::memcpy(renderBuffer, text, length);
    renderBuffer[length] = '\0';
}

}  // namespace

extern "C" TESSAVO_API const char *tessavo(const void *value, const char *className)
{
    if (value == nullptr)
        return nullptr;
    if (renderBuffer == nullptr) {
        char *block = static_cast<char *>(std::malloc(kBufferSize));
        if (block == nullptr)
            return nullptr;
        block[kMaxText] = '\0';
        renderBuffer = block;
    }

    // snprintf with the buffer's size cuts an over-long text at 255 bytes.
    if (std::strcmp(className, "char") == 0)
        renderChar(static_cast<const char *>(value));
    else if (std::strcmp(className, "single") == 0)
        std::snprintf(renderBuffer, kBufferSize, "%f",
                      static_cast<double>(readValue<float>(value)));
    else if (std::strcmp(className, "double") == 0)
        std::snprintf(renderBuffer, kBufferSize, "%f", readValue<double>(value));
    else if (std::strcmp(className, "int32") == 0)
        std::snprintf(renderBuffer, kBufferSize, "%d",
                      static_cast<int>(readValue<std::int32_t>(value)));
    else if (std::strcmp(className, "int8") == 0)
        std::snprintf(renderBuffer, kBufferSize, "%d",
                      static_cast<int>(readValue<std::int8_t>(value)));
    else
        std::snprintf(renderBuffer, kBufferSize, "%s,%s", className, "未知数据类型");
    return renderBuffer;
}
