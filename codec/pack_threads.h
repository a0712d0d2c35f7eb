// The threads that help a packer's calling thread, and how a thread waits
// for work: the one threading model of the parallel greedy packer and the
// optimal packer.
//
// A packer queues its work (chunks, blocks) under one mutex and does it on
// its calling thread and on the helpers started here; each item is done
// without the lock, and what it throws is kept with the item, for the
// calling thread to rethrow when it takes the result. The packer stops the
// helpers (Stop) once nothing is left, and joins them (Join) before its
// items go; a helper that cannot be started leaves its share to the others.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "thread_placement.h"

class PackThreads {
public:
    // What the threads work on; every call comes under the mutex.
    class Work {
    public:
        // Whether RunNext has an item to take.
        virtual bool HasWork() const = 0;
        // Takes the next item, if any, does it without the lock and takes
        // the lock again; `thread` is 0 for the calling thread, 1 and up for
        // the helpers. Returns whether there was an item.
        virtual bool RunNext(std::unique_lock<std::mutex>& lock, unsigned thread) = 0;

    protected:
        ~Work() = default;
    };

    PackThreads() = default;
    ~PackThreads() { Join(); }
    PackThreads(const PackThreads&) = delete;
    PackThreads& operator=(const PackThreads&) = delete;

    // Starts up to `helpers` threads on `work`, each away from the calling
    // thread's core at first.
    void Start(Work& work, unsigned helpers);

    // Tells the helpers to end once their item is done; Join waits for them.
    void Stop();
    void Join();

    std::mutex& Mutex() { return mutex_; }

    // The helpers started and not joined yet.
    size_t Helpers() const { return helpers_.size(); }

    // Under the mutex, after every change that a thread may wait for.
    void Changed() { changes_.store(changes_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }
    uint64_t Changes() const { return changes_.load(std::memory_order_relaxed); }

    // Wakes a helper for an item just queued, or the calling thread for an
    // item just done.
    void NotifyQueued() { workQueued_.notify_one(); }
    void NotifyDone() { itemDone_.notify_one(); }

    // Does an item taken under `lock`: runs `work` without the lock, keeps
    // what it throws in `failure`, and marks it `done` under the lock again,
    // waking the calling thread. The one way every item is done.
    template <typename Item>
    void Do(std::unique_lock<std::mutex>& lock, std::exception_ptr& failure, bool& done, const Item& work) {
        lock.unlock();
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        done = true;
        Changed();
        NotifyDone();
    }

    // The calling thread waits under `lock` until `ready()`, woken by
    // NotifyDone.
    template <typename Ready>
    void WaitDone(std::unique_lock<std::mutex>& lock, const Ready& ready) {
        Wait(lock, itemDone_, ready);
    }

private:
    // How often a thread with nothing to do checks for a change before it
    // sleeps: a few microseconds (a pause takes 15 ns here, up to about 50 on
    // other cores). An item takes milliseconds, so a longer spin mostly burns
    // a core that another process, or this one's next item, could use; the
    // short one still catches a change that follows at once, as a merge's
    // next chunk does.
    static constexpr unsigned kSpinPauses = 256;

    void Help(Work& work, unsigned thread, const ThreadPlacement& placement);

    // Waits under `lock` until `ready()`, woken through `signal`: a short
    // spin on the count of changes without the lock, then sleep.
    template <typename Ready>
    void Wait(std::unique_lock<std::mutex>& lock, std::condition_variable& signal, const Ready& ready) {
        if (ready()) return;
        const uint64_t seen = Changes();
        lock.unlock();
        for (unsigned pause = 0; pause < kSpinPauses && Changes() == seen; ++pause) PauseCpu();
        lock.lock();
        signal.wait(lock, ready);
    }

    static void PauseCpu() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        asm volatile("yield");
#endif
    }

    std::mutex mutex_;
    std::condition_variable workQueued_;  // an item was queued, or the helpers stop
    std::condition_variable itemDone_;
    bool stopping_ = false;  // under the mutex
    // Counts the changes, for the spinning of Wait, which reads it without
    // the mutex.
    std::atomic<uint64_t> changes_ = 0;
    std::vector<std::thread> helpers_;
};
