// The kernel's core services in user space: interrupt level, spin locks,
// dispatcher objects and waits, timers, the clock, pool, memory descriptor
// lists, strings and formatting, the debugger, the registry and files.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include "internal.h"
#include "sim.h"

namespace corvo_sim {

namespace {

// Everything lives in heap objects that are never destroyed, so that the
// timer thread and late completions never meet a destroyed global at exit.
struct KernelState {
    // Guards signal states, timer insertion flags, the timer set and the waiting set. Code here
    // takes clockLock, apcLock or violationLock while it holds this one, so a thread that holds
    // one of those must not ask for this lock.
    std::mutex dispatcherLock;
    // One condition serves the waiting threads of the whole simulation, whatever object they wait
    // on. Hence it is signalled with notify_all, and each woken thread tests its own objects
    // again.
    std::condition_variable dispatcherCondition;

    std::mutex clockLock;
    // Kernel time is baseKernel plus the wall time since baseWall multiplied by scale. The three
    // values change together under clockLock; changing one alone would make kernel time jump.
    std::chrono::steady_clock::time_point baseWall = std::chrono::steady_clock::now();
    LONGLONG baseKernel = 0;
    double scale = 1.0;

    // Ordered by address and not by due time, so the timer thread has to look through the whole
    // set for the earliest one.
    std::set<PKTIMER> timers;  // inserted timers; under dispatcherLock
    std::condition_variable timerCondition;
    // Set under dispatcherLock by the first KeSetTimer, so that two threads setting timers at once
    // start one timer thread between them.
    bool timerThreadStarted = false;

    std::mutex poolLock;
    // Live blocks, from start address to the size that was asked for. The order by address lets
    // PoolBytesFrom find the block around an inner pointer.
    std::map<uintptr_t, size_t> pool;
    // Calls left until the injected failure: 1 fails the next counted call, 0 means no failure is
    // pending.
    std::atomic<int> poolFailCountdown{0};
    std::atomic<int> mapFailCountdown{0};
    // Raised by IoAllocateMdl and lowered by IoFreeMdl, so a value above zero when a test ends
    // points to a list still allocated.
    std::atomic<long> liveMdls{0};

    std::mutex violationLock;
    std::vector<std::string> violations;

    std::mutex debuggerLock;
    std::vector<std::string> debugger;

    std::mutex registryLock;
    // Key path to value name to number. Both names are stored in lower case by the setters and
    // looked up in lower case, which makes the lookup ignore case.
    std::map<std::u16string, std::map<std::u16string, uint32_t>> registry;

    std::mutex fileLock;
    std::filesystem::path systemRoot;

    std::mutex unloadLock;
    std::condition_variable unloadCondition;
    // A counter rather than a flag, so that a waiter can compare it with the number it saw and
    // notice a further unload.
    unsigned long unloads = 0;

    // Freed pool and deleted objects stay poisoned here for a while, so that
    // a later use is seen by the verifier rather than by the heap.
    std::map<uintptr_t, size_t> freed;  // under poolLock
    // Oldest block first. It holds the same blocks as the freed map, so both have to be changed
    // together under poolLock.
    std::deque<std::pair<void *, size_t>> quarantine;

    std::multiset<const void *> waiting;  // objects threads wait on; under dispatcherLock

    std::mutex apcLock;
    // Completion calls queued for a thread, run by that thread itself in DeliverApcs in the order
    // they were queued.
    std::map<std::thread::id, std::deque<std::function<void()>>> apcs;

    std::mutex hookLock;
    std::function<void(LONGLONG)> settle;
    // Extra delay, in 100 ns units of kernel time, for a thread that really slept in a wait. Zero
    // turns it off.
    std::atomic<LONGLONG> wakeLag{0};

    std::atomic<ULONG> versionMajor{10};
    std::atomic<ULONG> versionMinor{0};
};

KernelState &K() {
    static KernelState *state = new KernelState;
    return *state;
}

// The interrupt level is a number kept for each thread. It blocks nothing by itself; the routines
// below compare it with the level they need and record a violation.
thread_local KIRQL currentIrql = PASSIVE_LEVEL;
thread_local int stallAfterSignalMs = 0;
// Nesting depth, not a flag: APCs stay held back until the outermost region is left.
thread_local int criticalRegion = 0;
// True while this thread runs its queued APCs, so that a wait made inside one of them does not
// start a nested delivery.
thread_local bool deliveringApcs = false;

const size_t QuarantineBlocks = 8192;
const UCHAR TimerObjectType = 8;  // TimerNotificationObject

// Wait-wake dispatch routines that block: for each wait-wake request whose
// power dispatch runs, the events waited on inside it and the events its own
// completion routines set. One event in both means the dispatch waits for
// the request to come back, which on a real machine holds the power
// manager's thread until the handheld wakes. Waits inside a critical region
// are lock waits (the trace file lock) and do not count.
struct WakeWatch {
    // Number of dispatch calls now running for the request. The watch is dropped when it returns
    // to zero.
    int Depth = 0;
    bool Reported = false;
    std::set<const void *> Waited;
    std::set<const void *> Signalled;
};
std::mutex wakeWatchLock;
std::map<PIRP, WakeWatch> wakeWatches;
// Requests whose wait-wake dispatch this thread is inside, innermost last. A wait is charged to
// all of them, because it holds up the outer dispatches as well.
thread_local std::vector<PIRP> wakeDispatches;
// Requests whose completion this thread is running, innermost last.
thread_local std::vector<PIRP> completions;

// Reports once for each watch, however many events match or however often the same one is seen
// again.
void ReportBlockedWakeDispatch(WakeWatch &watch) {
    if (!watch.Reported) {
        watch.Reported = true;
        Violation("power dispatch routine waits for its own wait-wake request (it must pend it)");
    }
}

// Handles the case where the completion has already set the event and the dispatch waits for it
// afterwards. NoteSignalInCompletion handles the other order, so the two together find the pair
// whichever side comes first.
void NoteWaitInWakeDispatch(ULONG count, PVOID objects[]) {
    if (wakeDispatches.empty() || criticalRegion > 0) {
        return;
    }
    std::lock_guard<std::mutex> lock(wakeWatchLock);
    for (PIRP irp : wakeDispatches) {
        WakeWatch &watch = wakeWatches[irp];
        for (ULONG i = 0; i < count; ++i) {
            watch.Waited.insert(objects[i]);
            if (watch.Signalled.count(objects[i]) != 0) {
                ReportBlockedWakeDispatch(watch);
            }
        }
    }
}

void NoteSignalInCompletion(const void *event) {
    if (completions.empty()) {
        return;
    }
    std::lock_guard<std::mutex> lock(wakeWatchLock);
    for (PIRP irp : completions) {
        // Uses find and not the index operator: a request without a running wait-wake dispatch has
        // no watch, and a signal for it must not create one that nobody would remove.
        auto it = wakeWatches.find(irp);
        if (it == wakeWatches.end()) {
            continue;
        }
        it->second.Signalled.insert(event);
        if (it->second.Waited.count(event) != 0) {
            ReportBlockedWakeDispatch(it->second);
        }
    }
}

// The one test for whether this thread may run APCs now: passive level, outside critical regions
// and not already delivering.
bool ApcsDeliverable() {
    return currentIrql == PASSIVE_LEVEL && criticalRegion == 0 && !deliveringApcs;
}

// WaitFor calls this with dispatcherLock held, so apcLock is taken second here. QueueCompletionApc
// lets go of apcLock before it takes dispatcherLock and so avoids the opposite order.
bool HasApcs() {
    KernelState &k = K();
    std::lock_guard<std::mutex> lock(k.apcLock);
    auto it = k.apcs.find(std::this_thread::get_id());
    return it != k.apcs.end() && !it->second.empty();
}

// Freeing pool that still holds an inserted timer or an object a thread
// waits on leaves the kernel with a dangling pointer: both are violations.
void CheckObjectsIn(void *block, size_t size) {
    KernelState &k = K();
    auto begin = (uintptr_t)block;
    auto end = begin + size;
    // The block must still be readable at this point, since the loop below writes to timer headers
    // inside it. ExFreePoolWithTag therefore calls this before Quarantine closes the pages.
    std::lock_guard<std::mutex> lock(k.dispatcherLock);
    for (auto it = k.timers.begin(); it != k.timers.end();) {
        auto at = (uintptr_t)*it;
        if (at >= begin && at < end) {
            Violation("pool freed with a timer still set in it");
            (*it)->Header.Inserted = FALSE;
            // The timer is taken out as well as reported; otherwise the timer thread would go on
            // reading its due time in freed memory. Erase returns the next position, which keeps
            // the loop valid.
            it = k.timers.erase(it);
        } else {
            ++it;
        }
    }
    for (const void *object : k.waiting) {
        auto at = (uintptr_t)object;
        if (at >= begin && at < end) {
            Violation("pool freed with an object a thread waits on");
            // One report for each freed block is enough here, while the loop above has to go on
            // and remove each timer it finds.
            break;
        }
    }
}


// Special pool, as a driver verifier keeps it for the driver's own tag: every
// block ends at the end of its own pages with a no-access page after it, and
// a freed block's pages become no-access while it sits in quarantine. Any
// later read or write of it, by the driver's own code and not only through a
// kernel routine, faults; the fault handler notes it and lets the access go
// on against the poison so that the test can report it.
const size_t PageSize = 4096;
const size_t ArenaPages = 262144;  // 1 GiB of address space
// The fault handler tells from these states whether a fault is a use after free (PageFreed) or an
// overrun (PageGuard). It does not handle faults on pages in the other two states.
enum PageState : uint8_t { PageUnused = 0, PageLive = 1, PageFreed = 2, PageGuard = 3 };

struct SpecialPool {
    uintptr_t base = 0;
    std::atomic<uint8_t> state[ArenaPages];
    size_t next = 0;                       // bump allocator, in pages; under poolLock
    // The page counts include the guard page. A run is reused for a block needing exactly the same
    // count; runs are neither split nor joined.
    std::multimap<size_t, size_t> runs;    // free runs: pages -> first page; under poolLock
    // Counters are atomics because the fault handler updates them. It may interrupt a thread that
    // holds violationLock or is inside the heap, where locking or allocating could hang.
    // Violations turns them into text later.
    std::atomic<long> staleTouches{0};
    std::atomic<uintptr_t> firstStale{0};
    std::atomic<long> overruns{0};
    struct sigaction previous {};
};

// Reserves the address space once, with no access and no memory committed. The object is not
// destroyed, since the fault handler may need it until the process ends.
SpecialPool *Special() {
    static SpecialPool *pool = [] {
        auto *p = new SpecialPool;
        for (auto &s : p->state) {
            s.store(PageUnused, std::memory_order_relaxed);
        }
        void *arena = mmap(nullptr, ArenaPages * PageSize, PROT_NONE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (arena == MAP_FAILED) {
            return p;  // base 0: no special pool, plain heap blocks
        }
        p->base = (uintptr_t)arena;
        return p;
    }();
    return pool;
}

// Handles faults on freed and guard pages by counting them and opening the page; other faults go
// to the handler that was there before. Returning from a handled fault makes the processor repeat
// the access, which now succeeds.
void SpecialPoolFault(int signal, siginfo_t *info, void *context) {
    SpecialPool *pool = Special();
    auto at = (uintptr_t)info->si_addr;
    if (pool->base != 0 && at >= pool->base && at < pool->base + ArenaPages * PageSize) {
        size_t page = (at - pool->base) / PageSize;
        uint8_t state = pool->state[page].load();
        if (state == PageFreed || state == PageGuard) {
            if (state == PageFreed) {
                uintptr_t none = 0;
                // The exchange succeeds while firstStale is still zero, so it keeps the first
                // address even when several threads fault at once.
                pool->firstStale.compare_exchange_strong(none, at);
                pool->staleTouches++;
            } else {
                pool->overruns++;
            }
            // The page stays open from here on, so further accesses to it are not counted until
            // the page is closed again. The counters thus count first touches of a page, not
            // single reads and writes.
            mprotect((void *)(pool->base + page * PageSize), PageSize, PROT_READ | PROT_WRITE);
            return;  // the access goes on, against the poison
        }
    }
    // The flag tells which member of the saved action is valid: the three-argument form with
    // SA_SIGINFO, the plain form without it.
    if (pool->previous.sa_flags & SA_SIGINFO) {
        if (pool->previous.sa_sigaction != nullptr) {
            pool->previous.sa_sigaction(signal, info, context);
            return;
        }
    } else if (pool->previous.sa_handler != SIG_DFL && pool->previous.sa_handler != SIG_IGN) {
        pool->previous.sa_handler(signal);
        return;
    }
    // No earlier handler can take the fault, so the default action is put back and the repeated
    // access ends the process in the normal way.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigaction(signal, &fallback, nullptr);  // the access faults again, for real
}

// Has to run before the first special block is handed out. The address of the saved action is
// worked out before sigaction runs, so the pool object already exists when the handler can first
// be called.
void InstallSpecialPoolHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_sigaction = SpecialPoolFault;
        // SA_NODEFER leaves the signal unblocked during the handler, so a fault raised inside a
        // chained handler is delivered again.
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        sigaction(SIGSEGV, &action, &Special()->previous);
    });
}

