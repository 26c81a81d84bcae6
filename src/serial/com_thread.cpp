/*
 * Opens and configures a serial port, reads it on a separate thread and writes from the caller's
 * thread. ComInit ends any earlier session, opens the device through InitPort and starts a reader,
 * which stores each packet and waits while the main thread handles it. Settings are fields used at
 * opening, so their setters throw while a reader exists. ComClose must stop the reader before the
 * device goes, because the reader holds a reference to it.
 */
#include "com_thread.h"

#include <QCoreApplication>
#include <cstring>

#include "main_thread_call.h"
#include "termios_device.h"

namespace {

const char kOneAndHalfStopBits[] =
    "1.5 Stop Bits with 6,7, or 8 Data Bits is an invalid combination";

}  // namespace

// Multiplying before dividing avoids early rounding: 10 bytes at 9600 baud give 10 * 28,800,000 /
// 9600 = 30,000 ms.
uint64_t WriteTimeoutMs(uint64_t length, uint32_t baud) {
    if (baud == 0) baud = 1;  // an open port never has 0; keep the division defined
    return length * 28'800'000u / baud;
}

// ---------------------------------------------------------------------------
// TComport

TComport::TComport(SerialDevice& port, uint32_t packetSize, TPacketEvent onPacketReceived)
    : port_(port),
      readBuffer_(static_cast<size_t>(packetSize) + 1),
      readLength_(packetSize),
      onPacketReceived_(std::move(onPacketReceived)) {}

// Destroying a joinable std::thread would end the program. A derived reader's fields are already
// gone here, so its thread must have ended before the delete, as ComClose ensures.
TComport::~TComport() {
    WaitFor();
}

// Call this only on a fully constructed object: Run calls the virtual Execute, which may use
// fields of a derived class.
void TComport::Start() {
    thread_ = std::thread([this] { Run(); });
}

void TComport::WaitFor() {
    if (thread_.joinable()) thread_.join();
}

void TComport::Run() {
    // An exception ends the thread, as the class library's threads do: it
    // is kept for the owner instead of ending the program.
    try {
        Execute();
    } catch (const std::exception& e) {
        fatalException_ = e.what();
    }
    // The flag must clear before the wake-up. Otherwise ComClose could wake, still see Running
    // true and sleep again with no further event due.
    running_.store(false);
    finished_.store(true);
    // Wakes ComClose, which waits in the event loop for running_ to clear.
    WakeMainThread();
}

void TComport::Execute() {
    running_.store(true);
    while (!Terminated()) ReadLoop();
}

void TComport::ReadLoop() {
    while (!Terminated()) {
        const ReadResult read = port_.Read(readBuffer_.data(), readLength_);
        if (read.error != 0) {
            // This leaves both loops for Run, which keeps the text. ReaderThread stays set, so the
            // port counts as initialized until ComClose.
            throw EComError((read.waited ? "Read Error (C): " : "Read Error (D): ") +
                            std::to_string(read.error));
        }
        if (read.count == 0) continue;
        StorePacket(readBuffer_.data(), read.count);
        if (!Terminated()) Synchronize([this] { DeliverPacket(); });
    }
}

void TComport::StorePacket(const char* buffer, size_t length) {
    // Copying by length keeps zero bytes. The reader waits during delivery, so the handler's text
    // is not overwritten while it runs.
    PacketText_.assign(buffer, length);
}

void TComport::DeliverPacket() {
    if (onPacketReceived_ && !Terminated()) onPacketReceived_(this, PacketText_);
}

// ---------------------------------------------------------------------------
// TComThread

TComThread::TComThread() : opener_(&TermiosDevice::Open) {
    // Create the QCoreApplication first: with no call queue installed, Synchronize runs the
    // handlers directly on the reader's thread.
    InstallMainThreadCalls();
}

TComThread::~TComThread() {
    ComClose();
}

void TComThread::CheckClosed(const char* message) const {
    if (Initialized()) throw EComError(message);
}

void TComThread::SetBufSize(uint32_t value) {
    CheckClosed("Buffer can only be resized before ComInit()!");
    BufSize_ = value;
}

void TComThread::SetBaud(uint32_t value) {
    CheckClosed("Baud rate can only be set before ComInit()!");
    Baud_ = value;
}

void TComThread::SetDataBits(uint32_t value) {
    // This test and the one in SetStopBits look at each other's current value, so order matters.
    // From 8 data bits and 1 stop bit, set 5 data bits before 1.5 stop bits; going back, set the
    // stop bits first.
    if (value > 5 && StopBits_ == TStopBits::s1_5) throw EComError(kOneAndHalfStopBits);
    CheckClosed("Data bits can only be set before ComInit()!");
    DataBits_ = value;
}

void TComThread::SetParity(TParity value) {
    CheckClosed("Parity can only be set before ComInit()!");
    Parity_ = value;
}

void TComThread::SetStopBits(TStopBits value) {
    if (value == TStopBits::s1_5 && DataBits_ > 5) throw EComError(kOneAndHalfStopBits);
    CheckClosed("Stop bits can only be set before ComInit()!");
    StopBits_ = value;
}

