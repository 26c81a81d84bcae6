#pragma once
// Heap accounting for the memory peak of a computation: every allocation of
// the program counted, the peak since the last reset kept. It replaces the
// global allocation operators, so exactly one source of a benchmark program
// includes it.

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

// GCC cannot tell that these replacement operators pair malloc with free
// themselves.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
std::atomic<std::size_t> gLive{0};
std::atomic<std::size_t> gPeak{0};

void Track(std::size_t n) {
    const std::size_t live = gLive.fetch_add(n) + n;
    std::size_t peak = gPeak.load();
    while (live > peak && !gPeak.compare_exchange_weak(peak, live)) {
    }
}
}  // namespace

void* operator new(std::size_t n) {
    void* p = std::malloc(n + 16);
    if (p == nullptr) throw std::bad_alloc();
    *static_cast<std::size_t*>(p) = n;
    Track(n);
    return static_cast<char*>(p) + 16;
}
// Not inlined: GCC would otherwise see the header's offset as outside the
// arrays a vector frees (-Warray-bounds).
[[gnu::noinline]] void operator delete(void* p) noexcept {
    if (p == nullptr) return;
    char* base = static_cast<char*>(p) - 16;
    gLive.fetch_sub(*reinterpret_cast<std::size_t*>(base));
    std::free(base);
}
void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}
void* operator new[](std::size_t n) {
    return operator new(n);
}
void operator delete[](void* p) noexcept {
    operator delete(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    operator delete(p);
}
