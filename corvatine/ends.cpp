/*
 * ends.cpp - the two ends of a transfer, each run on a thread of its own.
 *
 * The transfer stream: the file's length L (unsigned 32-bit, least significant
 * byte first), the file's L bytes unchanged, the marker "$END" and a zero
 * byte; L + 9 bytes in all. The sending end writes it as the 4-byte length
 * word, then 16-byte packets and one shorter last packet; the receiving end
 * reads the length word and then ceil((L + 5) / 1024) blocks of up to 1024
 * bytes, each printed as text. Neither end looks for the marker.
 */
#include "corvatine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

char *pathBuffer;

namespace {

// The stream's tail after the file's bytes: the marker "$END" and a zero byte.
constexpr size_t kMarkerSize = 5;
// The sending end writes packets of this size (and one shorter last packet).
constexpr size_t kPacketSize = 16;
// The receiving end reads blocks of up to this size into a buffer with
// kBlockPadding zeros after it, so that a full block is still a
// zero-terminated text.
constexpr size_t kBlockSize = 1024;
constexpr size_t kBlockPadding = 8;

/* Reads the length word. Its first byte may be long in coming: the sending end
 * first reads all of test.txt. The wait goes on in quiet times while the
 * sending end is at work, up to kLengthWaitMs; once that end has stopped, one
 * more quiet time brings whatever it wrote. True when all four bytes came. */
bool readLengthWord(SerialPort *port, unsigned char word[4])
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const time_t until = now.tv_sec + kLengthWaitMs / 1000;
    for (;;) {
        bool lastTry = !senderAtWork();
        ssize_t got = readPort(port, word, 4);
        if (got != 0)
            return got == 4;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (lastTry || now.tv_sec >= until)
            return false;
    }
}

}  // namespace

uint32_t senderThread(const char *portName)
{
    postMessage("线程1创建成功.\n");
    SerialPort *port = openSerialPort(portName, kSendingEnd);
    if (port == nullptr)
        return 0;

    std::memcpy(pathBuffer, "test.txt", sizeof "test.txt");
    FILE *file = openSourceFile(pathBuffer);
    if (file == nullptr) {
        postMessage("待发送的文件不存在.\n");
        releasePort(port);
        return 0;
    }

    fseeko(file, 0, SEEK_SET);
    off_t start = ftello(file);
    fseeko(file, 0, SEEK_END);
    off_t end = ftello(file);
    fseeko(file, 0, SEEK_SET);

    // The length word holds 32 bits, and the receiving end counts L + 5 bytes:
    // a longer file is refused before anything goes out on the line.
    bool sent =
        start >= 0 && end >= start && end - start <= static_cast<off_t>(UINT32_MAX - kMarkerSize);
    size_t length = sent ? static_cast<size_t>(end - start) : 0;
    unsigned char *sendBuffer = nullptr;
    if (sent) {
        sendBuffer = static_cast<unsigned char *>(std::calloc(length + kMarkerSize, 1));
        sent = sendBuffer != nullptr;
    }
    if (sent) {
        // Bytes that the read does not deliver stay zero.
        size_t got = std::fread(sendBuffer, 1, length, file);
        (void)got;
        std::memcpy(sendBuffer + length, "$END", kMarkerSize);
        // The receiving end's purge would discard what came before it.
        sent = awaitReceiverSetUp();
    }
    if (sent) {
        const uint32_t value = static_cast<uint32_t>(length);
        const unsigned char word[4] = {
            static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
            static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
        sent = writePort(port, word, sizeof word);
    }
    const size_t total = length + kMarkerSize;
    for (size_t k = 0; sent && k < total / kPacketSize; ++k)
        sent = writePort(port, sendBuffer + kPacketSize * k, kPacketSize);
    const size_t rest = total % kPacketSize;
    if (sent && rest != 0) {
        postMessage("发送包大小不能整除数据包.\n");
        sent = writePort(port, sendBuffer + total - rest, rest);
    }
    if (!sent) {
        postMessage("数据包发送失败.\n");
        releasePort(port);
        std::free(sendBuffer);
        std::fclose(file);
        return 0;
    }

    bool closed = closeSerialPort(kSendingEnd, port);
    std::free(sendBuffer);
    std::fclose(file);
    return closed ? 1 : 0;
}

uint32_t receiverThread(const char *portName)
{
    char *block = static_cast<char *>(std::malloc(kBlockSize + kBlockPadding));
    bool received = block != nullptr;
    SerialPort *port = received ? openSerialPort(portName, kReceivingEnd) : nullptr;
    reportReceiverSetUp();
    if (received && port == nullptr) {
        std::free(block);
        return 0;
    }

    unsigned char word[4];
    received = received && readLengthWord(port, word);
    uint32_t length = 0;
    if (received) {
        length = static_cast<uint32_t>(word[0]) | static_cast<uint32_t>(word[1]) << 8 |
                 static_cast<uint32_t>(word[2]) << 16 | static_cast<uint32_t>(word[3]) << 24;
        postNumberMessage("数据量为 %d Bytes.\n", static_cast<int32_t>(length));
    }
    // A block read that brings no byte at all means the stream has ended
    // early: the blocks that the length word still promises will not come.
    const uint64_t blocks = (uint64_t{length} + kMarkerSize + kBlockSize - 1) / kBlockSize;
    for (uint64_t i = 0; received && i < blocks; ++i) {
        std::memset(block, 0, kBlockSize + kBlockPadding);
        received = readPort(port, block, kBlockSize) > 0;
        if (received) {
            postMessage("OK! 接收数据成功.\n");
            postTextMessage("接收到的数据为:\n%s\n", block);
        }
    }
    if (!received) {
        postMessage("ERROR! 接收数据失败.\n");
        if (port != nullptr)
            releasePort(port);
        std::free(block);
        return 0;
    }

    bool closed = closeSerialPort(kReceivingEnd, port);
    std::free(block);
    return closed ? 1 : 0;
}
