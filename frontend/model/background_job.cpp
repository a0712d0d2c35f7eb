/*
 * Runs one file action on a thread of its own. Start launches Run, which gives the action an
 * ActionControl tied to the job's progress callback and cancel signal, keeps whatever it throws,
 * then calls finished_. Wait joins the thread and hands that exception over; the destructor
 * cancels and joins. PackAction and UnpackAction build the two actions.
 */
#include "background_job.h"

#include <utility>

void BackgroundJob::Start(Action action, size_t pieceSize) {
    // The thread holds `this`, so the destructor's join keeps the job alive until Run returns.
    thread_ = std::thread([this, action = std::move(action), pieceSize] { Run(action, pieceSize); });
}

BackgroundJob::~BackgroundJob() {
    Cancel();
    if (thread_.joinable()) thread_.join();
}

void BackgroundJob::Run(const Action& action, size_t pieceSize) {
    ActionControl control;
    control.report = progressed_;
    control.cancel = &cancel_;
    control.pieceSize = pieceSize;
    try {
        action(control);
    } catch (...) {
        error_ = std::current_exception();
    }
    // Called only after error_ is set, so Wait sees the action's outcome.
    finished_();
}

std::exception_ptr BackgroundJob::Wait() {
    if (thread_.joinable()) {
        thread_.join();
        // The job's thread has ended and taken its buffers; this hands the
        // heap it used back to the system, as the window may stay open for
        // long.
        ReleaseFreeMemory();
    }
    // Clears error_, so a second Wait returns null.
    return std::exchange(error_, nullptr);
}

BackgroundJob::Action PackAction(std::string input, std::string output, PackSummary& summary) {
    PackOptions options;
    options.threads = PackThreadCount(0);  // every core
    // `summary` is held by reference and must outlive the job.
    return [input = std::move(input), output = std::move(output), options, &summary](const ActionControl& control) {
        InputFile in = InputFile::Open(input);
        OutputFile out = OutputFile::Create(output, in, Replace::Always);
        summary = PackFile(in, out, options, control);
    };
}

BackgroundJob::Action UnpackAction(std::string input, std::string output) {
    return [input = std::move(input), output = std::move(output)](const ActionControl& control) {
        InputFile in = InputFile::Open(input);
        OutputFile out = OutputFile::Create(output, in, Replace::Always);
        UnpackFile(in, out, control);
    };
}
