// Where a helper thread first runs, and how many cores there are to run on.
//
// Some schedulers put a new thread on the core of the thread that made it,
// and with both busy leave them sharing that core for tens of milliseconds
// while another core idles: a compress of a few MiB is over by then. So a
// helper starts on a core other than its maker's, and once it runs there it
// may run anywhere again; where it goes from then on is the scheduler's
// choice. Only placement: where the system refuses it, nothing changes.
#pragma once

#include <algorithm>
#include <thread>

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#endif

// The cores this process may run on: those of its affinity mask where the
// system tells it (taskset, a container's CPU set), else every core.
inline unsigned CoresToRunOn() {
#if defined(__linux__)
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
        return unsigned(CPU_COUNT(&allowed));
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

class ThreadPlacement {
public:
    // Notes the cores the calling thread may run on and the one it runs on.
    ThreadPlacement() {
#if defined(__linux__)
        const int current = sched_getcpu();
        if (current < 0 || current >= CPU_SETSIZE) return;
        CPU_ZERO(&allowed_);
        if (sched_getaffinity(0, sizeof allowed_, &allowed_) != 0 || !CPU_ISSET(current, &allowed_)) return;
        away_ = allowed_;
        CPU_CLR(current, &away_);
        spread_ = CPU_COUNT(&away_) > 0;
#endif
    }

    // Moves `thread`, just made, off the calling thread's core, if it has
    // another to go to.
    void StartAway(std::thread& thread) const {
#if defined(__linux__)
        if (spread_) pthread_setaffinity_np(thread.native_handle(), sizeof away_, &away_);
#else
        (void)thread;
#endif
    }

    // From a thread started away, once it runs: lets it run anywhere again.
    // Must come after StartAway.
    void Release() const {
#if defined(__linux__)
        if (spread_) pthread_setaffinity_np(pthread_self(), sizeof allowed_, &allowed_);
#endif
    }

private:
#if defined(__linux__)
    cpu_set_t allowed_;
    cpu_set_t away_;
    bool spread_ = false;
#endif
};
