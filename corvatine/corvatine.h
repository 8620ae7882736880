/*
 * corvatine.h - the pieces of the serial transfer gateway that its three
 * source files share: the two ends, the serial port set-up and line I/O, and
 * the hand-off of the ends' messages to the calling thread.
 *
 * Threads: the ends run on threads of their own; everything declared here may
 * be called from them, except mexFunction's own helpers in gateway.cpp. The
 * ends never call into the host (no mexPrintf, no mx* function): their
 * messages go through postMessage, and the calling thread prints them.
 */
#ifndef CORVATINE_CORVATINE_H
#define CORVATINE_CORVATINE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sys/types.h>

/* An open serial port: the platform's handle and line settings
 * (serial_posix.cpp, serial_win32.cpp). */
struct SerialPort;

/* Which end of the transfer a port serves: it selects the set-up messages and
 * the end's XoffLim value. */
enum PortEnd { kSendingEnd, kReceivingEnd };

/* A read ends once the line has stayed quiet this long (no byte for this many
 * milliseconds). A 4800 bit/s line brings a byte every 2 ms, so it never trips
 * between bytes; a finished transfer ends half a second after its last byte. */
constexpr int kQuietTimeMs = 500;

/* How long the receiving end waits for the length word while the sending end
 * of the same call is still at work. The sending end reads all of test.txt
 * before it writes the word, and a file of hundreds of MB on a slow disk takes
 * tens of seconds to read, far beyond the quiet time. Once the sending end has
 * stopped (after its last write, or after giving up before the word), the wait
 * ends within a quiet time. The reads after the word keep the quiet time. */
constexpr int kLengthWaitMs = 60000;

/* A write fails once the line has taken no byte for this long: a peer that
 * has stopped reading, or flow control that never lets the line go. A
 * 4800 bit/s line takes a byte every 2 ms, and the driver wakes a waiting
 * writer a few hundred bytes before its buffer is empty, well within this. */
constexpr int kStallTimeMs = 5000;

/* How long the sending end waits for the receiving end's set-up before it
 * writes anyway. The receiving end reports its set-up as soon as it has
 * finished or failed, so this is only a bound. */
constexpr int kSetUpWaitMs = 5000;

/* ---- The two ends (ends.cpp) ------------------------------------------------
 * Each takes its port name (zero-terminated, read only to open the port) and
 * returns 1 after a complete run, 0 after a failure that it has reported. */
uint32_t senderThread(const char *portName);
uint32_t receiverThread(const char *portName);

/* The sending end's path buffer (255 bytes, zero-filled, managed memory). The
 * gateway obtains it on the calling thread before the ends start, since a
 * worker thread must not call into the host; the host releases it. */
extern char *pathBuffer;

/* ---- Serial ports (serialport.cpp) ------------------------------------------
 * openSerialPort opens the named port for exclusive use, purges both queues,
 * reads the line settings and sets 4800 bit/s, 8 data bits, no parity and the
 * end's XoffLim, keeping every other setting as read. Each step posts its
 * success or failure message. Returns the port, or nullptr after a failure,
 * with the port closed again without a message. */
SerialPort *openSerialPort(const char *portName, PortEnd end);

/* Closes the port and posts the end's close message. True on success. */
bool closeSerialPort(PortEnd end, SerialPort *port);

/* ---- The line, one implementation per platform -------------------------------
 * serial_posix.cpp: POSIX termios with the effects of the Windows calls;
 * serial_win32.cpp: the Windows calls themselves. Any thread; one port is used
 * by one thread at a time. */

/* Opens the named port (a Windows port name) for exclusive use; nullptr when
 * the name names no port or the port cannot be opened. */
SerialPort *portOpen(const char *portName);

/* Discards what waits in both of the port's queues. */
bool portPurge(SerialPort *port);

/* Reads the port's line settings into the port's own record. */
bool portReadSettings(SerialPort *port);

/* Sets four members of the record read by portReadSettings and writes the
 * whole record back: the rest of the line's settings stay as read. */
bool portWriteSettings(SerialPort *port, uint32_t baudRate, uint8_t byteSize, uint8_t parity,
                       uint16_t xoffLim);

/* Closes the port and frees its record; false when the close fails (the
 * record is freed all the same). */
bool portClose(SerialPort *port);

/* Closes the port without a message (the paths that end a run early). */
void releasePort(SerialPort *port);

/* Writes all count bytes, waiting as long as the line keeps taking bytes (a
 * synchronous write). False when the line fails, for instance when its peer
 * is gone, or when it has taken nothing for kStallTimeMs. */
bool writePort(SerialPort *port, const void *bytes, size_t count);

/* Reads up to count bytes. Returns once count bytes have come, once the line
 * has stayed quiet for kQuietTimeMs (the first byte included), or at once when
 * the peer has gone away, with the number of bytes read (0 when none came);
 * -1 when the read fails, or when the peer has gone away before any byte. */
ssize_t readPort(SerialPort *port, void *bytes, size_t count);

/* ---- Hand-off to the calling thread (gateway.cpp) ---------------------------
 * A message is queued for the calling thread, which prints the queued
 * messages in order with mexPrintf, the message's fixed text as the format
 * (so that the host gives it in its encoding) and its value as given. Each
 * takes a string literal: postMessage a fixed text without conversions,
 * postNumberMessage one with a single %d, postTextMessage one with a single
 * %s (text is copied). Any thread. */
void postMessage(const char *text);
void postNumberMessage(const char *format, int number);
void postTextMessage(const char *format, const char *text);

/* The receiving end reports that its port is set up (or that the set-up
 * failed); the sending end waits for that before its first write, at most
 * kSetUpWaitMs. awaitReceiverSetUp returns false when the receiving end will
 * not run at all (its thread could not be started). */
void reportReceiverSetUp();
bool awaitReceiverSetUp();

/* True while the sending end of this call runs (it has not returned yet). */
bool senderAtWork();

/* ---- Threads and files, one implementation per platform ----------------------
 * runtime_posix.cpp: POSIX threads; runtime_win32.cpp: CreateThread,
 * WaitForMultipleObjects and CloseHandle. */

/* What an end's thread runs: runEnd(start) (gateway.cpp). */
struct EndStart;
void runEnd(EndStart *start);

/* A started end's thread (the platform's thread handle). */
typedef uintptr_t EndThread;

/* Starts runEnd(start) on a thread of its own, the host's signals (where the
 * platform has them) kept with the calling thread; false when no thread could
 * be started. */
bool startEndThread(EndThread *thread, EndStart *start);

/* Waits until the count started threads have all ended, then releases them. */
void joinEndThreads(EndThread *threads, int count);

/* Opens path for reading without text translation when it is a regular file:
 * a folder, a pipe or a device has no length to send (and opening a pipe
 * would wait for a writer). nullptr otherwise. */
FILE *openSourceFile(const char *path);

#endif
