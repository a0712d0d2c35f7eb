// The progress line on standard error: percent, bytes and speed, redrawn a
// few times a second once an action has run longer than a moment, and erased
// when it ends. Workers add their bytes from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <string>
#include <mutex>
#include <thread>

class ProgressLine {
public:
    // Shows nothing unless `enabled`.
    explicit ProgressLine(bool enabled);
    ~ProgressLine();  // erases the line
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // Input bytes done, and the bytes expected in all (0 while unknown).
    void AddDone(uint64_t bytes) { done_ += bytes; }
    void AddTotal(uint64_t bytes) { total_ += bytes; }
    void MarkTotalUnknown() { totalUnknown_ = true; }

    // Prints `text` to `stream` with the line out of its way; it comes back
    // at the next redraw.
    void Print(std::FILE* stream, const std::string& text);

private:
    void Run();
    void Draw(double seconds);

    std::atomic<uint64_t> done_{0};
    std::atomic<uint64_t> total_{0};
    std::atomic<bool> totalUnknown_{false};
    bool drawn_ = false;
    bool stop_ = false;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread ticker_;
};
