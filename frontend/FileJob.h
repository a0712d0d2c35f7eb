// One file action run on a thread of its own, so that the window stays
// responsive while it reads, packs and writes.
#pragma once

#include <QObject>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <thread>

#include "zenk_files.h"

class FileJob : public QObject {
    Q_OBJECT

public:
    // Runs on the job's thread; follows `control` for progress and cancel.
    using Action = std::function<void(const ActionControl& control)>;

    explicit FileJob(QObject* parent = nullptr) : QObject(parent) {}
    // Cancels a job still running and waits for its thread.
    ~FileJob() override;
    FileJob(const FileJob&) = delete;
    FileJob& operator=(const FileJob&) = delete;

    // Runs `action` on a new thread, reading `pieceSize` input bytes at a
    // time. Connect to the signals first; a job starts once.
    void Start(Action action, size_t pieceSize);

    // Asks the action to stop before its next piece; it then ends with
    // ActionCancelled and leaves its files as they were.
    void Cancel() { cancel_.Request(); }
    bool CancelRequested() const { return cancel_.Requested(); }

    // After Finished: waits for the thread to end, then rethrows what the
    // action threw, if anything. Everything the action wrote is visible to
    // the caller once this returns.
    void Rethrow();

signals:
    // Both are emitted from the job's thread, so a receiver on the window's
    // thread takes them queued. `total` is 0 when the input reports no size.
    void Progressed(quint64 done, quint64 total);
    void Finished();

private:
    void Run(const Action& action, size_t pieceSize);

    CancelSignal cancel_;
    std::exception_ptr error_;  // written by the job's thread before Finished
    std::thread thread_;
};
