#include "main_thread_call.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

struct PendingCall {
    std::function<void()> call;
    // Set for a Synchronize call: the caller waits for `done`.
    bool waited = false;
    bool done = false;
};

class MainThreadCalls : public QObject {
public:
    explicit MainThreadCalls(QObject* parent)
        : QObject(parent), wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
        notifier_ = new QSocketNotifier(wake_, QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, [this] { RunQueued(); });
    }
    ~MainThreadCalls() override;

    void Synchronize(const std::function<void()>& call) {
        PendingCall pending{call, true, false};
        std::unique_lock<std::mutex> lock(mutex_);
        if (closing_) return;
        queue_.push_back(&pending);
        Wake();
        doneChanged_.wait(lock, [&] { return pending.done; });
    }

    void Post(std::function<void()> call) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closing_) return;
        queue_.push_back(new PendingCall{std::move(call), false, false});
        Wake();
    }

    void Wake() const {
        const uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
    }

private:
    void RunQueued() {
        uint64_t count = 0;
        (void)!::read(wake_, &count, sizeof count);
        for (;;) {
            PendingCall* pending = nullptr;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (queue_.empty()) return;
                pending = queue_.front();
                queue_.pop_front();
            }
            // A throwing handler must not leave its caller waiting forever.
            try {
                pending->call();
            } catch (...) {
                Finish(pending);
                throw;
            }
            Finish(pending);
        }
    }

    void Finish(PendingCall* pending) {
        if (!pending->waited) {
            delete pending;
            return;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        pending->done = true;
        doneChanged_.notify_all();
    }

    const int wake_;
    QSocketNotifier* notifier_ = nullptr;
    std::mutex mutex_;
    std::condition_variable doneChanged_;
    std::deque<PendingCall*> queue_;
    bool closing_ = false;
};

std::mutex instanceMutex;
MainThreadCalls* instance = nullptr;  // owned by the QCoreApplication
std::thread::id mainThread;           // set with `instance`

// The queue of the running application, or nullptr when there is none.
MainThreadCalls* Instance() {
    std::lock_guard<std::mutex> lock(instanceMutex);
    return instance;
}

// Without calls installed there is no event loop to hand over to: the
// caller runs the call itself.
bool InMainThread() {
    std::lock_guard<std::mutex> lock(instanceMutex);
    return instance == nullptr || std::this_thread::get_id() == mainThread;
}

MainThreadCalls::~MainThreadCalls() {
    {
        std::lock_guard<std::mutex> lock(instanceMutex);
        instance = nullptr;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Posted calls are dropped. (Ports are closed before the application
    // ends, so no reader waits in Synchronize here.)
    for (PendingCall* pending : queue_)
        if (!pending->waited) delete pending;
    queue_.clear();
    closing_ = true;
    ::close(wake_);
}

}  // namespace

void InstallMainThreadCalls() {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return;
    std::lock_guard<std::mutex> lock(instanceMutex);
    if (instance != nullptr) return;
    instance = new MainThreadCalls(app);
    mainThread = std::this_thread::get_id();
}

void Synchronize(const std::function<void()>& call) {
    if (InMainThread()) {
        call();
        return;
    }
    if (MainThreadCalls* calls = Instance()) calls->Synchronize(call);
}

void PostToMainThread(std::function<void()> call) {
    if (MainThreadCalls* calls = Instance()) calls->Post(std::move(call));
}

void WakeMainThread() {
    if (MainThreadCalls* calls = Instance()) calls->Wake();
}
