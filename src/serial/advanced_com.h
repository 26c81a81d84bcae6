#pragma once
// TAdvancedCom: the serial port component with DTR/RTS line control, a
// break signal and modem-status change events. Its reader (TAdvComport)
// never throws: a failed read is reported and reading goes on.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "com_thread.h"

// (Sender, ctsOn, dsrOn, ringOn, rlsdOn), in the main thread.
using TStatusEvent =
    std::function<void(QObject* Sender, bool ctsOn, bool dsrOn, bool ringOn, bool rlsdOn)>;
// (wordParam, error): a read that failed at its start; posted to the main
// thread with word parameter 66, the reader does not wait for it.
using TReadErrorEvent = std::function<void(int WordParam, int Error)>;

inline constexpr int kReadErrorWordParam = 66;

class TAdvComport : public TComport {
    Q_OBJECT
public:
    // `errorPause`: how long a failed read waits before the next one, so a
    // line that fails at once (a hung-up device) is not read in a busy loop.
    // Read errors are posted to the main thread and dropped there when
    // `owner` has gone.
    TAdvComport(SerialDevice& port, uint32_t packetSize, TPacketEvent onPacketReceived,
                TStatusEvent onStatusChanged, TReadErrorEvent onReadError,
                std::weak_ptr<const bool> owner, std::chrono::milliseconds errorPause);

    void Terminate() override;

protected:
    void Execute() override;
    void ReadLoop() override;
    void DeliverStatus();

private:
    void ReadModemStatus();
    void PauseAfterError();

    TStatusEvent onStatusChanged_;
    TReadErrorEvent onReadError_;
    std::weak_ptr<const bool> owner_;
    const std::chrono::milliseconds errorPause_;
    std::mutex pauseMutex_;
    std::condition_variable pauseWake_;
    bool ctsOn_ = false, dsrOn_ = false, ringOn_ = false, rlsdOn_ = false;
    bool ctsWas_ = false, dsrWas_ = false, ringWas_ = false, rlsdWas_ = false;
};

class TAdvancedCom : public TComThread {
public:
    TAdvancedCom();
    ~TAdvancedCom() override;

    TDtrControl DtrControl() const { return DtrControl_; }
    TRtsControl RtsControl() const { return RtsControl_; }
    TStatusEvent OnStatusChanged;
    // Not one of the designer's events: how read errors reach the main
    // window (none: they are dropped).
    TReadErrorEvent OnReadError;

    virtual void SetDtrControl(TDtrControl value);
    virtual void SetRtsControl(TRtsControl value);
    virtual void SetDtr(bool on);
    virtual void SetRts(bool on);
    virtual void SetBreak(bool on);
    // kModem* bits of the modem input lines.
    virtual uint32_t GetStatus();

    // The last states set.
    bool Dtr() const { return dtr_; }
    bool Rts() const { return rts_; }
    bool Break() const { return break_; }

protected:
    void SetupState() override;
    void SetupThread() override;

private:
    TDtrControl DtrControl_ = TDtrControl::dtrEnable;
    TRtsControl RtsControl_ = TRtsControl::rtsToggle;
    bool dtr_ = false;
    bool rts_ = false;
    bool break_ = false;
    // Read errors still queued when the component goes are dropped.
    std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};
