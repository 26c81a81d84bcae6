#pragma once
// TComThread: the serial port component. It opens a port, reads it on a
// thread of its own (TComport) and hands every chunk that one read returns
// (a packet) to the main thread; it writes in the caller's thread with a
// timeout scaled to the baud rate.
//
// Threads: every public member runs in the main thread (the thread of the
// QCoreApplication). The reader touches only its device, its buffer and its
// own fields; OnPacketReceived runs in the main thread through a blocking
// call into the event loop, so a handler needs no locking. Configuration
// errors throw EComError; opening errors and writes on a closed port do not.

#include <QObject>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "serial_device.h"

class EComError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A failed step of opening a port; caught inside ComInit, never leaves it.
class EComSetupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// (Sender, buffer): Sender is the reader thread, buffer the packet's bytes.
using TPacketEvent = std::function<void(QObject* Sender, const std::string& Buffer)>;

// The reading thread. A QObject so that it can be the Sender of its events;
// the thread itself is a std::thread, whose start and join the sanitizers
// see.
class TComport : public QObject {
    Q_OBJECT
public:
    TComport(SerialDevice& port, uint32_t packetSize, TPacketEvent onPacketReceived);
    ~TComport() override;

    void Start();
    // Waits for the thread to end (after Terminate, or after an error).
    void WaitFor();
    // True once the execute loop has ended (read it in the main thread).
    bool Finished() const { return finished_.load(); }

    // Asks the thread to end; it ends after the read in progress returns.
    virtual void Terminate() { terminated_.store(true); }
    bool Terminated() const { return terminated_.load(); }
    // True while the execute loop runs.
    bool Running() const { return running_.load(); }
    // The message of the error that ended the thread ("" when none); read it
    // after the thread has ended.
    const std::string& FatalException() const { return fatalException_; }
    // The last packet; written by the thread before it delivers it.
    const std::string& PacketText() const { return PacketText_; }

protected:
    virtual void Execute();
    virtual void ReadLoop();
    void StorePacket(const char* buffer, size_t length);
    void DeliverPacket();

    SerialDevice& port_;
    std::vector<char> readBuffer_;  // PacketSize + 1 bytes
    const uint32_t readLength_;
    std::atomic<bool> running_{false};

private:
    void Run();

    std::thread thread_;
    std::atomic<bool> finished_{false};
    std::atomic<bool> terminated_{false};
    TPacketEvent onPacketReceived_;
    std::string PacketText_;
    std::string fatalException_;
};

class TComThread {
public:
    TComThread();
    virtual ~TComThread();
    TComThread(const TComThread&) = delete;
    TComThread& operator=(const TComThread&) = delete;

    uint32_t BufSize() const { return BufSize_; }
    uint32_t Baud() const { return Baud_; }
    uint32_t DataBits() const { return DataBits_; }
    TParity Parity() const { return Parity_; }
    TStopBits StopBits() const { return StopBits_; }
    uint32_t Port() const { return Port_; }
    uint32_t PacketSize() const { return PacketSize_; }
    uint32_t Timeout() const { return Timeout_; }
    TPacketEvent OnPacketReceived;

    virtual void SetBufSize(uint32_t value);
    virtual void SetBaud(uint32_t value);
    virtual void SetDataBits(uint32_t value);
    virtual void SetParity(TParity value);
    virtual void SetStopBits(TStopBits value);
    virtual void SetPort(uint32_t value);
    virtual void SetPacketSize(uint32_t value);
    virtual void SetTimeout(uint32_t value);

    bool PortOk() const { return PortOk_; }
    const std::string& LastErrorText() const { return LastErrorText_; }
    // True while the reader thread exists (the port is open).
    bool Initialized() const { return ReaderThread != nullptr; }

    // Port N is the device MapPort gave it, else /dev/ttyS(N-1).
    void MapPort(uint32_t port, const std::string& devicePath);
    std::string DevicePath() const;
    // How devices are opened (default: TermiosDevice::Open).
    void SetDeviceOpener(SerialDeviceOpener opener);

    // True when the port could not be set up or read: the reason is in
    // LastErrorText; false when it is open and being read.
    bool ComInit();
    // Ends the reader (running the event loop meanwhile, since the reader
    // may be waiting for the main thread) and closes the port.
    void ComClose();
    // Blocks until the bytes are handed to the line. Throws "Send Timeout"
    // or "Send Error: ..."; on a closed port only clears PortOk.
    void Write(const std::string& text);
    void Write(const void* buffer, int64_t length);
    void Purge();

protected:
    void CheckClosed(const char* message) const;
    void InitPort();
    virtual void SetupState();
    virtual void SetupThread();

    SerialDevice* Device() const { return PortHandle.get(); }

    bool PortOk_ = false;
    std::string LastErrorText_;
    TComport* ReaderThread = nullptr;
    std::unique_ptr<SerialDevice> PortHandle;

private:
    uint32_t BufSize_ = 128;
    uint32_t Baud_ = 19200;
    uint32_t DataBits_ = 8;
    TParity Parity_ = TParity::none;
    TStopBits StopBits_ = TStopBits::s1;
    uint32_t Port_ = 1;
    uint32_t PacketSize_ = 80;
    uint32_t Timeout_ = 100;
    std::map<uint32_t, std::string> portPaths_;
    SerialDeviceOpener opener_;
};

// The write timeout for `length` bytes: 1500 ms per byte at 19200 baud,
// computed wide enough for any length.
uint64_t WriteTimeoutMs(uint64_t length, uint32_t baud);
