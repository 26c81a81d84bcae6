#pragma once
// SerialDevice on a POSIX terminal device (a UART, a USB adapter or a
// pseudo-terminal), in raw mode: no line editing, no echo, no translation,
// as a serial port is on the probe's side.

#include <termios.h>

#include <atomic>

#include "serial_device.h"

// The line's part of a terminal's settings (speed, size, parity, stop bits,
// hardware flow control); the rest of `tio` is kept. EINVAL for what the tty
// layer cannot do: a rate it does not name, 1.5 stop bits with more than five
// data bits, DTR handshaking.
int LineToTermios(const LineSettings& line, termios& tio);
LineSettings LineFromTermios(const termios& tio);

class TermiosDevice final : public SerialDevice {
public:
    // Nullptr with `error` set when `path` cannot be opened, is not a
    // terminal, or is already held exclusively.
    static std::unique_ptr<SerialDevice> Open(const std::string& path, int& error);
    ~TermiosDevice() override;

    int GetLine(LineSettings& line) override;
    int SetLine(const LineSettings& line) override;
    int GetTimeouts(ReadTimeouts& timeouts) override;
    int SetTimeouts(const ReadTimeouts& timeouts) override;
    int SetQueueSizes(uint32_t input, uint32_t output) override;
    ReadResult Read(void* buffer, size_t length) override;
    void CancelRead() override;
    WriteResult Write(const void* data, size_t length, uint64_t timeoutMs) override;
    int Purge(bool input, bool output) override;
    int SetDtr(bool on) override;
    int SetRts(bool on) override;
    int SetBreak(bool on) override;
    int GetModemStatus(uint32_t& bits) override;
    int ClearError() override;

private:
    TermiosDevice(int fd, int cancelRead, int cancelWrite);
    int ModemLine(int bit, bool on);

    const int fd_;
    // A self-pipe: CancelRead writes a byte, Read polls it beside the line.
    const int cancelRead_;
    const int cancelWrite_;
    // Set by the owner, read by the reader thread at each read.
    std::atomic<uint32_t> interval_{0};
    std::atomic<uint32_t> multiplier_{0};
    std::atomic<uint32_t> constant_{0};
};