// Under poolLock: pages for a block of this size, its guard page after them.
void *SpecialAllocate(size_t bytes) {
    SpecialPool *pool = Special();
    if (pool->base == 0) {
        return nullptr;
    }
    // Rounds up to whole pages: 100 bytes need 1 page, 5000 bytes need 2. The guard page is added
    // separately as pages + 1.
    size_t pages = (bytes + PageSize - 1) / PageSize;
    if (pages == 0) {
        pages = 1;
    }
    size_t first = 0;
    auto run = pool->runs.find(pages + 1);
    if (run != pool->runs.end()) {
        first = run->second;
        pool->runs.erase(run);
    } else {
        // With the reserved range used up the result is null, and ExAllocatePoolWithTag falls back
        // to a heap block without a guard page.
        if (pool->next + pages + 1 > ArenaPages) {
            return nullptr;
        }
        first = pool->next;
        pool->next += pages + 1;
    }
    void *start = (void *)(pool->base + first * PageSize);
    if (mprotect(start, pages * PageSize, PROT_READ | PROT_WRITE) != 0) {
        return nullptr;
    }
    for (size_t i = 0; i < pages; ++i) {
        pool->state[first + i] = PageLive;
    }
    // Only the state is set here. The page is already without access, from the first mapping or
    // from SpecialRelease, which closes the guard again after an overrun opened it.
    pool->state[first + pages] = PageGuard;
    // The block ends at the end of its pages (16-byte aligned), so that a
    // read past its end meets the guard page.
    uintptr_t end = pool->base + (first + pages) * PageSize;
    // For 100 bytes in one page the offset is 4096 - 100 = 3996, rounded down to 3984. The block
    // then ends at 4084, and the 12 bytes up to the guard are the price of the alignment. The
    // start lies in the first page of the run, on which SpecialPages relies.
    return (void *)((end - (bytes == 0 ? 1 : bytes)) & ~(uintptr_t)15);
}

bool InSpecialPool(const void *p) {
    SpecialPool *pool = Special();
    auto at = (uintptr_t)p;
    return pool->base != 0 && at >= pool->base && at < pool->base + ArenaPages * PageSize;
}

// The pages of a special block: [first, first + pages) plus its guard.
void SpecialPages(const void *block, size_t size, size_t *first, size_t *pages) {
    SpecialPool *pool = Special();
    // Works back from address and size to the pages SpecialAllocate gave out. A 5000-byte block
    // starts at offset 3184 of its first page and its last byte is at 8183, in the second page, so
    // the count is 2.
    auto at = (uintptr_t)block;
    *first = (at - pool->base) / PageSize;
    size_t last = (at + (size == 0 ? 1 : size) - 1 - pool->base) / PageSize;
    *pages = last - *first + 1;
}

// Poisons and closes the pages of a freed block but leaves its guard page alone. The pages are not
// reused until SpecialRelease.
void SpecialQuarantine(void *block, size_t size) {
    SpecialPool *pool = Special();
    size_t first = 0;
    size_t pages = 0;
    SpecialPages(block, size, &first, &pages);
    void *start = (void *)(pool->base + first * PageSize);
    // Must come before the access is taken away, or this write would fault itself. It covers whole
    // pages, so the slack in front of the block is poisoned too.
    std::memset(start, 0xDD, pages * PageSize);
    // The state changes before the pages are closed, so that a thread faulting at once finds
    // PageFreed and not PageLive, which the handler would pass on as a real crash.
    for (size_t i = 0; i < pages; ++i) {
        pool->state[first + i] = PageFreed;
    }
    mprotect(start, pages * PageSize, PROT_NONE);
}

// Under poolLock: the pages go back for reuse.
void SpecialRelease(void *block, size_t size) {
    SpecialPool *pool = Special();
    size_t first = 0;
    size_t pages = 0;
    SpecialPages(block, size, &first, &pages);
    // Covers the guard page as well and closes pages the fault handler opened, so that a reused
    // run starts with no access anywhere.
    mprotect((void *)(pool->base + first * PageSize), (pages + 1) * PageSize, PROT_NONE);
    for (size_t i = 0; i <= pages; ++i) {
        pool->state[first + i] = PageUnused;
    }
    // Filed under pages + 1, the same key SpecialAllocate searches with.
    pool->runs.emplace(pages + 1, first);
}

const LONGLONG TickIncrement = 156250;  // 15.625 ms

bool Signalled(DISPATCHER_HEADER *header) { return header->SignalState > 0; }

// Synchronization events are consumed by the wait they satisfy.
void Satisfy(DISPATCHER_HEADER *header) {
    // Other types, such as notification events and timers, keep their signal and go on satisfying
    // later waits.
    if (header->Type == SynchronizationEvent) {
        header->SignalState = 0;
    }
}

