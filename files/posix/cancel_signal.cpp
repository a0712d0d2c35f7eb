// The cancel request and the descriptor that wakes a wait on a pipe.
#include "cancel_signal.h"

#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

CancelSignal::CancelSignal() : wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void CancelSignal::Request() {
    requested_.store(true, std::memory_order_relaxed);
    if (!wake_.valid()) return;
    const uint64_t one = 1;
    if (write(wake_.get(), &one, sizeof one) != ssize_t(sizeof one)) {
        // Already readable: the counter is full, or was written before.
    }
}
