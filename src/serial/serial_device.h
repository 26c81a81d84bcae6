#pragma once
// The narrow seam between the serial components and a serial line. The
// components hold their port only through this interface, so a test can run
// them against a real pseudo-terminal, and can stand in for the one thing a
// pseudo-terminal lacks: modem input lines.
//
// Every call returns 0 or an errno value. Read and Write may run on two
// threads at once (the reader thread and the caller's); the line, timeout,
// purge and modem-line calls come from the owning thread only.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

enum class TParity : uint8_t { none, odd, even, mark, space };
enum class TStopBits : uint8_t { s1, s1_5, s2 };
enum class TDtrControl : uint8_t { dtrDisable, dtrEnable, dtrHandshake };
enum class TRtsControl : uint8_t { rtsDisable, rtsEnable, rtsHandshake, rtsToggle };

// The modem input lines, as the status bits of the line.
inline constexpr uint32_t kModemCtsOn = 0x10;
inline constexpr uint32_t kModemDsrOn = 0x20;
inline constexpr uint32_t kModemRingOn = 0x40;
inline constexpr uint32_t kModemRlsdOn = 0x80;

struct LineSettings {
    uint32_t Baud = 9600;
    uint32_t DataBits = 8;
    TParity Parity = TParity::none;
    TStopBits StopBits = TStopBits::s1;
    TDtrControl DtrControl = TDtrControl::dtrEnable;
    TRtsControl RtsControl = TRtsControl::rtsEnable;
};

// When a read returns (all in milliseconds, 0 = not used): after Interval
// of silence following a received byte, or after TotalConstant +
// TotalMultiplier x requested length from its start, whichever comes first.
// With all three 0 a read waits until the requested length has arrived.
struct ReadTimeouts {
    uint32_t Interval = 0;
    uint32_t TotalMultiplier = 0;
    uint32_t TotalConstant = 0;
};

struct ReadResult {
    int error = 0;        // 0, or the errno that ended the read
    bool waited = false;  // the error came while waiting for data (not at the start)
    size_t count = 0;     // bytes stored, also when an error or a timeout ended the read
};

enum class WriteStatus : uint8_t { Done, TimedOut, Failed };

struct WriteResult {
    WriteStatus status = WriteStatus::Done;
    int error = 0;         // with Failed
    size_t written = 0;    // bytes handed to the line before the end
};

class SerialDevice {
public:
    virtual ~SerialDevice() = default;

    virtual int GetLine(LineSettings& line) = 0;
    virtual int SetLine(const LineSettings& line) = 0;
    virtual int GetTimeouts(ReadTimeouts& timeouts) = 0;
    virtual int SetTimeouts(const ReadTimeouts& timeouts) = 0;
    virtual int SetQueueSizes(uint32_t input, uint32_t output) = 0;

    // Blocks until `length` bytes arrived, a read timeout ran out, an error
    // came, or CancelRead was called (then it returns what it has, error 0).
    virtual ReadResult Read(void* buffer, size_t length) = 0;
    // Makes the read in progress return at once; a cancel that comes while
    // no read runs ends the next one at once, so it is never lost.
    virtual void CancelRead() = 0;
    // Blocks until every byte is handed to the line or `timeoutMs` ran out.
    virtual WriteResult Write(const void* data, size_t length, uint64_t timeoutMs) = 0;

    // Discards what waits in the input and/or output queue; an input purge
    // also ends a read in progress.
    virtual int Purge(bool input, bool output) = 0;
    virtual int SetDtr(bool on) = 0;
    virtual int SetRts(bool on) = 0;
    virtual int SetBreak(bool on) = 0;
    // kModem* bits of the lines that are on.
    virtual int GetModemStatus(uint32_t& bits) = 0;
    // Forgets a line error (framing, parity, overrun) so reading goes on.
    virtual int ClearError() = 0;
};

// Opens the serial device at `path` for reading and writing, exclusively;
// nullptr with `error` set when it cannot be opened.
using SerialDeviceOpener =
    std::function<std::unique_ptr<SerialDevice>(const std::string& path, int& error)>;
