/*
 * Turns a tty descriptor into blocking calls with deadlines. Open puts the terminal into raw,
 * non-blocking mode and pairs it with a pipe; from then on Read and Write do their own waiting
 * with poll and recompute the wait on each pass. The pipe joins threads: CancelRead, also used by
 * Purge, leaves a byte there that ends a Read. Line settings pass through two conversion functions
 * between LineSettings and termios, while DTR and RTS levels go through ModemLine. Read takes its
 * timeouts from atomics once, at its start, so a change applies from the next read.
 */
#include "termios_device.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>

namespace {

using Clock = std::chrono::steady_clock;

// The speed_t constants are codes that need not equal the rate, so a lookup in both directions is
// needed rather than a cast.
struct BaudCode {
    uint32_t baud;
    speed_t code;
};

// The rates the tty layer names; others would need the kernel's custom-rate
// interface, which few adapters honour, so they are refused.
constexpr BaudCode kBaudCodes[] = {
    {50, B50},         {75, B75},         {110, B110},         {134, B134},
    {150, B150},       {200, B200},       {300, B300},         {600, B600},
    {1200, B1200},     {1800, B1800},     {2400, B2400},       {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},     {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800},   {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

// Matches exactly, without rounding to a near rate: 9600 gives B9600, 9601 gives false and leaves
// `code` untouched.
bool SpeedCode(uint32_t baud, speed_t& code) {
    const auto* it = std::find_if(std::begin(kBaudCodes), std::end(kBaudCodes),
                                  [baud](const BaudCode& b) { return b.baud == baud; });
    if (it == std::end(kBaudCodes)) return false;
    code = it->code;
    return true;
}

// Gives 0 for a code outside the table. LineFromTermios passes that 0 on as Baud, and
// LineToTermios would refuse it with EINVAL.
uint32_t SpeedBaud(speed_t code) {
    for (const BaudCode& b : kBaudCodes)
        if (b.code == code) return b.baud;
    return 0;
}

// A line without modem control (a pseudo-terminal) answers these.
bool NoModemLines(int error) {
    return error == ENOTTY || error == EINVAL;
}

// Rounds up, so that 1.2 ms left becomes 2 and poll does not wake early and spin on a wait of 0. A
// passed deadline gives 0, and the cap of 60000 keeps the result within an int.
int PollMs(Clock::time_point until) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

}  // namespace

// Each step runs only if the ones before it succeeded, and `error` carries the outcome to the
// single exit below. On success the returned device owns all three descriptors.
std::unique_ptr<SerialDevice> TermiosDevice::Open(const std::string& path, int& error) {
    error = 0;
    // O_NONBLOCK keeps the open from waiting for a carrier and makes a full output queue answer
    // EAGAIN, on which Write relies. O_NOCTTY keeps the line from becoming the process's
    // controlling terminal.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    termios tio{};
    int pipeFds[2] = {-1, -1};
    if (!::isatty(fd)) {
        error = ENOTTY;
    } else if (::ioctl(fd, TIOCEXCL) != 0 || ::tcgetattr(fd, &tio) != 0) {
        error = errno;
    } else {
        // Raw bytes both ways, receiver on, modem lines not hung up on close.
        ::cfmakeraw(&tio);
        tio.c_cflag |= CREAD | CLOCAL;
        tio.c_cflag &= ~HUPCL;
        // With both at 0 the tty's own read returns at once with what has arrived, so the poll in
        // TermiosDevice::Read does all the waiting.
        tio.c_cc[VMIN] = 0;
        tio.c_cc[VTIME] = 0;
        // Both pipe ends are non-blocking: Read can drain the pipe until it is empty, and
        // CancelRead cannot block on a full one.
        if (::tcsetattr(fd, TCSANOW, &tio) != 0 || ::pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC) != 0)
            error = errno;
    }
    // The pipe is the last thing acquired, so on any failure only `fd` is open and has to be
    // closed.
    if (error != 0) {
        ::close(fd);
        return nullptr;
    }
    // The constructor is private, which rules out std::make_unique.
    return std::unique_ptr<SerialDevice>(new TermiosDevice(fd, pipeFds[0], pipeFds[1]));
}

TermiosDevice::TermiosDevice(int fd, int cancelRead, int cancelWrite)
    : fd_(fd), cancelRead_(cancelRead), cancelWrite_(cancelWrite) {}

// No Read or Write may still be running in another thread: the closed descriptor numbers can be
// handed out again at once.
TermiosDevice::~TermiosDevice() {
    ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
    ::close(cancelRead_);
    ::close(cancelWrite_);
}

// Everything is validated before `tio` is touched, so EINVAL leaves it unchanged. rtsToggle only
// clears CRTSCTS here; SetLine does the rest of it.
int LineToTermios(const LineSettings& line, termios& tio) {
    speed_t speed = 0;
    if (!SpeedCode(line.Baud, speed)) return EINVAL;
    if (line.DataBits < 5 || line.DataBits > 8) return EINVAL;
    // The UART sends one and a half stop bits only for five data bits; the
    // tty layer has no other way to ask for them.
    if (line.StopBits == TStopBits::s1_5 && line.DataBits != 5) return EINVAL;
    // Linux has no DTR/DSR flow control.
    if (line.DtrControl == TDtrControl::dtrHandshake) return EINVAL;

    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    // The size is a field of several bits, so the old value is masked out first. The range check
    // above keeps the index within 0 to 3: 7 data bits pick kSizes[2], CS7.
    tio.c_cflag = (tio.c_cflag & ~CSIZE) | kSizes[line.DataBits - 5];
    tio.c_cflag &= ~(PARENB | PARODD | CMSPAR);
    switch (line.Parity) {
        case TParity::none:
            break;
        case TParity::odd:
            tio.c_cflag |= PARENB | PARODD;
            break;
        case TParity::even:
            tio.c_cflag |= PARENB;
            break;
        // CMSPAR makes the parity bit constant, and PARODD then selects its value: set for mark,
        // clear for space.
        case TParity::mark:
            tio.c_cflag |= PARENB | CMSPAR | PARODD;
            break;
        case TParity::space:
            tio.c_cflag |= PARENB | CMSPAR;
            break;
    }
    // One flag serves both longer settings. Five data bits with s2 therefore read back from
    // LineFromTermios as s1_5.
    if (line.StopBits == TStopBits::s1)
        tio.c_cflag &= ~CSTOPB;
    else
        tio.c_cflag |= CSTOPB;
    if (line.RtsControl == TRtsControl::rtsHandshake)
        tio.c_cflag |= CRTSCTS;
    else
        tio.c_cflag &= ~CRTSCTS;
    return 0;
}

// DTR and the RTS level are not part of termios, so they keep the enabled defaults of
// LineSettings; GetLine corrects them from the modem lines.
LineSettings LineFromTermios(const termios& tio) {
    LineSettings line;
    line.Baud = SpeedBaud(::cfgetospeed(&tio));
    switch (tio.c_cflag & CSIZE) {
        case CS5:
            line.DataBits = 5;
            break;
        case CS6:
            line.DataBits = 6;
            break;
        case CS7:
            line.DataBits = 7;
            break;
        default:
            line.DataBits = 8;
            break;
    }
    if ((tio.c_cflag & PARENB) == 0)
        line.Parity = TParity::none;
    else if ((tio.c_cflag & CMSPAR) != 0)
        line.Parity = (tio.c_cflag & PARODD) != 0 ? TParity::mark : TParity::space;
    else
        line.Parity = (tio.c_cflag & PARODD) != 0 ? TParity::odd : TParity::even;
    if ((tio.c_cflag & CSTOPB) == 0)
        line.StopBits = TStopBits::s1;
    else
        line.StopBits = line.DataBits == 5 ? TStopBits::s1_5 : TStopBits::s2;
    if ((tio.c_cflag & CRTSCTS) != 0) line.RtsControl = TRtsControl::rtsHandshake;
    return line;
}

int TermiosDevice::GetLine(LineSettings& line) {
    termios tio{};
    if (::tcgetattr(fd_, &tio) != 0) return errno;
    line = LineFromTermios(tio);
    int lines = 0;
    // Where the modem lines cannot be read, as on a pseudo-terminal, the enabled defaults stay.
    const bool modem = ::ioctl(fd_, TIOCMGET, &lines) == 0;
    if (modem && (lines & TIOCM_DTR) == 0) line.DtrControl = TDtrControl::dtrDisable;
    if (modem && (lines & TIOCM_RTS) == 0 && line.RtsControl != TRtsControl::rtsHandshake)
        line.RtsControl = TRtsControl::rtsDisable;
    return 0;
}

// Starts from the current termios so that the raw-mode flags set in Open survive. A modem-line
// error at the end leaves the new speed and format in force.
int TermiosDevice::SetLine(const LineSettings& line) {
    termios tio{};
    if (::tcgetattr(fd_, &tio) != 0) return errno;
    if (const int error = LineToTermios(line, tio); error != 0) return error;
    if (::tcsetattr(fd_, TCSANOW, &tio) != 0) return errno;

    // Toggling RTS around each transmission is the kernel's RS-485 mode; a
    // line that has none keeps RTS raised, which the far end also accepts.
    serial_rs485 rs485{};
    if (::ioctl(fd_, TIOCGRS485, &rs485) == 0) {
        if (line.RtsControl == TRtsControl::rtsToggle)
            rs485.flags |= SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
        else
            rs485.flags &= ~static_cast<uint32_t>(SER_RS485_ENABLED);
        ::ioctl(fd_, TIOCSRS485, &rs485);
    }
    // dtrHandshake was already refused, so anything but dtrEnable means low. Under rtsHandshake
    // the driver moves RTS itself and it is left alone; rtsToggle raises it like rtsEnable.
    int error = ModemLine(TIOCM_DTR, line.DtrControl == TDtrControl::dtrEnable);
    if (error == 0 && line.RtsControl != TRtsControl::rtsHandshake)
        error = ModemLine(TIOCM_RTS, line.RtsControl != TRtsControl::rtsDisable);
    return error;
}

// Sets or clears just the given line and leaves the others as they are. A terminal without modem
// lines counts as success, so callers need no special case.
int TermiosDevice::ModemLine(int bit, bool on) {
    if (::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit) == 0) return 0;
    return NoModemLines(errno) ? 0 : errno;
}

