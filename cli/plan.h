// The plan of a command line: the list of jobs it names, each an input and
// where its result goes. Made before any file is written, asking the file
// system only through the file layer, so that it is tested on its own.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "options.h"
#include "zenk_files.h"

// Whether `name` ends in `suffix` and is more than it.
inline bool HasSuffix(const std::string& name, const std::string& suffix) {
    return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Where a file of a -r tree lies: the FOLDER named (or --output-dir), the
// folders below it and the file's name. Such a file is reached one name at a
// time from the FOLDER's descriptor, never through a link.
struct TreePlace {
    std::string root;
    // The FOLDER, opened once when the plan walked it and held for the whole
    // batch, so that a link put in its place meanwhile leads nowhere; none
    // for an --output-dir, which the runner opens once.
    std::shared_ptr<const Folder> held;
    std::vector<std::string> folders;
    std::string name;
};

// One input and where its result goes.
struct Job {
    std::string input;     // "-" for standard input
    std::string output;    // "-" for standard output; empty where there is none
    std::string problem;   // why the job cannot run, if it cannot
    bool skipped = false;  // the problem is a warning: the input is left as it is
    bool outputNamed = false;  // by the user (OUT, -o), not made from the input's name
    // The input's identity where the plan found a regular file at its name,
    // so that the plan need not ask again.
    std::optional<FileIdentity> inputIdentity;
    uint64_t inputSize = 0;  // as the plan found it, 0 where unknown: to share out threads
    std::optional<TreePlace> inputPlace;   // with -r
    std::optional<TreePlace> outputPlace;  // with -r
};

// The jobs of `arguments`, in the order of the paths (the files found under
// a -r FOLDER in name order). What cannot run is a job with its problem, so
// that it is named when its turn comes: an input that is no regular file
// where only those are taken, a name the command cannot take, an output
// that an earlier job has. Test and list take each path as it stands, and
// write nothing.
std::vector<Job> PlanJobs(const Arguments& arguments);

// Whether one job's output is another's input (by name or, for a file that
// exists, by identity): then the jobs must run one after the other, in
// order, for the later one to read what the earlier one wrote.
bool OutputFeedsAnInput(const std::vector<Job>& jobs);
