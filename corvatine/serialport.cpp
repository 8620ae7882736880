/*
 * serialport.cpp - taking a serial port into use and out of use for either end
 * of a transfer: the steps of the Windows serial calls (an exclusive open, a
 * purge of both queues, the settings read into the end's own record, four of
 * them changed and written back), each with its message, over the platform's
 * line (serial_posix.cpp, serial_win32.cpp).
 */
#include "corvatine.h"

SerialPort *openSerialPort(const char *portName, PortEnd end)
{
    const bool sending = end == kSendingEnd;
    SerialPort *port = portOpen(portName);
    if (port == nullptr) {
        postMessage(sending ? "ERROR! 发送端串口创建失败.\n" : "ERROR! 接收端串口创建失败.\n");
        return nullptr;
    }
    postMessage(sending ? "OK! 发送端串口创建成功.\n" : "OK! 接收端串口创建成功.\n");

    if (!portPurge(port)) {
        postMessage(sending ? "ERROR! 发送端清空缓存失败.\n" : "ERROR! 接收端串口清空缓存失败.\n");
        releasePort(port);
        return nullptr;
    }
    postMessage(sending ? "OK! 发送端清空缓存成功.\n" : "OK! 接收端串口清空缓存成功.\n");

    if (!portReadSettings(port)) {
        postMessage(sending ? "ERROR! 发送端串口参数获取失败.\n"
                            : "ERROR! 接收端串口参数获取失败.\n");
        releasePort(port);
        return nullptr;
    }
    postMessage(sending ? "OK! 发送端串口参数获取成功.\n" : "OK! 接收端串口参数获取成功.\n");

    if (!portWriteSettings(port, 4800, 8, 0, sending ? 16 : 1024)) {
        postMessage(sending ? "ERROR! 发送端串口参数设置失败.\n"
                            : "ERROR! 接收端串口参数设置失败.\n");
        releasePort(port);
        return nullptr;
    }
    postMessage(sending ? "OK! 发送端串口参数设置成功.\n" : "OK! 接收端串口参数设置成功.\n");
    return port;
}

bool closeSerialPort(PortEnd end, SerialPort *port)
{
    const bool sending = end == kSendingEnd;
    bool closed = portClose(port);
    if (closed)
        postMessage(sending ? "发送端串口关闭成功.\n" : "OK! 接收端串口关闭成功.\n");
    else
        postMessage(sending ? "发送端串口关闭失败.\n" : "ERROR! 接收端串口关闭失败.\n");
    return closed;
}
