// The cancel request and the event that is set with it.
#include <windows.h>

#include "cancel_signal.h"

CancelSignal::CancelSignal() : wake_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

void CancelSignal::Request() {
    requested_.store(true, std::memory_order_relaxed);
    if (wake_.valid()) SetEvent(wake_.get());
}
