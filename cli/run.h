// The runner: each job of a plan opens its input, opens its output, packs,
// unpacks, tests or lists, and removes its input where asked; several files
// at once where the threads allow, their reports printed in the jobs' order.
#pragma once

#include <vector>

#include "options.h"
#include "plan.h"
#include "voices.h"

// Runs every job; each job's error is reported on its own and the rest go
// on. Returns the exit status: the jobs' statuses combined.
int RunJobs(const Arguments& arguments, const std::vector<Job>& jobs, const Voice& voice);