int TermiosDevice::GetTimeouts(ReadTimeouts& timeouts) {
    timeouts.Interval = interval_.load();
    timeouts.TotalMultiplier = multiplier_.load();
    timeouts.TotalConstant = constant_.load();
    return 0;
}

int TermiosDevice::SetTimeouts(const ReadTimeouts& timeouts) {
    interval_.store(timeouts.Interval);
    multiplier_.store(timeouts.TotalMultiplier);
    constant_.store(timeouts.TotalConstant);
    return 0;
}

int TermiosDevice::SetQueueSizes(uint32_t input, uint32_t output) {
    // The tty layer's queues are the kernel's own (4 KiB and more); they
    // take no size, so any request is met.
    (void)input;
    (void)output;
    return 0;
}

ReadResult TermiosDevice::Read(void* buffer, size_t length) {
    ReadResult result;
    auto* bytes = static_cast<unsigned char*>(buffer);
    const uint32_t interval = interval_.load();
    // Computed in 64 bits, since the product can exceed 32. A constant of 100 and a multiplier of
    // 2 for 50 bytes give 200 ms.
    const uint64_t total =
        static_cast<uint64_t>(constant_.load()) + uint64_t{multiplier_.load()} * length;
    const bool totalLimit = total != 0;
    const Clock::time_point start = Clock::now();
    const Clock::time_point totalEnd = start + std::chrono::milliseconds(total);

    while (result.count < length) {
        // Wait for the next byte: at most until the total limit, and after
        // a received byte at most the interval.
        int waitMs = -1;
        if (totalLimit) waitMs = PollMs(totalEnd);
        // The endless wait of -1 must be handled apart, because std::min(-1, 20) would keep it
        // endless. With 150 ms left and an interval of 20, the wait is 150 before the first byte
        // and 20 after it.
        if (result.count > 0 && interval != 0)
            waitMs = waitMs < 0 ? static_cast<int>(interval)
                                : std::min(waitMs, static_cast<int>(interval));
        pollfd fds[2] = {{fd_, POLLIN, 0}, {cancelRead_, POLLIN, 0}};
        const int ready = ::poll(fds, 2, waitMs);
        if (ready < 0) {
            if (errno == EINTR) continue;
            result.error = errno;
            result.waited = true;
            return result;
        }
        // Looked at before the line, so a cancel wins over data arriving at the same moment; those
        // bytes stay queued for the next read. Draining the pipe folds several cancels into one.
        if ((fds[1].revents & POLLIN) != 0) {
            char drain[16];
            while (::read(cancelRead_, drain, sizeof drain) > 0) {
            }
            return result;
        }
        if (ready == 0) {
            // Either limit ran out; the total one also ends an empty read.
            if (result.count > 0 || !totalLimit || Clock::now() >= totalEnd) return result;
            // Only an empty read under a total limit gets here: of 90 s allowed, PollMs caps the
            // first poll at 60 s and the next one waits the remaining 30.
            continue;
        }
        const ssize_t n = ::read(fd_, bytes + result.count, length - result.count);
        if (n > 0) {
            result.count += static_cast<size_t>(n);
        } else if (n == 0) {
            // End of file on a terminal: the other side hung up.
            result.error = EIO;
            result.waited = true;
            return result;
        } else if (errno != EAGAIN && errno != EINTR) {
            // EAGAIN and EINTR do not come here; they fall through to the loop and poll again.
            result.error = errno;
            result.waited = true;
            return result;
        }
    }
    return result;
}

