/*
 * A ticker thread, started by the constructor, waits half a second and then redraws the line every
 * fifth of a second from the atomic counters, until the destructor sets stop_ under the mutex and
 * wakes it, after which it erases the line. Print and the ticker hold the same mutex, so a message
 * never interleaves with a draw and drawn_ stays guarded.
 */
#include "progress_line.h"

#include <chrono>
#include <cstdio>

namespace {

constexpr auto kFirstDraw = std::chrono::milliseconds(500);
constexpr auto kRedraw = std::chrono::milliseconds(200);

void PrintBytes(char* out, size_t size, double bytes) {
    const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    // Divides by 1024 up to TiB: 3,500,000 bytes gives 3417.97 KiB, then 3.3 MiB.
    while (bytes >= 1024 && unit < 4) {
        bytes /= 1024;
        ++unit;
    }
    std::snprintf(out, size, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
}

}  // namespace

ProgressLine::ProgressLine(bool enabled) {
    // Started in the body, so every member Run reads is already initialized.
    if (enabled) ticker_ = std::thread(&ProgressLine::Run, this);
}

ProgressLine::~ProgressLine() {
    if (!ticker_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    ticker_.join();
}

void ProgressLine::Print(std::FILE* stream, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (drawn_) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        drawn_ = false;
    }
    std::fputs(text.c_str(), stream);
    std::fflush(stream);
}

void ProgressLine::Run() {
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate returns false on a timeout without stop_, so an action ending within 500 ms
    // never draws.
    if (!wake_.wait_for(lock, kFirstDraw, [this] { return stop_; })) {
        do {
            const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
            Draw(elapsed.count());
        } while (!wake_.wait_for(lock, kRedraw, [this] { return stop_; }));
    }
    if (drawn_) std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
}

void ProgressLine::Draw(double seconds) {
    const uint64_t done = done_;
    // Once any input's size is unknown, the percent is dropped for good.
    const uint64_t total = totalUnknown_ ? 0 : total_.load();
    char doneText[32];
    char speedText[32];
    PrintBytes(doneText, sizeof doneText, double(done));
    PrintBytes(speedText, sizeof speedText, seconds > 0 ? double(done) / seconds : 0);
    if (total > 0) {
        char totalText[32];
        PrintBytes(totalText, sizeof totalText, double(total));
        std::fprintf(stderr, "\r\033[K%3.0f%%  %s of %s  %s/s", 100.0 * double(done) / double(total),
                     doneText, totalText, speedText);
    } else {
        std::fprintf(stderr, "\r\033[K%s  %s/s", doneText, speedText);
    }
    std::fflush(stderr);
    drawn_ = true;
}
