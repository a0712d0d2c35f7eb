// A BackgroundJob whose progress and end reach the window as Qt signals.
#pragma once

#include <QObject>
#include <exception>

#include "background_job.h"

class FileJob : public QObject {
    Q_OBJECT

public:
    explicit FileJob(QObject* parent = nullptr);
    FileJob(const FileJob&) = delete;
    FileJob& operator=(const FileJob&) = delete;

    // Connect to the signals first; a job starts once.
    void Start(BackgroundJob::Action action, size_t pieceSize) { job_.Start(std::move(action), pieceSize); }
    void Cancel() { job_.Cancel(); }
    bool CancelRequested() const { return job_.CancelRequested(); }
    // After Finished: what the action threw, if anything (BackgroundJob::Wait).
    std::exception_ptr Wait() { return job_.Wait(); }

signals:
    // Both are emitted from the job's thread, so a receiver on the window's
    // thread takes them queued. `total` is 0 when the input reports no size.
    void Progressed(quint64 done, quint64 total);
    void Finished();

private:
    BackgroundJob job_;  // last: its thread, joined first, emits the signals
};
