// The signal handler and its table of temporary files in flight.
#include "in_flight.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

namespace {

// A fixed table, since the signal handler may neither allocate nor lock. A
// slot is Claimed while its path is written and Active once it is complete.
struct InFlightSlot {
    enum State { Free, Claimed, Active };
    std::atomic<int> state{Free};
    char path[PATH_MAX];
};
InFlightSlot inFlight[kMaxFilesInFlight];
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the table");

// Threads inside a SignalsHeld, and whether a handler has begun.
std::atomic<int> holding{0};
std::atomic<bool> ending{false};

void AddRemovedSignals(sigset_t& set) {
    sigemptyset(&set);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, signal);
}

extern "C" void RemoveInFlightAndRaise(int signal) {
    ending = true;
    // A thread holding the signals is a step from its entry in the table.
    while (holding.load() > 0) {
        const struct timespec pause = {0, 1000000};
        nanosleep(&pause, nullptr);
    }
    RemoveFilesInFlight();
    ::signal(signal, SIG_DFL);
    raise(signal);
}

}  // namespace

void RemoveFilesInFlight() {
    for (InFlightSlot& slot : inFlight)
        if (slot.state.load() == InFlightSlot::Active) unlink(slot.path);
}

int RegisterInFlight(const std::string& path) {
    if (path.size() >= PATH_MAX) return -1;
    for (int slot = 0; slot < int(std::size(inFlight)); ++slot) {
        int expected = InFlightSlot::Free;
        if (!inFlight[slot].state.compare_exchange_strong(expected, InFlightSlot::Claimed)) continue;
        std::memcpy(inFlight[slot].path, path.c_str(), path.size() + 1);
        inFlight[slot].state = InFlightSlot::Active;
        return slot;
    }
    return -1;
}

void UnregisterInFlight(int slot) {
    if (slot >= 0) inFlight[slot].state = InFlightSlot::Free;
}

SignalsHeld::SignalsHeld() {
    sigset_t held;
    AddRemovedSignals(held);
    pthread_sigmask(SIG_BLOCK, &held, &previous_);
    ++holding;
    // A handler that began before sees nothing of this thread's step: it
    // ends the process in a moment, and this thread waits for that.
    if (ending) {
        --holding;
        for (;;) pause();
    }
}

SignalsHeld::~SignalsHeld() {
    --holding;
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

void InstallSignalCleanup() {
    struct sigaction action {};
    action.sa_handler = RemoveInFlightAndRaise;
    AddRemovedSignals(action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction previous {};
        // A signal ignored by whoever started us (nohup, a background job)
        // stays ignored.
        if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        sigaction(signal, &action, nullptr);
    }
    ::signal(SIGXFSZ, SIG_IGN);
}

void IgnoreBrokenPipes() { ::signal(SIGPIPE, SIG_IGN); }

void GuardStandardStreams() {
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open() takes the lowest free number, which is this one.
        const int guard = open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        if (guard >= 0 && guard != fd) close(guard);
    }
}
