#include "FileJob.h"

#include <utility>

void FileJob::Start(Action action, size_t pieceSize) {
    thread_ = std::thread([this, action = std::move(action), pieceSize] { Run(action, pieceSize); });
}

FileJob::~FileJob() {
    Cancel();
    if (thread_.joinable()) thread_.join();
}

void FileJob::Run(const Action& action, size_t pieceSize) {
    ActionControl control;
    control.report = [this](uint64_t done, uint64_t total) { emit Progressed(done, total); };
    control.cancel = &cancel_;
    control.pieceSize = pieceSize;
    try {
        action(control);
    } catch (...) {
        error_ = std::current_exception();
    }
    emit Finished();
}

void FileJob::Rethrow() {
    if (thread_.joinable()) thread_.join();
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
}
