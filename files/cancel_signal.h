// A request to stop an action, set from any thread, that also wakes the
// action where it waits on a pipe: a job blocked on an input with no writer,
// or none that writes, stops at once.
#pragma once

#include <atomic>

#include "file_handle.h"

class CancelSignal {
public:
    CancelSignal();
    CancelSignal(const CancelSignal&) = delete;
    CancelSignal& operator=(const CancelSignal&) = delete;

    void Request();
    bool Requested() const { return requested_.load(std::memory_order_relaxed); }

    // Signalled once requested (an eventfd readable, an event set);
    // NoFile() where the system gave none, and then a wait on a pipe ends
    // only with the pipe.
    NativeFile Wake() const { return wake_.get(); }

private:
    std::atomic<bool> requested_{false};
    FileHandle wake_;
};
