// The helper threads of a packer: their start and placement, their wait for
// work, and their stop.
#include "pack_threads.h"

#include <system_error>

void PackThreads::Start(Work& work, unsigned helpers) {
    const ThreadPlacement placement;
    helpers_.reserve(helpers);
    // The lock keeps each helper from releasing its placement before it is
    // placed.
    const std::lock_guard<std::mutex> lock(mutex_);
    try {
        for (unsigned thread = 1; thread <= helpers; ++thread) {
            helpers_.emplace_back([this, &work, thread, placement] { Help(work, thread, placement); });
            placement.StartAway(helpers_.back());
        }
    } catch (const std::system_error&) {
    }
}

void PackThreads::Stop() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        Changed();
    }
    workQueued_.notify_all();
}

void PackThreads::Join() {
    if (helpers_.empty()) return;
    Stop();
    for (std::thread& helper : helpers_) helper.join();
    helpers_.clear();
}

void PackThreads::Help(Work& work, unsigned thread, const ThreadPlacement& placement) {
    std::unique_lock<std::mutex> lock(mutex_);
    placement.Release();
    for (;;) {
        Wait(lock, workQueued_, [&] { return stopping_ || work.HasWork(); });
        if (stopping_) return;
        work.RunNext(lock, thread);
    }
}
