/*
 * serial_win32.cpp - the serial line through the Windows serial calls:
 * CreateFileA (no sharing: the port is the caller's alone), PurgeComm,
 * GetCommState / SetCommState with the end's own DCB, WriteFile and ReadFile,
 * with SetCommTimeouts bounding each read and write.
 *
 * Port names go to Windows as given ("COM1"); COM10 and up need the device
 * form "\\.\COM10". Only plain names (a letter, then letters and digits) are
 * opened, as on every platform: nothing that could name a file elsewhere.
 *
 * Reads keep the quiet time, measured from the read's start and from each
 * byte that comes: a read takes what has already come without waiting
 * (ReadIntervalTimeout MAXDWORD, no total time-out), and when nothing has,
 * waits for one byte at most the quiet time (a total time-out alone). A line
 * may pause as often as it likes between bytes; only a pause of the quiet time
 * ends the read. (Windows' "wait for the first byte, then return" setting,
 * interval and multiplier both MAXDWORD, is not used: Wine waits out the whole
 * total time-out with it.) Writes fail when the line has taken no byte for the
 * stall time.
 */
#include "corvatine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "matlab/textual/identifier.h"

namespace {

// The longest port name opened.
constexpr size_t kMaxPortNameLength = 15;
// What a read asks for at once, the most a single ReadFile takes.
constexpr DWORD kMaxReadPiece = 0x10000;

/* The two read time-outs a port switches between (writes keep the stall
 * time with either): Waiting, one byte within the quiet time; Available,
 * what has come, at once. */
enum class Timeouts { None, Waiting, Available };

}  // namespace

/* An open port: its handle, the end's DCB and the time-outs now set. */
struct SerialPort {
    HANDLE handle;
    DCB dcb;
    Timeouts timeouts;
};

namespace {

bool setTimeouts(SerialPort *port, Timeouts which)
{
    if (port->timeouts == which)
        return true;
    COMMTIMEOUTS timeouts = {};
    if (which == Timeouts::Waiting)
        timeouts.ReadTotalTimeoutConstant = kQuietTimeMs;
    else
        timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.WriteTotalTimeoutConstant = kStallTimeMs;
    if (!SetCommTimeouts(port->handle, &timeouts)) {
        port->timeouts = Timeouts::None;
        return false;
    }
    port->timeouts = which;
    return true;
}

/* The Windows file name of a port name, or false when the name names no port. */
bool portFileName(const char *name, char *file, size_t room)
{
    if (!textual::isIdentifier(name, kMaxPortNameLength, textual::Underscores::Refused))
        return false;
    bool comTenAndUp = (name[0] == 'C' || name[0] == 'c') && (name[1] == 'O' || name[1] == 'o') &&
                       (name[2] == 'M' || name[2] == 'm') && std::strlen(name) > 4;
    int len = std::snprintf(file, room, "%s%s", comTenAndUp ? "\\\\.\\" : "", name);
    return len > 0 && static_cast<size_t>(len) < room;
}

}  // namespace

SerialPort *portOpen(const char *portName)
{
    char file[kMaxPortNameLength + 8];
    if (!portFileName(portName, file, sizeof file))
        return nullptr;
    HANDLE handle =
        CreateFileA(file, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return nullptr;
    SerialPort *port = static_cast<SerialPort *>(std::calloc(1, sizeof(SerialPort)));
    if (port == nullptr) {
        CloseHandle(handle);
        return nullptr;
    }
    port->handle = handle;
    port->timeouts = Timeouts::None;
    return port;
}

bool portPurge(SerialPort *port)
{
    return PurgeComm(port->handle, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR) !=
           0;
}

bool portReadSettings(SerialPort *port)
{
    std::memset(&port->dcb, 0, sizeof port->dcb);
    port->dcb.DCBlength = sizeof port->dcb;
    return GetCommState(port->handle, &port->dcb) != 0;
}

bool portWriteSettings(SerialPort *port, uint32_t baudRate, uint8_t byteSize, uint8_t parity,
                       uint16_t xoffLim)
{
    port->dcb.BaudRate = baudRate;
    port->dcb.ByteSize = byteSize;
    port->dcb.Parity = parity;
    port->dcb.XoffLim = xoffLim;
    return SetCommState(port->handle, &port->dcb) != 0;
}

bool portClose(SerialPort *port)
{
    bool closed = CloseHandle(port->handle) != 0;
    std::free(port);
    return closed;
}

void releasePort(SerialPort *port)
{
    CloseHandle(port->handle);
    std::free(port);
}

bool writePort(SerialPort *port, const void *bytes, size_t count)
{
    const char *next = static_cast<const char *>(bytes);
    if (!setTimeouts(port, port->timeouts == Timeouts::None ? Timeouts::Waiting : port->timeouts))
        return false;
    while (count > 0) {
        DWORD piece = count > 0x40000000 ? 0x40000000 : static_cast<DWORD>(count);
        DWORD written = 0;
        if (!WriteFile(port->handle, next, piece, &written, nullptr) || written == 0)
            return false;  // a failed line, or nothing taken for the stall time
        next += written;
        count -= written;
    }
    return true;
}

ssize_t readPort(SerialPort *port, void *bytes, size_t count)
{
    char *into = static_cast<char *>(bytes);
    size_t got = 0;
    while (got < count) {
        // What has come already, without waiting.
        size_t want = count - got;
        DWORD piece = want > kMaxReadPiece ? kMaxReadPiece : static_cast<DWORD>(want);
        DWORD arrived = 0;
        if (!setTimeouts(port, Timeouts::Available) ||
            !ReadFile(port->handle, into + got, piece, &arrived, nullptr))
            return got > 0 ? static_cast<ssize_t>(got) : -1;  // a failed line, or no peer
        got += arrived;
        if (arrived > 0)
            continue;
        // Nothing has: one byte within the quiet time, or the line is quiet.
        if (!setTimeouts(port, Timeouts::Waiting) ||
            !ReadFile(port->handle, into + got, 1, &arrived, nullptr))
            return got > 0 ? static_cast<ssize_t>(got) : -1;
        if (arrived == 0)
            return static_cast<ssize_t>(got);
        got += arrived;
    }
    return static_cast<ssize_t>(got);
}