// Expires one timer in each round and then searches again, so timers that are due together are
// signalled in order of due time. The lock is released only while it sleeps, and a timer can be
// set, cancelled or removed then; no timer pointer is kept across a sleep.
void TimerThread() {
    KernelState &k = K();
    std::unique_lock<std::mutex> lock(k.dispatcherLock);
    for (;;) {
        PKTIMER next = nullptr;
        for (PKTIMER timer : k.timers) {
            if (next == nullptr || timer->DueTime.QuadPart < next->DueTime.QuadPart) {
                next = timer;
            }
        }
        if (next == nullptr) {
            k.timerCondition.wait(lock);
            continue;
        }
        if (KernelNow() >= next->DueTime.QuadPart) {
            k.timers.erase(next);
            next->Header.Inserted = FALSE;
            // The timer stays signalled until KeSetTimer or KeInitializeTimer resets it. There is
            // no periodic restart.
            next->Header.SignalState = 1;
            k.dispatcherCondition.notify_all();
            continue;
        }
        // Sleeps until the earliest due time but wakes sooner when a timer is set or cancelled or
        // the time scale changes. The loop then chooses again instead of trusting the old choice.
        k.timerCondition.wait_until(lock, WallTimeFor(next->DueTime.QuadPart));
    }
}

// The common body of both wait routines. It checks the rules, delivers pending APCs, then tests
// the objects and sleeps in turn until they are satisfied or the deadline passes. Violations are
// recorded and the wait goes on, except for a freed object.
NTSTATUS WaitFor(ULONG count, PVOID objects[], WAIT_TYPE waitType, PLARGE_INTEGER timeout) {
    if (currentIrql >= DISPATCH_LEVEL && (timeout == nullptr || timeout->QuadPart != 0)) {
        Violation("wait at dispatch level");
    }
    for (ULONG i = 0; i < count; ++i) {
        // Returns as if the freed object had satisfied the wait. Its header holds poison, so
        // waiting on it could hang the test instead of showing the report.
        if (IsFreed(objects[i])) {
            Violation("wait on a freed object");
            return STATUS_WAIT_0 + (NTSTATUS)i;
        }
    }
    // A zero timeout only polls and cannot hold up the dispatch, so it is not counted.
    if (timeout == nullptr || timeout->QuadPart != 0) {
        NoteWaitInWakeDispatch(count, objects);
    }
    if (currentIrql == PASSIVE_LEVEL && criticalRegion == 0) {
        std::lock_guard<std::mutex> lock(K().dispatcherLock);
        for (ULONG i = 0; i < count; ++i) {
            auto *header = (DISPATCHER_HEADER *)objects[i];
            // Spare[0] is the mark KeInitializeEvent puts on a synchronization event that starts
            // signalled.
            if (header->Type == SynchronizationEvent && header->Spare[0] == 1) {
                // Suspended while it holds the lock, the thread would stop
                // every other that needs it.
                Violation("lock taken outside a critical region");
            }
        }
    }
    // Kernel APCs (request completion) reach a thread that waits at passive
    // level outside a critical region, before and while it waits.
    bool apcs = ApcsDeliverable();
    // Runs before dispatcherLock is taken, because the queued calls may set events and need that
    // lock themselves.
    if (apcs) {
        DeliverApcs();
    }
    KernelState &k = K();
    std::unique_lock<std::mutex> lock(k.dispatcherLock);
    bool hasDeadline = timeout != nullptr;
    LONGLONG deadline = 0;
    if (hasDeadline) {
        // Negative timeouts are relative and positive ones absolute: -10000 means 1 ms from now.
        // Zero gives a deadline already reached, so the objects are tested once and the wait
        // returns.
        deadline = timeout->QuadPart < 0 ? KernelNow() - timeout->QuadPart : timeout->QuadPart;
    }
    // Keeps the position of each entry so that this thread later removes its own entries, even
    // when other threads wait on the same object. Multiset positions stay valid while others
    // insert and erase.
    std::vector<std::multiset<const void *>::iterator> registered;
    for (ULONG i = 0; i < count; ++i) {
        registered.push_back(k.waiting.insert(objects[i]));
    }
    bool slept = false;
    NTSTATUS result = STATUS_TIMEOUT;
    for (;;) {
        bool satisfied = false;
        // The lowest signalled index wins, and only that object is consumed; other signalled
        // events keep their state for later waits.
        if (waitType == WaitAny) {
            for (ULONG i = 0; i < count && !satisfied; ++i) {
                auto *header = (DISPATCHER_HEADER *)objects[i];
                if (Signalled(header)) {
                    Satisfy(header);
                    result = STATUS_WAIT_0 + (NTSTATUS)i;
                    satisfied = true;
                }
            }
        } else {
            bool all = true;
            for (ULONG i = 0; i < count; ++i) {
                all = all && Signalled((DISPATCHER_HEADER *)objects[i]);
            }
            // Nothing is consumed until all objects are signalled in the same pass under the lock.
            // Taking them one by one could steal an event from another thread while this one still
            // waits.
            if (all) {
                for (ULONG i = 0; i < count; ++i) {
                    Satisfy((DISPATCHER_HEADER *)objects[i]);
                }
                result = STATUS_WAIT_0;
                satisfied = true;
            }
        }
        if (satisfied) {
            break;
        }
        // Checked after the objects, so a signal that is already there wins over an expired
        // deadline, and a zero timeout can still succeed.
        if (hasDeadline && KernelNow() >= deadline) {
            result = STATUS_TIMEOUT;
            break;
        }
        // The lock is dropped because the queued calls may signal objects. What was tested before
        // is then out of date, so the loop starts again.
        if (apcs && HasApcs()) {
            lock.unlock();
            DeliverApcs();
            lock.lock();
            continue;
        }
        slept = true;
        if (hasDeadline) {
            k.dispatcherCondition.wait_until(lock, WallTimeFor(deadline));
        } else {
            k.dispatcherCondition.wait(lock);
        }
    }
   
    for (auto it : registered) {
        k.waiting.erase(it);
    }
    // Released before the lag and the last delivery, since both can run code that needs
    // dispatcherLock.
    lock.unlock();
    LONGLONG lag = k.wakeLag.load();
    // Only a wait that really slept is delayed; one that was satisfied at once had no wake-up to
    // be slow about.
    if (slept && apcs && lag > 0) {
        // A woken thread that is slow to run: the bus finishes what falls due
        // meanwhile, and the completions it queued reach the thread first.
        LONGLONG until = KernelNow() + lag;
        {
            std::unique_lock<std::mutex> idle(k.unloadLock);
            // NoteDriverUnloaded signals the same condition, and wake-ups can come without cause,
            // so the time is checked again after each one.
            while (KernelNow() < until) {
                k.unloadCondition.wait_until(idle, WallTimeFor(until));
            }
        }
        std::function<void(LONGLONG)> settle;
        {
            // The hook is copied and called after the lock is released, so that it may replace
            // itself through SetSettleHook without blocking on hookLock.
            std::lock_guard<std::mutex> hook(k.hookLock);
            settle = k.settle;
        }
        if (settle) {
            settle(until);
        }
    }
    // Also runs after a timeout or a satisfied wait, so that completions queued meanwhile run
    // before the caller continues. They do not change the result already decided.
    if (apcs) {
        DeliverApcs();
    }
    return result;
}

