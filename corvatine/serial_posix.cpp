/*
 * serial_posix.cpp - the serial line over POSIX termios, with the effects of
 * the Windows serial calls: an exclusive open (flock, which holds for root as
 * well), a purge of both queues, the settings read into the port's own record,
 * four of them changed and written back, synchronous writes and reads that end
 * once the line stays quiet.
 *
 * Port names are Windows names. With CORVATINE_PORTS set, COMn is the entry
 * "comn" (the name in lower case) of that folder, usually a link to a device
 * or a pseudo-terminal; otherwise COMn is /dev/ttyS(n-1). Only plain names
 * (letters and digits) are looked up.
 */
#include "corvatine.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include "matlab/textual/identifier.h"

namespace {

// The longest port name looked up in CORVATINE_PORTS' folder.
constexpr size_t kMaxPortNameLength = 15;

/* An end's line settings: the members of the Windows settings record that the
 * ends read and write, and the terminal settings they were read from, which
 * hold everything else and are written back unchanged. */
struct LineSettings {
    uint32_t BaudRate;
    uint8_t ByteSize;
    uint8_t Parity;   /* 0 none, 1 odd, 2 even, 3 mark, 4 space */
    uint8_t StopBits; /* 0 one, 2 two */
    uint16_t XoffLim; /* kept here only: termios has no such limit */
    struct termios line;
};

struct SpeedCode {
    uint32_t baud;
    speed_t code;
};

const SpeedCode kSpeedCodes[] = {
    {50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

/* The device path of a port name, or false when the name names no port. */
bool resolvePortPath(const char *name, char *path, size_t room)
{
    // A letter, then letters and digits: nothing that could lead the lookup
    // elsewhere (a slash, dots).
    if (!textual::isIdentifier(name, kMaxPortNameLength, textual::Underscores::Refused))
        return false;
    const char *folder = std::getenv("CORVATINE_PORTS");
    if (folder != nullptr && folder[0] != '\0') {
        char lower[kMaxPortNameLength + 1];
        size_t length = std::strlen(name);
        for (size_t i = 0; i <= length; ++i)
            lower[i] = (name[i] >= 'A' && name[i] <= 'Z') ? static_cast<char>(name[i] - 'A' + 'a')
                                                          : name[i];
        int len = std::snprintf(path, room, "%s/%s", folder, lower);
        return len > 0 && static_cast<size_t>(len) < room;
    }
    if (strncasecmp(name, "COM", 3) != 0 || name[3] == '\0' || std::strlen(name) > 6)
        return false;
    unsigned number = 0;
    for (const char *c = name + 3; *c != '\0'; ++c) {
        if (!textual::isAsciiDigit(*c))
            return false;
        number = number * 10 + static_cast<unsigned>(*c - '0');
    }
    if (number == 0)
        return false;
    int len = std::snprintf(path, room, "/dev/ttyS%u", number - 1);
    return len > 0 && static_cast<size_t>(len) < room;
}

/* The open of the Windows calls: read and write, no sharing, no waiting for a
 * carrier. The lock holds against every other open that locks, root's too. */
int openExclusive(const char *portName)
{
    char path[PATH_MAX];
    if (!resolvePortPath(portName, path, sizeof path))
        return -1;
    int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool readSettings(int fd, LineSettings *settings)
{
    if (tcgetattr(fd, &settings->line) != 0)
        return false;
    const struct termios &line = settings->line;
    speed_t code = cfgetospeed(&line);
    settings->BaudRate = 0;
    for (const SpeedCode &entry : kSpeedCodes)
        if (entry.code == code)
            settings->BaudRate = entry.baud;
    switch (line.c_cflag & CSIZE) {
    case CS5: settings->ByteSize = 5; break;
    case CS6: settings->ByteSize = 6; break;
    case CS7: settings->ByteSize = 7; break;
    default: settings->ByteSize = 8; break;
    }
    if (!(line.c_cflag & PARENB))
        settings->Parity = 0;
    else if (line.c_cflag & CMSPAR)
        settings->Parity = (line.c_cflag & PARODD) ? 3 : 4;
    else
        settings->Parity = (line.c_cflag & PARODD) ? 1 : 2;
    settings->StopBits = (line.c_cflag & CSTOPB) ? 2 : 0;
    settings->XoffLim = 0;
    return true;
}

bool writeSettings(int fd, const LineSettings *settings)
{
    struct termios line = settings->line;
    speed_t code = B0;
    for (const SpeedCode &entry : kSpeedCodes)
        if (entry.baud == settings->BaudRate)
            code = entry.code;
    if (code == B0 || cfsetispeed(&line, code) != 0 || cfsetospeed(&line, code) != 0)
        return false;
    static const tcflag_t kByteSizes[] = {CS5, CS6, CS7, CS8};
    if (settings->ByteSize < 5 || settings->ByteSize > 8 || settings->Parity > 4)
        return false;
    line.c_cflag = (line.c_cflag & ~CSIZE) | kByteSizes[settings->ByteSize - 5];
    line.c_cflag &= ~(PARENB | PARODD | CMSPAR);
    static const tcflag_t kParities[] = {0, PARENB | PARODD, PARENB, PARENB | CMSPAR | PARODD,
                                         PARENB | CMSPAR};
    line.c_cflag |= kParities[settings->Parity];
    line.c_cflag = settings->StopBits == 2 ? (line.c_cflag | CSTOPB) : (line.c_cflag & ~CSTOPB);
    line.c_cflag |= CREAD;
    // A Windows port carries bytes unchanged: no line editing, echo, signal
    // characters or translation of line ends, whatever the terminal had. Flow
    // control, parity checking and the modem lines stay as they were read.
    line.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC);
    line.c_oflag &= ~OPOST;
    line.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    return tcsetattr(fd, TCSANOW, &line) == 0;
}

int64_t nowNs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

/* An open port: its descriptor and the end's line settings. */
struct SerialPort {
    int fd;
    LineSettings settings;
};

SerialPort *portOpen(const char *portName)
{
    int fd = openExclusive(portName);
    if (fd < 0)
        return nullptr;
    SerialPort *port = static_cast<SerialPort *>(std::calloc(1, sizeof(SerialPort)));
    if (port == nullptr) {
        close(fd);
        return nullptr;
    }
    port->fd = fd;
    return port;
}

bool portPurge(SerialPort *port)
{
    return tcflush(port->fd, TCIOFLUSH) == 0;
}

bool portReadSettings(SerialPort *port)
{
    return readSettings(port->fd, &port->settings);
}

bool portWriteSettings(SerialPort *port, uint32_t baudRate, uint8_t byteSize, uint8_t parity,
                       uint16_t xoffLim)
{
    port->settings.BaudRate = baudRate;
    port->settings.ByteSize = byteSize;
    port->settings.Parity = parity;
    port->settings.XoffLim = xoffLim;
    return writeSettings(port->fd, &port->settings);
}

bool portClose(SerialPort *port)
{
    // Linux releases the descriptor even when close reports EINTR.
    bool closed = close(port->fd) == 0 || errno == EINTR;
    std::free(port);
    return closed;
}

void releasePort(SerialPort *port)
{
    close(port->fd);
    std::free(port);
}

bool writePort(SerialPort *port, const void *bytes, size_t count)
{
    const char *next = static_cast<const char *>(bytes);
    const int64_t stallNs = static_cast<int64_t>(kStallTimeMs) * 1000000;
    int64_t deadline = nowNs() + stallNs;
    while (count > 0) {
        ssize_t written = write(port->fd, next, count);
        if (written > 0) {
            next += written;
            count -= static_cast<size_t>(written);
            deadline = nowNs() + stallNs;
        } else if (written < 0 && errno == EAGAIN) {
            // The port is non-blocking (so that reads never wait on VMIN);
            // a synchronous write waits here until the line takes more, but
            // not for a line that has stopped taking bytes at all.
            int64_t left = deadline - nowNs();
            if (left <= 0)
                return false;
            struct pollfd waiter = {port->fd, POLLOUT, 0};
            if (poll(&waiter, 1, static_cast<int>((left + 999999) / 1000000)) < 0 && errno != EINTR)
                return false;
        } else if (!(written < 0 && errno == EINTR)) {
            return false;
        }
    }
    return true;
}

ssize_t readPort(SerialPort *port, void *bytes, size_t count)
{
    char *into = static_cast<char *>(bytes);
    size_t got = 0;
    const int64_t quietNs = static_cast<int64_t>(kQuietTimeMs) * 1000000;
    int64_t deadline = nowNs() + quietNs;
    while (got < count) {
        int64_t left = deadline - nowNs();
        if (left <= 0)
            break;
        struct pollfd waiter = {port->fd, POLLIN, 0};
        int ready = poll(&waiter, 1, static_cast<int>((left + 999999) / 1000000));
        if (ready < 0 && errno != EINTR)
            return -1;
        if (ready <= 0)
            continue;
        ssize_t arrived = read(port->fd, into + got, count - got);
        if (arrived > 0) {
            got += static_cast<size_t>(arrived);
            deadline = nowNs() + quietNs;
        } else if (arrived == 0 || errno == EIO) {
            // The peer has gone away: the line stays quiet for good.
            return got > 0 ? static_cast<ssize_t>(got) : -1;
        } else if (errno == EAGAIN) {
            if (waiter.revents & (POLLERR | POLLHUP))
                break;
        } else if (errno != EINTR) {
            return -1;
        }
    }
    return static_cast<ssize_t>(got);
}