void TermiosDevice::CancelRead() {
    const char wake = 1;
    // A full pipe already holds a wake-up.
    (void)!::write(cancelWrite_, &wake, 1);
}

// Tries to write before it waits, so even a timeout of 0 hands over what fits. Done means that the
// tty queue took the bytes, not that they have left the line.
WriteResult TermiosDevice::Write(const void* data, size_t length, uint64_t timeoutMs) {
    WriteResult result;
    const auto* bytes = static_cast<const unsigned char*>(data);
    // Far beyond any real write; keeps the time point in range.
    timeoutMs = std::min<uint64_t>(timeoutMs, uint64_t{1} << 40);
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (result.written < length) {
        const ssize_t n = ::write(fd_, bytes + result.written, length - result.written);
        if (n > 0) {
            result.written += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) {
            result.status = WriteStatus::Failed;
            result.error = errno;
            return result;
        }
        // The output queue is full: wait for room, up to the deadline.
        for (;;) {
            const int waitMs = PollMs(end);
            pollfd out{fd_, POLLOUT, 0};
            const int ready = ::poll(&out, 1, waitMs);
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) {
                result.status = WriteStatus::Failed;
                result.error = errno;
                return result;
            }
            // Poll also returns above 0 for a hang-up or an error; the write that follows then
            // reports it.
            if (ready > 0) break;
            // A poll that ran out may only have hit the 60 s cap of PollMs, so the clock decides.
            if (Clock::now() >= end) {
                result.status = WriteStatus::TimedOut;
                return result;
            }
        }
    }
    return result;
}