void TComThread::SetPort(uint32_t value) {
    CheckClosed("Port can only be set before ComInit()!");
    Port_ = value;
}

void TComThread::SetPacketSize(uint32_t value) {
    CheckClosed("Packet Size can only be set before ComInit()!");
    PacketSize_ = value;
}

void TComThread::SetTimeout(uint32_t value) {
    CheckClosed("Timeout can only be set before ComInit()!");
    Timeout_ = value;
}

void TComThread::MapPort(uint32_t port, const std::string& devicePath) {
    if (devicePath.empty())
        portPaths_.erase(port);
    else
        portPaths_[port] = devicePath;
}

std::string TComThread::DevicePath() const {
    const auto mapped = portPaths_.find(Port_);
    if (mapped != portPaths_.end()) return mapped->second;
    // Port 1 gives /dev/ttyS0. The signed cast makes port 0 give -1 instead of wrapping to
    // 4294967295.
    return "/dev/ttyS" + std::to_string(static_cast<int64_t>(Port_) - 1);
}

void TComThread::SetDeviceOpener(SerialDeviceOpener opener) {
    opener_ = opener ? std::move(opener) : SerialDeviceOpener(&TermiosDevice::Open);
}

bool TComThread::ComInit() {
    ComClose();
    InitPort();
    if (!PortOk_) return true;
    SetupThread();
    return ReaderThread == nullptr;
}

void TComThread::InitPort() {
    const std::string name = DevicePath();
    try {
        int error = 0;
        PortHandle = opener_(name, error);
        if (!PortHandle) throw EComSetupError("Comport failed to open " + name);
        SetupState();
        ReadTimeouts timeouts;
        if (PortHandle->GetTimeouts(timeouts) != 0) throw EComSetupError("GetCommTimeouts Failed.");
        // The default timeout of 100 gives a step of 11; the added 1 keeps the step above zero for
        // timeouts below 10.
        const uint32_t step = Timeout_ / 10 + 1;
        timeouts.Interval = step;
        timeouts.TotalMultiplier = step;
        timeouts.TotalConstant = Timeout_;
        if (PortHandle->SetTimeouts(timeouts) != 0) throw EComSetupError("SetCommTimeouts Failed.");
        if (PortHandle->SetQueueSizes(BufSize_, BufSize_) != 0)
            throw EComSetupError("SetupComm Failed - try reducing buffer size.");
        PortOk_ = true;
    } catch (const EComSetupError& e) {
        // Only setup failures end here, with the device released and the reason kept. Other
        // exceptions reach ComInit's caller.
        PortHandle.reset();
        LastErrorText_ = e.what();
        PortOk_ = false;
    }
}

void TComThread::SetupState() {
    LineSettings line;
    if (PortHandle->GetLine(line) != 0) throw EComSetupError("GetCommState Failed.");
    line.Baud = Baud_;
    line.DataBits = DataBits_;
    line.Parity = Parity_;
    line.StopBits = StopBits_;
    if (PortHandle->SetLine(line) != 0) throw EComSetupError("SetCommState Failed.");
}

void TComThread::SetupThread() {
    PortOk_ = false;
    if (!PortHandle) return;
    ReaderThread = new TComport(*PortHandle, PacketSize_, OnPacketReceived);
    ReaderThread->Start();
    PortOk_ = true;
}

void TComThread::ComClose() {
    if (ReaderThread == nullptr) return;
    // Terminate comes before CancelRead so that a reader whose read returns finds the flag set and
    // does not start another read.
    ReaderThread->Terminate();
    PortHandle->CancelRead();
    // The reader may be waiting in Synchronize for this thread.
    // A reader that has not yet set Running sees Terminated before it could
    // ask for anything; one that has posts an event when it clears it.
    while (ReaderThread->Running()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // Joining without the event loop above could deadlock, with this thread waiting for the reader
    // and the reader waiting in Synchronize for this thread.
    ReaderThread->WaitFor();
    delete ReaderThread;
    ReaderThread = nullptr;
    PortHandle.reset();
}

void TComThread::Write(const std::string& text) {
    Write(text.data(), static_cast<int64_t>(text.size()));
}

void TComThread::Write(const void* buffer, int64_t length) {
    // Nothing to send is no attempt to send, on an open port or a closed one.
    if (length < 1) return;
    if (!Initialized()) {
        PortOk_ = false;
        LastErrorText_ = "Com not initialized.";
        return;
    }
    const uint64_t timeout = WriteTimeoutMs(static_cast<uint64_t>(length), Baud_);
    const WriteResult result =
        PortHandle->Write(buffer, static_cast<size_t>(length), timeout);
    if (result.status == WriteStatus::Done) return;
    // The purge precedes both throws, so it follows a timeout and an error alike. The port stays
    // open, and the caller may write again.
    PortHandle->Purge(false, true);
    if (result.status == WriteStatus::TimedOut) throw EComError("Send Timeout");
    throw EComError("Send Error: " + std::to_string(result.error) + " - " +
                    std::strerror(result.error));
}

void TComThread::Purge() {
    if (PortHandle) PortHandle->Purge(true, true);
}
