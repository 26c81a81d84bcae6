/*
 * Adds modem line watching, DTR/RTS/break control and error-tolerant reading to the serial port
 * component. The reader thread reads, delivers and then samples the modem lines; packets and line
 * changes block it until the main thread has handled them, while read errors are posted without
 * waiting. The component's SetupState and SetupThread run inside the inherited ComInit. Line
 * control modes must be set before that, and the lines can be switched only after it.
 */
#include "advanced_com.h"

#include "main_thread_call.h"

TAdvComport::TAdvComport(SerialDevice& port, uint32_t packetSize, TPacketEvent onPacketReceived,
                         TStatusEvent onStatusChanged, TReadErrorEvent onReadError,
                         std::weak_ptr<const bool> owner, std::chrono::milliseconds errorPause)
    : TComport(port, packetSize, std::move(onPacketReceived)),
      onStatusChanged_(std::move(onStatusChanged)),
      onReadError_(std::move(onReadError)),
      owner_(std::move(owner)),
      errorPause_(errorPause) {}

void TAdvComport::Terminate() {
    {
        // The flag changes under the mutex that PauseAfterError waits with. Without it the
        // notification could fall between that wait's test and its sleep, and closing would last
        // the rest of the pause.
        std::lock_guard<std::mutex> lock(pauseMutex_);
        TComport::Terminate();
    }
    pauseWake_.notify_all();
}

// Since a failed query reads as all off, lines that were on are then reported as a change.
void TAdvComport::ReadModemStatus() {
    uint32_t bits = 0;
    // A line whose status cannot be read counts as all off.
    if (port_.GetModemStatus(bits) != 0) bits = 0;
    ctsOn_ = (bits & kModemCtsOn) != 0;
    dsrOn_ = (bits & kModemDsrOn) != 0;
    ringOn_ = (bits & kModemRingOn) != 0;
    rlsdOn_ = (bits & kModemRlsdOn) != 0;
}

void TAdvComport::Execute() {
    running_.store(true);
    ReadModemStatus();
    // The first sample is the baseline for ReadLoop. The starting state is delivered only when at
    // least one line is on.
    ctsWas_ = ctsOn_;
    dsrWas_ = dsrOn_;
    ringWas_ = ringOn_;
    rlsdWas_ = rlsdOn_;
    if ((ctsOn_ || dsrOn_ || ringOn_ || rlsdOn_) && !Terminated())
        Synchronize([this] { DeliverStatus(); });
    while (!Terminated()) ReadLoop();
}

void TAdvComport::ReadLoop() {
    while (!Terminated()) {
        const ReadResult read = port_.Read(readBuffer_.data(), readLength_);
        if (read.error == 0) {
            if (read.count > 0) {
                StorePacket(readBuffer_.data(), read.count);
                if (!Terminated()) Synchronize([this] { DeliverPacket(); });
            }
        } else {
            // Bytes that came before the error are still the probe's.
            if (read.count > 0) {
                StorePacket(readBuffer_.data(), read.count);
                if (!Terminated()) Synchronize([this] { DeliverPacket(); });
            }
            if (read.waited) {
                port_.ClearError();
            } else if (onReadError_) {
                // The posted call may run after this reader is deleted, so it captures copies and
                // not this. Testing the owner in the main thread keeps the component from going
                // between test and call.
                PostToMainThread([handler = onReadError_, owner = owner_, error = read.error] {
                    if (!owner.expired()) handler(kReadErrorWordParam, error);
                });
            }
            PauseAfterError();
        }
        ReadModemStatus();
        if (ctsOn_ != ctsWas_ || dsrOn_ != dsrWas_ || ringOn_ != ringWas_ || rlsdOn_ != rlsdWas_) {
            ctsWas_ = ctsOn_;
            dsrWas_ = dsrOn_;
            ringWas_ = ringOn_;
            rlsdWas_ = rlsdOn_;
            if (!Terminated()) Synchronize([this] { DeliverStatus(); });
        }
    }
}

void TAdvComport::PauseAfterError() {
    std::unique_lock<std::mutex> lock(pauseMutex_);
    pauseWake_.wait_for(lock, errorPause_, [this] { return Terminated(); });
}

void TAdvComport::DeliverStatus() {
    // The reader is blocked in Synchronize meanwhile, so the flags hold still. Terminated is
    // tested again because ComClose may have set it while the call was queued.
    if (onStatusChanged_ && !Terminated()) onStatusChanged_(this, ctsOn_, dsrOn_, ringOn_, rlsdOn_);
}

// ---------------------------------------------------------------------------
// TAdvancedCom

TAdvancedCom::TAdvancedCom() = default;

TAdvancedCom::~TAdvancedCom() {
    // The reader calls into this class's handlers; it ends before they go.
    ComClose();
}

void TAdvancedCom::SetDtrControl(TDtrControl value) {
    CheckClosed("Dtr control can only be set before ComInit()!");
    DtrControl_ = value;
}

void TAdvancedCom::SetRtsControl(TRtsControl value) {
    CheckClosed("Rts control can only be set before ComInit()!");
    RtsControl_ = value;
}

// A refused call throws before dtr_ changes, so Dtr() keeps its earlier value.
void TAdvancedCom::SetDtr(bool on) {
    if (!Initialized()) throw EComError("Initialize port before setting DTR");
    if (DtrControl_ == TDtrControl::dtrHandshake)
        throw EComError("Can't set DTR when DtrControl is dtrHandshake");
    dtr_ = on;
    Device()->SetDtr(on);
}

void TAdvancedCom::SetRts(bool on) {
    if (!Initialized()) throw EComError("Initialize port before setting RTS");
    if (RtsControl_ == TRtsControl::rtsHandshake)
        throw EComError("Can't set RTS when RtsControl is rtsHandshake");
    rts_ = on;
    Device()->SetRts(on);
}

void TAdvancedCom::SetBreak(bool on) {
    if (!Initialized()) throw EComError("Initialize port before setting BREAK");
    break_ = on;
    Device()->SetBreak(on);
}

uint32_t TAdvancedCom::GetStatus() {
    if (!Initialized()) throw EComError("Initialize port before setting BREAK");
    uint32_t bits = 0;
    if (Device()->GetModemStatus(bits) != 0) bits = 0;
    return bits;
}

// Replaces the base version without calling it, so a setting added there is needed here too.
// Reading the line first preserves the fields that are not assigned.
void TAdvancedCom::SetupState() {
    LineSettings line;
    if (Device()->GetLine(line) != 0) throw EComSetupError("GetCommState Failed.");
    line.Baud = Baud();
    line.DataBits = DataBits();
    line.Parity = Parity();
    line.StopBits = StopBits();
    line.DtrControl = DtrControl_;
    line.RtsControl = RtsControl_;
    if (Device()->SetLine(line) != 0) throw EComSetupError("SetCommState Failed.");
}

void TAdvancedCom::SetupThread() {
    PortOk_ = false;
    if (!PortHandle) return;
    // A failed read waits as long as an empty read would.
    const uint64_t step = Timeout() / 10 + 1;
    // With timeout 100 and packet size 80, step is 11 and the pause 100 + 11 * 80 = 980 ms. The
    // 64-bit step keeps the product from wrapping.
    const auto totalRead = std::chrono::milliseconds(Timeout() + step * PacketSize());
    // The reader gets copies of the handlers, so one assigned while the port is open counts from
    // the next ComInit.
    ReaderThread = new TAdvComport(*PortHandle, PacketSize(), OnPacketReceived, OnStatusChanged,
                                   OnReadError, alive_, totalRead);
    ReaderThread->Start();
    PortOk_ = true;
}