// Flushes first and cancels after, so the ended read is not followed by old input. With no read
// running, the cancel stays in the pipe and ends the next one.
int TermiosDevice::Purge(bool input, bool output) {
    if (!input && !output) return 0;
    const int which = input && output ? TCIOFLUSH : (input ? TCIFLUSH : TCOFLUSH);
    const int error = ::tcflush(fd_, which) == 0 ? 0 : errno;
    if (input) CancelRead();
    return error;
}

int TermiosDevice::SetDtr(bool on) {
    return ModemLine(TIOCM_DTR, on);
}

int TermiosDevice::SetRts(bool on) {
    return ModemLine(TIOCM_RTS, on);
}

int TermiosDevice::SetBreak(bool on) {
    if (::ioctl(fd_, on ? TIOCSBRK : TIOCCBRK) == 0) return 0;
    return NoModemLines(errno) ? 0 : errno;
}

// `bits` is cleared first, so a line without modem inputs reports success with every input off.
int TermiosDevice::GetModemStatus(uint32_t& bits) {
    bits = 0;
    int lines = 0;
    if (::ioctl(fd_, TIOCMGET, &lines) != 0) return NoModemLines(errno) ? 0 : errno;
    if ((lines & TIOCM_CTS) != 0) bits |= kModemCtsOn;
    if ((lines & TIOCM_DSR) != 0) bits |= kModemDsrOn;
    if ((lines & TIOCM_RNG) != 0) bits |= kModemRingOn;
    if ((lines & TIOCM_CAR) != 0) bits |= kModemRlsdOn;
    return 0;
}

int TermiosDevice::ClearError() {
    // The tty layer reports no sticky line error that blocks reading; a
    // framing or parity error arrives as data (or is dropped), so there is
    // nothing to reset.
    return 0;
}