// Windows printf semantics: l is 32-bit, ll and I64 64-bit, w and S wide.
std::string FormatText(const char *format, va_list args) {
    std::string out;
    for (const char *p = format; *p != 0; ++p) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        ++p;
        if (*p == '%') {
            out += '%';
            continue;
        }
        std::string directive = "%";
        // Flags are collected first, so a leading zero is taken as the padding flag and not as the
        // start of the width. "%08lX" gives the flag 0, then width 8.
        while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0') {
            directive += *p++;
        }
        int width = -1;
        int precision = -1;
        if (*p == '*') {
            // The arguments are consumed in the order of the format: width, then precision, then
            // the value. Reading them in another order would shift the arguments that follow.
            width = va_arg(args, int);
            ++p;
        } else {
            while (*p >= '0' && *p <= '9') {
                // Starts from -1, which means no width given: for "12" the value goes from -1 to 1
                // and then to 12.
                width = (width < 0 ? 0 : width * 10) + (*p++ - '0');
            }
        }
        if (*p == '.') {
            ++p;
            precision = 0;
            if (*p == '*') {
                precision = va_arg(args, int);
                ++p;
            } else {
                while (*p >= '0' && *p <= '9') {
                    precision = precision * 10 + (*p++ - '0');
                }
            }
        }
        bool wide = false;
        bool is64 = false;
        for (;;) {
            if (*p == 'l' && p[1] == 'l') {
                is64 = true;
                p += 2;
            } else if (*p == 'I' && p[1] == '6' && p[2] == '4') {
                is64 = true;
                p += 3;
            } else if (*p == 'l' || *p == 'h') {
                // Dropped rather than passed on, because long has 64 bits on a 64-bit Linux host
                // but 32 on Windows. Passing the l through would make the host read a wider
                // argument than the driver supplied.
                ++p;
            } else if (*p == 'w') {
                wide = true;
                ++p;
            } else {
                break;
            }
        }
        char conversion = *p;
        // The format ended inside a directive. Leaving here keeps the outer loop from stepping
        // past the terminator.
        if (conversion == 0) {
            break;
        }
        if (width >= 0) {
            directive += std::to_string(width);
        }
        // For strings the precision limits how many characters are read, which the string case
        // does itself; the text does not go through snprintf.
        if (precision >= 0 && conversion != 's' && conversion != 'S') {
            directive += "." + std::to_string(precision);
        }
        char piece[128];
        switch (conversion) {
        case 'd':
        case 'i':
            if (is64) {
                std::snprintf(piece, sizeof(piece), (directive + "lld").c_str(), (long long)va_arg(args, LONGLONG));
            } else {
                std::snprintf(piece, sizeof(piece), (directive + "d").c_str(), (int)va_arg(args, int));
            }
            out += piece;
            break;
        case 'u':
        case 'x':
        case 'X':
        case 'o':
            if (is64) {
                std::snprintf(piece, sizeof(piece), (directive + "ll" + conversion).c_str(),
                              (unsigned long long)va_arg(args, ULONGLONG));
            } else {
                std::snprintf(piece, sizeof(piece), (directive + conversion).c_str(),
                              (unsigned)va_arg(args, unsigned));
            }
            out += piece;
            break;
        case 'c':
            std::snprintf(piece, sizeof(piece), (directive + "c").c_str(), (int)va_arg(args, int));
            out += piece;
            break;
        case 'p':
            // Fixed at 16 upper-case digits, whatever flags, width or precision were given.
            std::snprintf(piece, sizeof(piece), "%016llX", (unsigned long long)(uintptr_t)va_arg(args, void *));
            out += piece;
            break;
        case 's':
        case 'S': {
            std::string text;
            if (wide || conversion == 'S') {
                // Covers S as well as ws. The precision counts 16-bit units before the conversion,
                // while the width further down is compared with the length in bytes after it.
                const WCHAR *s = va_arg(args, const WCHAR *);
                std::u16string w;
                if (s == nullptr) {
                    text = "(null)";
                } else {
                    // The precision is tested before the character is read, so "%.4s" may be used
                    // on a buffer of four characters without a terminator.
                    for (int i = 0; (precision < 0 || i < precision) && s[i] != 0; ++i) {
                        w += s[i];
                    }
                    text = Narrow(w);
                }
            } else {
                const char *s = va_arg(args, const char *);
                if (s == nullptr) {
                    text = "(null)";
                } else {
                    for (int i = 0; (precision < 0 || i < precision) && s[i] != 0; ++i) {
                        text += s[i];
                    }
                }
            }
            bool left = directive.find('-') != std::string::npos;
            if (width > (int)text.size()) {
                std::string pad((size_t)width - text.size(), ' ');
                text = left ? text + pad : pad + text;
            }
            out += text;
            break;
        }
        default:
            // An unknown conversion is printed as it was collected and takes no argument for its
            // value.
            out += directive;
            out += conversion;
            break;
        }
    }
    return out;
}

std::filesystem::path HostPathFor(const std::u16string &name) {
    static const std::u16string prefix = u"\\systemroot\\";
    std::u16string lower = Lower(name);
    KernelState &k = K();
    std::lock_guard<std::mutex> lock(k.fileLock);
    if (k.systemRoot.empty() || lower.rfind(prefix, 0) != 0) {
        return {};
    }
    std::filesystem::path path = k.systemRoot;
    // Cut from the original name, not the lower-case copy, because the host's file names may
    // depend on case. The prefix length fits both, since Lower does not change the length.
    std::u16string rest = name.substr(prefix.size());
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = rest.find(u'\\', start);
        if (end == std::u16string::npos) {
            end = rest.size();
        }
        // Skips empty parts, so a doubled or trailing backslash adds nothing to the path.
        if (end > start) {
            path /= Narrow(rest.substr(start, end - start));
        }
        start = end + 1;
    }
    return path;
}

}  // namespace

// ------------------------------------------------------------- internals

std::mutex &DispatcherLock() { return K().dispatcherLock; }
std::condition_variable &DispatcherCondition() { return K().dispatcherCondition; }

LONGLONG KernelNow() {
    KernelState &k = K();
    std::lock_guard<std::mutex> lock(k.clockLock);
    auto elapsed = std::chrono::steady_clock::now() - k.baseWall;
    // Counts in units of 100 ns. With a scale of 10, 1 ms of wall time is 10000 units and becomes
    // 100000, which is 10 ms of kernel time.
    double units = std::chrono::duration<double, std::ratio<1, 10000000>>(elapsed).count() * k.scale;
    return k.baseKernel + (LONGLONG)units;
}

// The inverse of KernelNow, used to turn a kernel deadline into a time a condition variable can
// sleep until. A later SetTimeScale makes the result out of date, so it should not be stored.
std::chrono::steady_clock::time_point WallTimeFor(LONGLONG kernelTime) {
    KernelState &k = K();
    std::lock_guard<std::mutex> lock(k.clockLock);
    double units = (double)(kernelTime - k.baseKernel) / k.scale;
    // Caps very distant deadlines at 10^8 seconds, about three years, before the conversion to the
    // clock's integer type could overflow.
    if (units > 1e15) {
        units = 1e15;
    }
    return k.baseWall + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double, std::ratio<1, 10000000>>(units));
}

double TimeScale() {
    std::lock_guard<std::mutex> lock(K().clockLock);
    return K().scale;
}

void SetTimeScale(double factor) {
    // Read before clockLock is taken, because KernelNow takes the same lock and it is not
    // recursive. Starting the new base at this value keeps kernel time continuous over the change
    // of speed.
    LONGLONG now = KernelNow();
    {
        KernelState &k = K();
        std::lock_guard<std::mutex> lock(k.clockLock);
        k.baseWall = std::chrono::steady_clock::now();
        k.baseKernel = now;
        // WallTimeFor divides by the scale, so zero and negative factors are replaced by 1.
        k.scale = factor > 0 ? factor : 1.0;
    }
    // The timer thread may be asleep until a wall time worked out with the old scale. Holding
    // dispatcherLock here makes sure it is either asleep and gets the signal or will still compute
    // its wake-up with the new scale.
    std::lock_guard<std::mutex> lock(K().dispatcherLock);
    K().timerCondition.notify_all();
}

void SetCurrentIrql(KIRQL irql) { currentIrql = irql; }

// Must be paired with LeaveWaitWakeDispatch on the same thread and in nested order, since the
// leave call pops the last entry without looking at which request it is.
void EnterWaitWakeDispatch(PIRP irp) {
    wakeDispatches.push_back(irp);
    std::lock_guard<std::mutex> lock(wakeWatchLock);
    wakeWatches[irp].Depth++;
}

void LeaveWaitWakeDispatch(PIRP irp) {
    wakeDispatches.pop_back();
    std::lock_guard<std::mutex> lock(wakeWatchLock);
    auto it = wakeWatches.find(irp);
    // The same request can be inside several dispatch calls at once, so the watch and its noted
    // events last until the outermost one returns.
    if (it != wakeWatches.end() && --it->second.Depth == 0) {
        wakeWatches.erase(it);
    }
}

void EnterCompletion(PIRP irp) { completions.push_back(irp); }
void LeaveCompletion() { completions.pop_back(); }
void SetStallAfterSignal(int milliseconds) { stallAfterSignalMs = milliseconds; }

void NoteDriverUnloaded() {
    KernelState &k = K();
    {
        std::lock_guard<std::mutex> lock(k.unloadLock);
        ++k.unloads;
    }
    k.unloadCondition.notify_all();
}

// Takes only violationLock, so it can be called while other locks are held; callers here do so
// under dispatcherLock and poolLock.
void Violation(const std::string &text) {
    std::lock_guard<std::mutex> lock(K().violationLock);
    K().violations.push_back(text);
}

// Returns a copy of the recorded texts with the fault counters added as lines of their own. The
// stored list is not changed, so repeated calls do not pile up those lines.
std::vector<std::string> Violations() {
    std::vector<std::string> all;
    {
        std::lock_guard<std::mutex> lock(K().violationLock);
        all = K().violations;
    }
    SpecialPool *pool = Special();
    if (long n = pool->staleTouches.load(); n > 0) {
        char text[128];
        std::snprintf(text, sizeof(text), "freed pool read or written %ld time(s), first at %#llx", n,
                      (unsigned long long)pool->firstStale.load());
        all.push_back(text);
    }
    if (long n = pool->overruns.load(); n > 0) {
        all.push_back("pool block overrun into its guard page " + std::to_string(n) + " time(s)");
    }
    return all;
}

void ClearViolations() {
    std::lock_guard<std::mutex> lock(K().violationLock);
    K().violations.clear();
    Special()->staleTouches = 0;
    Special()->firstStale = 0;
    Special()->overruns = 0;
}

