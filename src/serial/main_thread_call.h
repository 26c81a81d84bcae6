#pragma once
// Calls from a reader thread into the main thread (the thread of the
// QCoreApplication), as the class library's Synchronize does.
//
// The hand-over is a mutex-guarded queue and an eventfd that the main
// thread's event loop watches, rather than Qt's blocking queued calls: the
// ordering then goes through standard primitives that ThreadSanitizer sees.

#include <functional>

// Prepares the main thread to take calls; call it in the main thread before
// a reader starts (the components do, when they are created).
void InstallMainThreadCalls();

// Runs `call` in the main thread and waits until it returned; runs it at
// once when called in the main thread. The main thread must run its event
// loop (or processEvents) for the call to happen.
void Synchronize(const std::function<void()>& call);

// Queues `call` for the main thread and returns at once. Calls still queued
// when the application ends are dropped.
void PostToMainThread(std::function<void()> call);

// Wakes the main thread's event loop (a processEvents waiting for events
// returns).
void WakeMainThread();
