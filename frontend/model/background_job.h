// One file action run on a thread of its own, so that the window stays
// responsive while it reads, packs and writes; and the two actions of the
// action button, as such a thread runs them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <thread>

#include "zenk_files.h"

class BackgroundJob {
public:
    // Runs on the job's thread; follows `control` for progress and cancel.
    using Action = std::function<void(const ActionControl& control)>;
    // Both are called on the job's thread: a window hands them on to its own.
    // `total` is 0 when the input reports no size.
    using Progressed = std::function<void(uint64_t done, uint64_t total)>;
    using Finished = std::function<void()>;

    BackgroundJob(Progressed progressed, Finished finished)
        : progressed_(std::move(progressed)), finished_(std::move(finished)) {}
    // Cancels a job still running and waits for its thread.
    ~BackgroundJob();
    BackgroundJob(const BackgroundJob&) = delete;
    BackgroundJob& operator=(const BackgroundJob&) = delete;

    // Runs `action` on a new thread, reading `pieceSize` input bytes at a
    // time; a job starts once.
    void Start(Action action, size_t pieceSize);

    // Asks the action to stop before its next piece, or at once where it
    // waits on a pipe; it then ends with ActionCancelled and leaves its files
    // as they were.
    void Cancel() { cancel_.Request(); }
    bool CancelRequested() const { return cancel_.Requested(); }

    // After Finished: waits for the thread to end and returns what the
    // action threw, if anything. Everything the action wrote is visible to
    // the caller once this returns.
    std::exception_ptr Wait();

private:
    void Run(const Action& action, size_t pieceSize);

    const Progressed progressed_;
    const Finished finished_;
    CancelSignal cancel_;
    std::exception_ptr error_;  // written by the job's thread before finished_
    std::thread thread_;
};

// Packs the file `input` into `output` on every core, the summary into
// `summary`; unpacks `input` into `output`. Paths as the file layer takes
// them. Each output replaces an existing file only once it is complete.
BackgroundJob::Action PackAction(std::string input, std::string output, PackSummary& summary);
BackgroundJob::Action UnpackAction(std::string input, std::string output);