// Bytes from p to the end of the live block around it: 30 bytes into a 100-byte block gives 70.
// Returns 0 for a pointer outside live pool.
size_t PoolBytesFrom(const void *p) {
    KernelState &k = K();
    std::lock_guard<std::mutex> lock(k.poolLock);
    // Finds the first block that starts after p, so the one before it is the only block that can
    // contain p. If there is none before it, p lies below the lowest block.
    auto it = k.pool.upper_bound((uintptr_t)p);
    if (it == k.pool.begin()) {
        return 0;
    }
    --it;
    size_t offset = (uintptr_t)p - it->first;
    return offset < it->second ? it->second - offset : 0;
}

// True for inner pointers too, so an event in the middle of a freed structure is recognised. A
// block is known as freed only while it stays in quarantine.
bool IsFreed(const void *p) {
    KernelState &k = K();
    std::lock_guard<std::mutex> lock(k.poolLock);
    auto it = k.freed.upper_bound((uintptr_t)p);
    if (it == k.freed.begin()) {
        return false;
    }
    --it;
    return (uintptr_t)p < it->first + it->second;
}

// Returns true after recording the violation, so that callers can stop before they touch the
// object.
bool UsedAfterFree(const void *p, const char *what) {
    if (!IsFreed(p)) {
        return false;
    }
    Violation(std::string(what) + " of freed memory");
    return true;
}

// Poisons a block and takes ownership of it. The memory goes back for reuse only after more than
// QuarantineBlocks newer or equal entries have pushed it out, or when ReleaseQuarantine empties
// the queue.
void Quarantine(void *block, size_t size) {
    KernelState &k = K();
    bool special = InSpecialPool(block);
    if (special) {
        SpecialQuarantine(block, size);
    } else {
        std::memset(block, 0xDD, size);
    }
    std::pair<void *, size_t> released{nullptr, 0};
    {
        std::lock_guard<std::mutex> lock(k.poolLock);
        k.freed[(uintptr_t)block] = size;
        k.quarantine.emplace_back(block, size);
        if (k.quarantine.size() > QuarantineBlocks) {
            released = k.quarantine.front();
            k.quarantine.pop_front();
            k.freed.erase((uintptr_t)released.first);
            if (InSpecialPool(released.first)) {
                SpecialRelease(released.first, released.second);
                // Pages of the special pool do not belong to the heap. With null here the free
                // below does nothing.
                released.first = nullptr;
            }
        }
    }
    std::free(released.first);
}

void ReleaseQuarantine() {
    KernelState &k = K();
    std::deque<std::pair<void *, size_t>> blocks;
    {
        std::lock_guard<std::mutex> lock(k.poolLock);
        blocks.swap(k.quarantine);
        // Afterwards IsFreed no longer knows these blocks, so pointers to them are not reported as
        // freed any more.
        k.freed.clear();
        for (auto &[block, size] : blocks) {
            if (InSpecialPool(block)) {
                SpecialRelease(block, size);
                block = nullptr;
            }
        }
    }
    for (auto &[block, size] : blocks) {
        std::free(block);
    }
}

void QueueCompletionApc(std::thread::id thread, std::function<void()> apc) {
    KernelState &k = K();
    {
        std::lock_guard<std::mutex> lock(k.apcLock);
        k.apcs[thread].push_back(std::move(apc));
    }
    // A thread that completes its own request with APCs allowed runs the call before this function
    // returns. Otherwise it stays queued until that thread waits, or leaves its critical region,
    // with APCs allowed.
    if (thread == std::this_thread::get_id() && ApcsDeliverable()) {
        DeliverApcs();
        return;
    }
    // Taking dispatcherLock closes the gap between a waiter's look at its queue and its going to
    // sleep. Without it the signal could fall in between and the waiter would sleep on.
    std::lock_guard<std::mutex> lock(k.dispatcherLock);
    k.dispatcherCondition.notify_all();
}

// Runs this thread's queue until it is empty, including calls that are added while it runs.
// Callers check ApcsDeliverable first.
void DeliverApcs() {
    KernelState &k = K();
    deliveringApcs = true;
    for (;;) {
        std::function<void()> apc;
        {
            std::lock_guard<std::mutex> lock(k.apcLock);
            auto it = k.apcs.find(std::this_thread::get_id());
            if (it == k.apcs.end() || it->second.empty()) {
                break;
            }
            apc = std::move(it->second.front());
            it->second.pop_front();
        }
        // Called with apcLock released, because the call may queue further APCs and would
        // otherwise block on the lock its own thread holds.
        apc();
    }
    deliveringApcs = false;
}

void SetSettleHook(std::function<void(LONGLONG)> settle) {
    std::lock_guard<std::mutex> lock(K().hookLock);
    K().settle = std::move(settle);
}

void SetWakeLag(LONGLONG kernel100ns) { K().wakeLag = kernel100ns; }

// Lets a caller find out that a thread has reached its wait. The object counts as waited on from
// before the first test until the wait is decided.
bool ThreadWaitsOn(const void *object) {
    std::lock_guard<std::mutex> lock(K().dispatcherLock);
    return K().waiting.count(object) != 0;
}

// Runs the settle hook up to the present kernel time; it does nothing when no hook is set.
void SettleBus() {
    std::function<void(LONGLONG)> settle;
    {
        std::lock_guard<std::mutex> hook(K().hookLock);
        settle = K().settle;
    }
    if (settle) {
        settle(KernelNow());
    }
}

