/*
 * Turns a BackgroundJob's progress and end callbacks into Qt signals.
 */
#include "FileJob.h"

// Both callbacks run on the job's thread, so receivers on the window's thread get them queued.
FileJob::FileJob(QObject* parent)
    : QObject(parent),
      job_([this](uint64_t done, uint64_t total) { emit Progressed(done, total); },
           [this] { emit Finished(); }) {}