// Converts 16-bit units to UTF-8 with one to three bytes each: U+00E9 becomes 0xC3 0xA9.
std::string Narrow(const std::u16string &text) {
    std::string out;
    for (char16_t c : text) {
        if (c < 0x80) {
            out += (char)c;
        } else if (c < 0x800) {
            out += (char)(0xC0 | (c >> 6));
            out += (char)(0x80 | (c & 0x3F));
        } else {
            out += (char)(0xE0 | (c >> 12));
            out += (char)(0x80 | ((c >> 6) & 0x3F));
            out += (char)(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Turns each byte into one unit and does not decode UTF-8, so it reverses Narrow for ASCII text
// only.
std::u16string Widen(const std::string &text) {
    std::u16string out;
    // The unsigned type matters: as a signed char the byte 0xE9 would widen to 0xFFE9 instead of
    // 0x00E9.
    for (unsigned char c : text) {
        out += (char16_t)c;
    }
    return out;
}

// Changes ASCII letters only, so names that differ in the case of other letters stay different.
// The length is kept, on which HostPathFor depends.
std::u16string Lower(std::u16string text) {
    for (char16_t &c : text) {
        if (c >= u'A' && c <= u'Z') {
            c = (char16_t)(c - u'A' + u'a');
        }
    }
    return text;
}

void FailPoolAllocation(int nth) { K().poolFailCountdown = nth; }
void FailMdlMapping(int nth) { K().mapFailCountdown = nth; }

size_t LivePoolBlocks() {
    std::lock_guard<std::mutex> lock(K().poolLock);
    return K().pool.size();
}

size_t LiveMdls() { return (size_t)K().liveMdls.load(); }

std::vector<std::string> DebuggerOutput() {
    std::lock_guard<std::mutex> lock(K().debuggerLock);
    return K().debugger;
}

void ClearDebuggerOutput() {
    std::lock_guard<std::mutex> lock(K().debuggerLock);
    K().debugger.clear();
}

void SetSystemRoot(const std::filesystem::path &dir) {
    std::lock_guard<std::mutex> lock(K().fileLock);
    K().systemRoot = dir;
    if (!dir.empty()) {
        std::filesystem::create_directories(dir / "System32" / "Drivers");
    }
}

std::filesystem::path TraceFilePath() {
    std::lock_guard<std::mutex> lock(K().fileLock);
    return K().systemRoot / "System32" / "Drivers" / "TRACES.TXT";
}

void RegistrySetDword(const std::u16string &key, const std::u16string &value, uint32_t data) {
    std::lock_guard<std::mutex> lock(K().registryLock);
    K().registry[Lower(key)][Lower(value)] = data;
}

void RegistryCreateKey(const std::u16string &key) {
    std::lock_guard<std::mutex> lock(K().registryLock);
    // The index operator creates an empty key and leaves an existing one with its values. A query
    // then finds the key and falls back to defaults, instead of failing because the key is
    // missing.
    K().registry[Lower(key)];
}

void RegistryClear() {
    std::lock_guard<std::mutex> lock(K().registryLock);
    K().registry.clear();
}

}  // namespace corvo_sim

using namespace corvo_sim;

// ---------------------------------------------------------- interrupt level

KIRQL KeGetCurrentIrql(void) { return currentIrql; }

VOID KeRaiseIrql(KIRQL NewIrql, PKIRQL OldIrql) {
    if (NewIrql < currentIrql) {
        Violation("KeRaiseIrql to a lower level");
    }
    *OldIrql = currentIrql;
    currentIrql = NewIrql;
}

VOID KeLowerIrql(KIRQL NewIrql) {
    if (NewIrql > currentIrql) {
        Violation("KeLowerIrql to a higher level");
    }
    currentIrql = NewIrql;
}

VOID KeEnterCriticalRegion(void) { ++criticalRegion; }

VOID KeLeaveCriticalRegion(void) {
    // Reset to zero after an unmatched leave, so that one mistake is reported once and does not
    // upset the regions that follow.
    if (--criticalRegion < 0) {
        Violation("KeLeaveCriticalRegion without KeEnterCriticalRegion");
        criticalRegion = 0;
    }
    // Completions held back during the region run here, once the outermost region is left at
    // passive level.
    if (ApcsDeliverable()) {
        DeliverApcs();
    }
}

BOOLEAN KeAreApcsDisabled(void) { return criticalRegion > 0 || currentIrql >= APC_LEVEL; }

// --------------------------------------------------------------- spin locks

VOID KeInitializeSpinLock(PKSPIN_LOCK SpinLock) {
    __atomic_store_n(SpinLock, (ULONG_PTR)0, __ATOMIC_RELEASE);
}

VOID KeAcquireSpinLock(PKSPIN_LOCK SpinLock, PKIRQL OldIrql) {
    // The result is not used: a freed lock is reported and the acquire still goes on, so the
    // matching release finds the state it expects.
    UsedAfterFree(SpinLock, "KeAcquireSpinLock");
    if (currentIrql > DISPATCH_LEVEL) {
        Violation("spin lock acquired above dispatch level");
    }
    *OldIrql = currentIrql;
    // Raised before the lock is taken, so the thread already counts as being at dispatch level
    // while it spins.
    currentIrql = DISPATCH_LEVEL;
    // The old value 0 means this thread got the lock. The lock is not recursive: a thread that
    // takes it twice spins here for ever.
    while (__atomic_exchange_n(SpinLock, (ULONG_PTR)1, __ATOMIC_ACQUIRE) != 0) {
        std::this_thread::yield();
    }
}

VOID KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql) {
    UsedAfterFree(SpinLock, "KeReleaseSpinLock");
    // The release order makes writes done under the lock visible to the next thread that acquires
    // it.
    __atomic_store_n(SpinLock, (ULONG_PTR)0, __ATOMIC_RELEASE);
    currentIrql = NewIrql;
}

// ------------------------------------------------------ dispatcher objects

VOID KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State) {
    std::lock_guard<std::mutex> lock(DispatcherLock());
    memset(Event, 0, sizeof(*Event));
    Event->Header.Type = (UCHAR)Type;
    Event->Header.SignalState = State ? 1 : 0;
    // A synchronization event that starts signalled is a lock.
    Event->Header.Spare[0] = Type == SynchronizationEvent && State ? 1 : 0;
}

LONG KeSetEvent(PRKEVENT Event, LONG Increment, BOOLEAN Wait) {
    (void)Increment;
    (void)Wait;
    if (UsedAfterFree(Event, "KeSetEvent")) {
        return 0;
    }
    // Must come before the signal. Once the event is set, the waiting dispatch may return and drop
    // its watch, and the match would be missed.
    NoteSignalInCompletion(Event);
    LONG previous = 0;
    {
        std::lock_guard<std::mutex> lock(DispatcherLock());
        previous = Event->Header.SignalState;
        Event->Header.SignalState = 1;
        // The event is not touched after this block. A woken thread may free it as soon as the
        // lock is released, which is why the old state was copied first.
        DispatcherCondition().notify_all();
    }
    // Holds the signalling thread just after its signal, to give the woken thread time to go on,
    // perhaps as far as unloading the driver. The stall ends early when an unload is noted.
    if (stallAfterSignalMs > 0) {
        KernelState &k = K();
        std::unique_lock<std::mutex> lock(k.unloadLock);
        unsigned long seen = k.unloads;
        k.unloadCondition.wait_for(lock, std::chrono::milliseconds(stallAfterSignalMs),
                                   [&] { return k.unloads != seen; });
    }
    return previous;
}

LONG KeResetEvent(PRKEVENT Event) {
    if (UsedAfterFree(Event, "KeResetEvent")) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(DispatcherLock());
    LONG previous = Event->Header.SignalState;
    Event->Header.SignalState = 0;
    return previous;
}

VOID KeClearEvent(PRKEVENT Event) { KeResetEvent(Event); }

LONG KeReadStateEvent(PRKEVENT Event) {
    if (UsedAfterFree(Event, "KeReadStateEvent")) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(DispatcherLock());
    return Event->Header.SignalState;
}

NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON WaitReason, KPROCESSOR_MODE WaitMode,
                               BOOLEAN Alertable, PLARGE_INTEGER Timeout) {
    (void)WaitReason;
    (void)WaitMode;
    (void)Alertable;
    PVOID objects[1] = {Object};
    return WaitFor(1, objects, WaitAny, Timeout);
}

NTSTATUS KeWaitForMultipleObjects(ULONG Count, PVOID Object[], WAIT_TYPE WaitType,
                                  KWAIT_REASON WaitReason, KPROCESSOR_MODE WaitMode,
                                  BOOLEAN Alertable, PLARGE_INTEGER Timeout,
                                  PKWAIT_BLOCK WaitBlockArray) {
    (void)WaitReason;
    (void)WaitMode;
    (void)Alertable;
    if (Count > THREAD_WAIT_OBJECTS && WaitBlockArray == nullptr) {
        Violation("KeWaitForMultipleObjects: too many objects without wait blocks");
    }
    return WaitFor(Count, Object, WaitType, Timeout);
}

VOID KeInitializeTimer(PKTIMER Timer) {
    std::lock_guard<std::mutex> lock(DispatcherLock());
    // Fresh memory may hold any value in the flag; pool, for one, is filled with 0xCD. The set is
    // therefore asked as well before a violation is reported.
    if (Timer->Header.Inserted && K().timers.count(Timer)) {
        Violation("KeInitializeTimer on a timer that is set");
        K().timers.erase(Timer);
    }
    memset(Timer, 0, sizeof(*Timer));
    Timer->Header.Type = TimerObjectType;
}

BOOLEAN KeSetTimer(PKTIMER Timer, LARGE_INTEGER DueTime, PKDPC Dpc) {
    if (Dpc != nullptr) {
        Violation("timer DPCs are not simulated");
    }
    if (UsedAfterFree(Timer, "KeSetTimer")) {
        return FALSE;
    }
    KernelState &k = K();
    std::lock_guard<std::mutex> lock(k.dispatcherLock);
    // Detached and without an end; it may outlive the caller because the kernel state it uses is
    // not destroyed.
    if (!k.timerThreadStarted) {
        k.timerThreadStarted = true;
        std::thread(TimerThread).detach();
    }
    BOOLEAN wasInserted = Timer->Header.Inserted;
    Timer->Header.SignalState = 0;
    // Negative times are relative: -50000 gives now + 50000, or 5 ms ahead. The stored time is
    // absolute, so the timer thread can compare timers directly.
    Timer->DueTime.QuadPart = DueTime.QuadPart < 0 ? KernelNow() - DueTime.QuadPart : DueTime.QuadPart;
    Timer->Header.Inserted = TRUE;
    // Setting a timer that is already set changes its due time and leaves one entry in the set.
    // The timer thread is woken because this one may now be the earliest.
    k.timers.insert(Timer);
    k.timerCondition.notify_all();
    return wasInserted;
}

BOOLEAN KeCancelTimer(PKTIMER Timer) {
    if (UsedAfterFree(Timer, "KeCancelTimer")) {
        return FALSE;
    }
    KernelState &k = K();
    std::lock_guard<std::mutex> lock(k.dispatcherLock);
    BOOLEAN wasInserted = Timer->Header.Inserted;
   
    // A timer that has expired is no longer inserted, so the result is FALSE and its signal stays
    // set.
    if (wasInserted) {
        k.timers.erase(Timer);
        Timer->Header.Inserted = FALSE;
        k.timerCondition.notify_all();
    }
    return wasInserted;
}

BOOLEAN KeReadStateTimer(PKTIMER Timer) {
    std::lock_guard<std::mutex> lock(DispatcherLock());
    return Timer->Header.SignalState > 0;
}

VOID KeQueryTickCount(PLARGE_INTEGER CurrentCount) {
    // Whole ticks only: at 1000000 units (100 ms) the result is 6, since 6.4 is cut off.
    CurrentCount->QuadPart = KernelNow() / TickIncrement;
}

ULONG KeQueryTimeIncrement(void) { return (ULONG)TickIncrement; }

// ---------------------------------------------------------------------- pool

PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, size_t NumberOfBytes, ULONG Tag) {
    if (PoolType == PagedPool && currentIrql > APC_LEVEL) {
        Violation("paged pool above APC level");
    }
    KernelState &k = K();
    bool driverTag = Tag != 0;
    if (driverTag) {
        // Executable pool is for code; data wants the no-execute kind where
        // the system has it, and a system without it knows no such type.
        bool hasNx = k.versionMajor > 6 || (k.versionMajor == 6 && k.versionMinor >= 2);
        if (hasNx && PoolType == NonPagedPool) {
            Violation("executable non-paged pool for data (NonPagedPoolNx wanted)");
        } else if (!hasNx && PoolType == NonPagedPoolNx) {
            Violation("pool type NonPagedPoolNx on a system that does not know it");
        }
    }
    // Injected failures hit the driver's own (tagged) allocations only.
    int countdown = driverTag ? k.poolFailCountdown.load() : 0;
    // Counts down across threads without a lock. Afterwards countdown holds the value from before
    // this call's step: with 3 set, three calls see 3, 2 and 1, and the one that sees 1 fails. A
    // failed exchange reloads the value and tries again.
    while (countdown > 0 && !k.poolFailCountdown.compare_exchange_weak(countdown, countdown - 1)) {
    }
    if (countdown == 1) {
        return nullptr;
    }
    void *block = nullptr;
    if (driverTag) {
        InstallSpecialPoolHandler();
        std::lock_guard<std::mutex> lock(k.poolLock);
        block = SpecialAllocate(NumberOfBytes);
    }
    if (block == nullptr) {
        // Used for untagged requests and when the special pool has no room. A request for zero
        // bytes still gets an address of its own.
        block = std::malloc(NumberOfBytes == 0 ? 1 : NumberOfBytes);
    }
    if (block != nullptr) {
        std::memset(block, 0xCD, NumberOfBytes);  // pool is not zeroed
        std::lock_guard<std::mutex> lock(k.poolLock);
        k.pool[(uintptr_t)block] = NumberOfBytes;
    }
    return block;
}

// Takes the block out of the live map, checks it for objects in use, then quarantines it. The
// memory is not returned at once, so a second free of the same address can be told from a free of
// something that was not pool.
VOID ExFreePoolWithTag(PVOID P, ULONG Tag) {
    (void)Tag;
    KernelState &k = K();
    size_t size = 0;
    {
        std::lock_guard<std::mutex> lock(k.poolLock);
        auto it = k.pool.find((uintptr_t)P);
        if (it == k.pool.end()) {
            Violation(k.freed.count((uintptr_t)P) ? "pool block freed twice"
                                                  : "free of a block that is not pool");
            return;
        }
        size = it->second;
        k.pool.erase(it);
    }
    CheckObjectsIn(P, size);
    Quarantine(P, size == 0 ? 1 : size);
}

VOID ExFreePool(PVOID P) { ExFreePoolWithTag(P, 0); }

// --------------------------------------------------------------------- MDLs

namespace {
ULONG SpanPages(uintptr_t va, ULONG length) {
    if (length == 0) {
        return 0;
    }
    // Adds the offset in the first page and rounds up: 0x20 bytes at offset 0xFF0 cross a page
    // border and give 0x200F >> 12 = 2 pages.
    return (ULONG)(((va & 0xFFF) + length + 0xFFF) >> 12);
}
std::atomic<ULONG> largestDriverMdlPages{0};
}  // namespace

PMDL IoAllocateMdl(PVOID VirtualAddress, ULONG Length, BOOLEAN SecondaryBuffer,
                   BOOLEAN ChargeQuota, PIRP Irp) {
    (void)ChargeQuota;
    // The page array follows the list; its size must fit the 16-bit Size.
    const ULONG64 largest = 4096ull * ((65535 - sizeof(MDL)) / sizeof(ULONG_PTR));
    if (Length == 0 || Length > largest) {
        return nullptr;
    }
    uintptr_t va = (uintptr_t)VirtualAddress;
    ULONG pages = SpanPages(va, Length);
    // Zeroed memory, so the flags start clear and the list counts as unmapped.
    PMDL mdl = (PMDL)std::calloc(1, sizeof(MDL) + pages * sizeof(ULONG_PTR));
    if (mdl == nullptr) {
        return nullptr;
    }
    K().liveMdls++;
    mdl->StartVa = (PVOID)(va & ~(uintptr_t)0xFFF);
    mdl->ByteOffset = (ULONG)(va & 0xFFF);
    mdl->ByteCount = Length;
    // The size can pass 32767 and turn negative in the signed field. IoBuildPartialMdl casts it
    // back to USHORT before using it.
    mdl->Size = (CSHORT)(USHORT)(sizeof(MDL) + pages * sizeof(ULONG_PTR));
    // A list that becomes the request's main buffer is left out of the page statistics below.
    if (Irp != nullptr && !SecondaryBuffer) {
        Irp->MdlAddress = mdl;
    } else {
        ULONG seen = largestDriverMdlPages.load();
        // Keeps the largest value without a lock. A failed exchange reloads seen, and the loop
        // ends once another thread has stored a value at least as large.
        while (pages > seen && !largestDriverMdlPages.compare_exchange_weak(seen, pages)) {
        }
    }
    return mdl;
}

// Reading also resets the record, so each call covers the time since the one before.
ULONG corvo_sim::LargestDriverMdlPages() { return largestDriverMdlPages.exchange(0); }

VOID IoFreeMdl(PMDL Mdl) {
    if (Mdl->MdlFlags & MDL_PARTIAL_HAS_BEEN_MAPPED) {
        Violation("IoFreeMdl on a mapped partial list (MmPrepareMdlForReuse first)");
    }
    K().liveMdls--;
    std::free(Mdl);
}

VOID IoBuildPartialMdl(PMDL SourceMdl, PMDL TargetMdl, PVOID VirtualAddress, ULONG Length) {
    if (TargetMdl->MdlFlags & MDL_PARTIAL_HAS_BEEN_MAPPED) {
        Violation("IoBuildPartialMdl into a mapped partial list");
    }
    uintptr_t start = (uintptr_t)MmGetMdlVirtualAddress(SourceMdl);
    uintptr_t va = (uintptr_t)VirtualAddress;
    // Length zero means the rest of the source. For a source at 0x10000 with 0x3000 bytes and an
    // address of 0x11000, that is 0x2000 bytes.
    if (Length == 0) {
        Length = (ULONG)(start + SourceMdl->ByteCount - va);
    }
    if (va < start || va + Length > start + SourceMdl->ByteCount) {
        Violation("IoBuildPartialMdl outside its source list");
    }
    // Works out from Size how many page entries the target was allocated with. The pages spanned
    // are compared and not the bytes, since an unaligned range can touch one page more.
    ULONG capacity = (ULONG)(((USHORT)TargetMdl->Size - sizeof(MDL)) / sizeof(ULONG_PTR));
    if (SpanPages(va, Length) > capacity) {
        Violation("IoBuildPartialMdl beyond the pages its target list was allocated for");
    }
    TargetMdl->StartVa = (PVOID)(va & ~(uintptr_t)0xFFF);
    TargetMdl->ByteOffset = (ULONG)(va & 0xFFF);
    TargetMdl->ByteCount = Length;
    TargetMdl->MappedSystemVa = nullptr;
    TargetMdl->MdlFlags = MDL_PARTIAL;
}

PVOID MmGetSystemAddressForMdlSafe(PMDL Mdl, ULONG Priority) {
    {
        KernelState &k = K();
        bool hasNx = k.versionMajor > 6 || (k.versionMajor == 6 && k.versionMinor >= 2);
        if (hasNx && !(Priority & MdlMappingNoExecute)) {
            Violation("system mapping of a list without MdlMappingNoExecute");
        } else if (!hasNx && (Priority & MdlMappingNoExecute)) {
            Violation("MdlMappingNoExecute on a system that does not know it");
        }
    }
    // A list that already has a system address returns it again and does not use up a step of the
    // injected failure count.
    if (Mdl->MdlFlags & (MDL_MAPPED_TO_SYSTEM_VA | MDL_SOURCE_IS_NONPAGED_POOL)) {
        return Mdl->MappedSystemVa;
    }
    KernelState &k = K();
    int countdown = k.mapFailCountdown.load();
    while (countdown > 0 && !k.mapFailCountdown.compare_exchange_weak(countdown, countdown - 1)) {
    }
    if (countdown == 1) {
        return nullptr;
    }
    // Driver and caller share one address space here, so the mapping is simply the buffer's own
    // address.
    Mdl->MappedSystemVa = MmGetMdlVirtualAddress(Mdl);
    Mdl->MdlFlags |= MDL_MAPPED_TO_SYSTEM_VA;
    // Remembers that a partial list is mapped, so that freeing or rebuilding it without
    // MmPrepareMdlForReuse is reported.
    if (Mdl->MdlFlags & MDL_PARTIAL) {
        Mdl->MdlFlags |= MDL_PARTIAL_HAS_BEEN_MAPPED;
    }
    return Mdl->MappedSystemVa;
}

VOID MmPrepareMdlForReuse(PMDL Mdl) {
    // Other lists are left as they are; only a partial list that was mapped has something to undo.
    if (Mdl->MdlFlags & MDL_PARTIAL_HAS_BEEN_MAPPED) {
        Mdl->MdlFlags &= ~(MDL_PARTIAL_HAS_BEEN_MAPPED | MDL_MAPPED_TO_SYSTEM_VA);
        Mdl->MappedSystemVa = nullptr;
    }
}

NTSTATUS RtlGetVersion(PRTL_OSVERSIONINFOW lpVersionInformation) {
    lpVersionInformation->dwMajorVersion = K().versionMajor;
    lpVersionInformation->dwMinorVersion = K().versionMinor;
    lpVersionInformation->dwBuildNumber = 0;
    lpVersionInformation->dwPlatformId = 2;
    return STATUS_SUCCESS;
}

void corvo_sim::SetSystemVersion(ULONG major, ULONG minor) {
    K().versionMajor = major;
    K().versionMinor = minor;
}

// ------------------------------------------------------- strings, debugger

VOID RtlInitUnicodeString(PUNICODE_STRING DestinationString, PCWSTR SourceString) {
    size_t length = 0;
    if (SourceString != nullptr) {
        while (SourceString[length] != 0) {
            ++length;
        }
    }
    DestinationString->Length = (USHORT)(length * sizeof(WCHAR));
    // Sizes are in bytes: "abc" gives Length 6 and MaximumLength 8 with the terminator, and a null
    // source gives 0 for both. The buffer is the source itself, not a copy, so the source must
    // outlive the string.
    DestinationString->MaximumLength = (USHORT)((length + (SourceString ? 1 : 0)) * sizeof(WCHAR));
    DestinationString->Buffer = (PWSTR)SourceString;
}

VOID RtlFreeUnicodeString(PUNICODE_STRING UnicodeString) {
    if (UnicodeString->Buffer != nullptr) {
        ExFreePool(UnicodeString->Buffer);
    }
    // Cleared so that a second call finds no buffer and does not free the block twice.
    UnicodeString->Buffer = nullptr;
    UnicodeString->Length = 0;
    UnicodeString->MaximumLength = 0;
}

NTSTATUS RtlStringCbVPrintfA(char *pszDest, size_t cbDest, const char *pszFormat,
                             va_list argList) {
    if (cbDest == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    // Formats from a copy, so the caller's argument list is not used up.
    va_list copy;
    va_copy(copy, argList);
    std::string text = FormatText(pszFormat, copy);
    va_end(copy);
    // Keeps one byte for the terminator: 10 characters into 8 bytes store 7 and a zero. The cut
    // text is still valid, and the status reports the truncation.
    size_t n = std::min(text.size(), cbDest - 1);
    std::memcpy(pszDest, text.data(), n);
    pszDest[n] = 0;
    return n < text.size() ? (NTSTATUS)0x80000005L : STATUS_SUCCESS;
}

NTSTATUS RtlStringCbPrintfA(char *pszDest, size_t cbDest, const char *pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    NTSTATUS status = RtlStringCbVPrintfA(pszDest, cbDest, pszFormat, args);
    va_end(args);
    return status;
}

NTSTATUS RtlStringCbLengthA(const char *psz, size_t cbMax, size_t *pcbLength) {
    size_t n = 0;
    while (n < cbMax && psz[n] != 0) {
        ++n;
    }
    // No terminator within the limit, which includes a limit of zero. The output length is not
    // written in this case.
    if (n == cbMax) {
        return STATUS_INVALID_PARAMETER;
    }
    *pcbLength = n;
    return STATUS_SUCCESS;
}

ULONG DbgPrint(PCSTR Format, ...) {
    va_list args;
    va_start(args, Format);
    std::string text = FormatText(Format, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(K().debuggerLock);
    // Further lines are dropped once the limit is reached, so a driver that prints without end
    // does not fill the memory.
    if (K().debugger.size() < 100000) {
        K().debugger.push_back(text);
    }
    return 0;
}

// ------------------------------------------------------------------ registry

NTSTATUS RtlQueryRegistryValues(ULONG RelativeTo, PCWSTR Path,
                                PRTL_QUERY_REGISTRY_TABLE QueryTable, PVOID Context,
                                PVOID Environment) {
    (void)Context;
    (void)Environment;
    if (currentIrql != PASSIVE_LEVEL) {
        Violation("registry query above passive level");
    }
    if ((RelativeTo & ~RTL_REGISTRY_OPTIONAL) != RTL_REGISTRY_ABSOLUTE) {
        return STATUS_INVALID_PARAMETER;
    }
    std::u16string key = Lower(Path);
    KernelState &k = K();
    std::lock_guard<std::mutex> lock(k.registryLock);
    auto keyIt = k.registry.find(key);
    if (keyIt == k.registry.end()) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    // The table ends with an entry that has neither routine nor name. Entries are handled in
    // order, so values written before a failing entry stay written.
    for (PRTL_QUERY_REGISTRY_TABLE entry = QueryTable;
         entry->QueryRoutine != nullptr || entry->Name != nullptr; ++entry) {
        if (!(entry->Flags & RTL_QUERY_REGISTRY_DIRECT) || entry->Name == nullptr) {
            return STATUS_INVALID_PARAMETER;
        }
        // With the type check asked for, the expected type sits in the top bits of DefaultType.
        // The simulated registry stores numbers only, so another type is refused.
        if ((entry->Flags & RTL_QUERY_REGISTRY_TYPECHECK) &&
            (entry->DefaultType >> RTL_QUERY_REGISTRY_TYPECHECK_SHIFT) != REG_DWORD) {
            return STATUS_INVALID_PARAMETER;
        }
        auto valueIt = keyIt->second.find(Lower(entry->Name));
        // A stored value comes first, then the entry's default. Without either, a required value
        // fails the query and another leaves the caller's variable as it was.
        if (valueIt != keyIt->second.end()) {
            *(ULONG *)entry->EntryContext = valueIt->second;
        } else if ((entry->DefaultType & 0xFFFFFF) != REG_NONE && entry->DefaultData != nullptr) {
            std::memcpy(entry->EntryContext, entry->DefaultData, entry->DefaultLength);
        } else if (entry->Flags & RTL_QUERY_REGISTRY_REQUIRED) {
            return STATUS_OBJECT_NAME_NOT_FOUND;
        }
    }
    return STATUS_SUCCESS;
}

// ---------------------------------------------------------------------- files

NTSTATUS ZwCreateFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess,
                      POBJECT_ATTRIBUTES ObjectAttributes, PIO_STATUS_BLOCK IoStatusBlock,
                      PLARGE_INTEGER AllocationSize, ULONG FileAttributes, ULONG ShareAccess,
                      ULONG CreateDisposition, ULONG CreateOptions, PVOID EaBuffer,
                      ULONG EaLength) {
    (void)DesiredAccess;
    (void)AllocationSize;
    (void)FileAttributes;
    (void)ShareAccess;
    (void)CreateOptions;
    (void)EaBuffer;
    (void)EaLength;
    if (currentIrql != PASSIVE_LEVEL) {
        Violation("file open above passive level");
    }
    UNICODE_STRING *name = ObjectAttributes->ObjectName;
    // Length counts bytes and the buffer need not end in a zero, so the text is built from an
    // explicit number of characters.
    std::u16string text(name->Buffer, name->Length / sizeof(WCHAR));
    std::filesystem::path path = HostPathFor(text);
    if (path.empty() || CreateDisposition != FILE_OPEN_IF) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    // Creates the file if needed and does not truncate it, so an existing file keeps its contents
    // as FILE_OPEN_IF asks. The handle is the descriptor plus one, which keeps descriptor 0 from
    // looking like a null handle.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    *FileHandle = (HANDLE)(uintptr_t)(fd + 1);
    IoStatusBlock->Status = STATUS_SUCCESS;
    IoStatusBlock->Information = 0;
    return STATUS_SUCCESS;
}

NTSTATUS ZwWriteFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine,
                     PVOID ApcContext, PIO_STATUS_BLOCK IoStatusBlock, PVOID Buffer,
                     ULONG Length, PLARGE_INTEGER ByteOffset, PULONG Key) {
    (void)Event;
    (void)ApcRoutine;
    (void)ApcContext;
    (void)Key;
    if (currentIrql != PASSIVE_LEVEL) {
        Violation("file write above passive level");
    }
    int fd = (int)(uintptr_t)FileHandle - 1;
    // An explicit offset writes at that place and leaves the file position alone; without one the
    // write goes to the current position and moves it.
    ssize_t written = ByteOffset != nullptr ? ::pwrite(fd, Buffer, Length, (off_t)ByteOffset->QuadPart)
                                            : ::write(fd, Buffer, Length);
    if (written < 0) {
        IoStatusBlock->Status = STATUS_UNSUCCESSFUL;
        IoStatusBlock->Information = 0;
        return STATUS_UNSUCCESSFUL;
    }
    IoStatusBlock->Status = STATUS_SUCCESS;
    // The count really written. It can be smaller than Length, and the status is still success.
    IoStatusBlock->Information = (ULONG_PTR)written;
    return STATUS_SUCCESS;
}

NTSTATUS ZwClose(HANDLE Handle) {
    ::close((int)(uintptr_t)Handle - 1);
    return STATUS_SUCCESS;
}
