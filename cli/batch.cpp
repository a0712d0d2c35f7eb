#include "batch.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "progress_line.h"
#include "zenk_files.h"

namespace {

namespace fs = std::filesystem;

bool EndsWith(const std::string& text, const std::string& suffix) {
    return text.size() > suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool IsBatch(const Arguments& arguments) { return arguments.multiple || arguments.recursive; }

// "1 byte", "2 bytes": a count as the messages say it.
std::string ByteCount(uint64_t count) { return std::to_string(count) + (count == 1 ? " byte" : " bytes"); }

std::string BytesAfterWarning(const UnpackResult& result) {
    return ByteCount(result.bytesAfter) + " after the end of the packed stream, ignored";
}

// Exit statuses together: an error (1) over a warning (2) over success.
int CombinedStatus(int a, int b) { return a == 1 || b == 1 ? 1 : std::max(a, b); }

// The space saved, as gzip prints it: " 57.2%", "-66.7%".
std::string SavedPercent(uint64_t plainSize, uint64_t packedSize) {
    const double saved = plainSize == 0 ? 0.0 : 100.0 * (double(plainSize) - double(packedSize)) / double(plainSize);
    char text[32];
    std::snprintf(text, sizeof text, "%5.1f%%", saved);
    return text;
}

// Whether an output named `path` is a file that Commit puts in place: not
// standard output, nor an existing device or pipe.
bool IsFileToPutInPlace(const std::string& path) {
    if (path == "-") return false;
    std::error_code error;
    const fs::file_status status = fs::status(PathFromUtf8(path), error);
    return !fs::exists(status) || fs::is_regular_file(status);
}

// Where a file of a -r tree lies: the FOLDER named (or --output-dir), the
// folders below it and the file's name. Such a file is reached one name at a
// time from the FOLDER's descriptor, never through a link.
struct TreePlace {
    std::string root;
    std::vector<std::string> folders;
    std::string name;
};

// One input and where its result goes.
struct Job {
    std::string input;     // "-" for standard input
    std::string output;    // "-" for standard output
    std::string problem;   // why there is no output name, if there is none
    bool skipped = false;  // the problem is a warning of the gzip form: the input is left as it is
    bool outputNamed = false;  // by the user (OUT), not made from the input's name
    std::optional<TreePlace> inputPlace;   // with -r
    std::optional<TreePlace> outputPlace;  // with -r
};

// An input of a batch, and its path below the folder it was found under
// (just its name unless -r), which --output-dir keeps.
struct Input {
    std::string path;
    fs::path below;
    std::string problem;  // why it is skipped, if it is
    std::optional<TreePlace> place;  // with -r
};

// The folder of `place`, opened a name at a time; with `create`, the
// folders below the root are made where missing (the root itself too).
Folder OpenFolderOf(const TreePlace& place, bool create) {
    if (create) {
        std::error_code ignored;  // a folder that cannot be made fails at Open
        fs::create_directories(PathFromUtf8(place.root), ignored);
    }
    Folder folder = Folder::Open(place.root);
    for (const std::string& name : place.folders) folder = folder.Child(name, create);
    return folder;
}

// A batch takes regular files only, as gzip does: a pipe or a device named
// in -m would block or never end. A single input may be anything readable.
// With -c the gzip form reads anything, as gzip does.
std::string NotRegularProblem(const Arguments& arguments, const std::string& path) {
    if (!IsBatch(arguments) || path == "-" || (arguments.gzipForm && arguments.toStandardOutput)) return {};
    std::error_code error;
    const fs::file_status status = fs::status(PathFromUtf8(path), error);
    if (!fs::exists(status) || fs::is_regular_file(status) || fs::is_directory(status)) return {};
    return OpenError(path, "Not a regular file");
}

// The files of the folder `folder`, at `place` (its name unused), and of
// the folders under it, by their descriptors. What cannot be listed, opened
// or taken is an input with its problem, so that it is named.
void WalkFolder(const Arguments& arguments, const Folder& folder, const TreePlace& place, std::vector<Input>& found) {
    fs::path below;
    for (const std::string& name : place.folders) below /= PathFromUtf8(name);
    std::vector<Folder::Entry> entries;
    try {
        entries = folder.List();
    } catch (const FileError& error) {
        found.push_back({folder.path(), below, error.what(), std::nullopt});
        return;
    }
    for (const Folder::Entry& entry : entries) {
        const std::string path = folder.PathOf(entry.name);
        TreePlace at{place.root, place.folders, entry.name};
        if (entry.type == Folder::Type::Folder) {
            at.folders.push_back(entry.name);
            try {
                WalkFolder(arguments, folder.Child(entry.name), at, found);
            } catch (const FileError& error) {
                found.push_back({path, below / PathFromUtf8(entry.name), error.what(), std::nullopt});
            }
            continue;
        }
        // What an output in flight was written to when its process was
        // killed outright: never an input.
        if (IsTemporaryName(entry.name)) continue;
        const bool packed = EndsWith(entry.name, arguments.suffix);
        if (packed != (arguments.command == Command::Decompress)) continue;
        std::string problem;
        if (entry.error != 0) problem = OpenError(path, SystemReason(entry.error));
        else if (entry.type != Folder::Type::File) problem = OpenError(path, "Not a regular file");
        found.push_back({path, below / PathFromUtf8(entry.name), problem, at});
    }
}

// With -r the regular files under each folder, in name order, without
// following links; compress leaves out packed files, decompress takes only
// those. A path that is no folder is an input as it stands.
std::vector<Input> ListInputs(const Arguments& arguments) {
    std::vector<Input> inputs;
    for (const std::string& path : arguments.paths) {
        std::error_code error;
        if (!arguments.recursive || !fs::is_directory(PathFromUtf8(path), error)) {
            inputs.push_back({path, PathFromUtf8(path).filename(), NotRegularProblem(arguments, path), std::nullopt});
            continue;
        }
        std::vector<Input> found;
        try {
            WalkFolder(arguments, Folder::Open(path), TreePlace{path, {}, {}}, found);
        } catch (const FileError& failure) {
            found.push_back({path, PathFromUtf8(path).filename(), failure.what(), std::nullopt});
        }
        std::sort(found.begin(), found.end(), [](const Input& a, const Input& b) { return a.path < b.path; });
        inputs.insert(inputs.end(), found.begin(), found.end());
    }
    return inputs;
}

// The implicit output of `input`: with the suffix added or taken away, beside
// the input or under --output-dir.
Job ImplicitJob(const Arguments& arguments, const Input& input) {
    Job job;
    job.input = input.path;
    job.output = "-";
    job.problem = input.problem;
    if (!job.problem.empty()) {
        job.output.clear();
        return job;
    }
    if (arguments.toStandardOutput || input.path == "-") return job;
    std::string below = Utf8FromPath(input.below);
    std::string beside = input.path;
    // The gzip form leaves a name it cannot take as it is, with a warning.
    if (arguments.gzipForm && (arguments.command == Command::Compress) == EndsWith(beside, arguments.suffix)) {
        job.output.clear();
        job.skipped = true;
        job.problem = arguments.command == Command::Compress
                          ? input.path + " already has " + arguments.suffix + " suffix -- unchanged"
                          : input.path + ": unknown suffix -- ignored";
        return job;
    }
    if (arguments.command == Command::Compress) {
        below += arguments.suffix;
        beside += arguments.suffix;
    } else if (EndsWith(beside, arguments.suffix) && EndsWith(below, arguments.suffix)) {
        below.resize(below.size() - arguments.suffix.size());
        beside.resize(beside.size() - arguments.suffix.size());
    } else {
        job.output.clear();
        job.problem = "File name \"" + input.path + "\" does not end in " + arguments.suffix;
        return job;
    }
    job.output = arguments.outputDir.empty()
                     ? beside
                     : Utf8FromPath(PathFromUtf8(arguments.outputDir) / PathFromUtf8(below));
    if (input.place) {
        job.inputPlace = input.place;
        job.outputPlace = *input.place;
        if (!arguments.outputDir.empty()) job.outputPlace->root = arguments.outputDir;
        job.outputPlace->name = Utf8FromPath(PathFromUtf8(below).filename());
    }
    return job;
}

// A file's identity, where the path names one.
std::optional<FileIdentity> IdentityOfPath(const std::string& path) {
    if (path == "-") return std::nullopt;
    const std::optional<FileStatus> status = StatusOfPath(path, true);
    if (!status) return std::nullopt;
    return status->identity;
}

// Two inputs of a batch with one output: the second fails, naming the first,
// and keeps its input, as it would run after the first in order.
void RefuseSharedOutputs(std::vector<Job>& jobs) {
    std::map<std::string, const Job*> firstByOutput;
    for (Job& job : jobs) {
        if (!job.problem.empty() || job.output == "-") continue;
        const auto [first, added] = firstByOutput.emplace(FullPath(job.output), &job);
        if (!added)
            job.problem = CreateError(job.output, "It is the output of \"" + first->second->input + "\" too");
    }
}

std::vector<Job> PlanJobs(const Arguments& arguments) {
    if ((!IsBatch(arguments) && arguments.paths.size() == 2) || arguments.outputNameGiven) {
        Job job;
        job.input = arguments.paths[0];
        job.output = arguments.outputNameGiven ? arguments.outputName : arguments.paths[1];
        job.outputNamed = true;
        job.problem = NotRegularProblem(arguments, job.input);
        return {job};
    }
    std::vector<Job> jobs;
    for (const Input& input : ListInputs(arguments)) jobs.push_back(ImplicitJob(arguments, input));
    if (IsBatch(arguments)) RefuseSharedOutputs(jobs);
    return jobs;
}

// Whether one job's output is another's input (by name or, for a file that
// exists, by identity): then the jobs must run in order, as on one thread,
// for the later one to read what the earlier one wrote.
bool OutputFeedsAnInput(const std::vector<Job>& jobs) {
    std::set<std::string> inputNames;
    std::set<FileIdentity> inputFiles;
    for (const Job& job : jobs) {
        if (job.input == "-") continue;
        inputNames.insert(FullPath(job.input));
        if (const auto identity = IdentityOfPath(job.input)) inputFiles.insert(*identity);
    }
    for (const Job& job : jobs) {
        if (job.output.empty() || job.output == "-") continue;
        if (inputNames.count(FullPath(job.output)) > 0) return true;
        if (const auto identity = IdentityOfPath(job.output); identity && inputFiles.count(*identity) > 0) return true;
    }
    return false;
}

// What one job has to say, printed in the order of the jobs.
struct Report {
    int status = 0;
    std::string out;
    std::string err;
};

class JobRunner {
public:
    JobRunner(const Arguments& arguments, ProgressLine& progress, OutputFile* standardOutput,
              unsigned threadsPerFile)
        : arguments_(arguments), progress_(progress), standardOutput_(standardOutput),
          threadsPerFile_(threadsPerFile) {}

    Report Run(const Job& job) const {
        Report report;
        const std::string prefix = Prefix(job);
        try {
            if (job.skipped) {
                report.status = 2;
                if (!arguments_.quiet) report.err = std::string(kProgram) + ": " + job.problem + "\n";
                return report;
            }
            if (!job.problem.empty()) throw FileError(job.problem);
            Perform(job, report);
        } catch (const std::exception& error) {
            report.status = 1;
            report.err += prefix + WithClosingPeriod(ErrorMessage(error)) + "\n";
        }
        return report;
    }

private:
    // What starts the lines of a job: the program, and in a batch the input.
    std::string Prefix(const Job& job) const {
        return std::string(kProgram) + ": " + (IsBatch(arguments_) ? job.input + ": " : "");
    }

    void Perform(const Job& job, Report& report) const {
        const bool compress = arguments_.command == Command::Compress;
        const bool toTerminalOk = arguments_.force;
        if (!compress && job.input == "-" && IsTerminal(StandardStream::Input) && !toTerminalOk)
            throw FileError("Packed data is not read from a terminal; use -f to force");
        if (compress && job.output == "-" && IsTerminal(StandardStream::Output) && !toTerminalOk)
            throw FileError("Packed data is not written to a terminal; use -f to force");

        std::optional<Folder> inputFolder;
        if (job.inputPlace) inputFolder.emplace(OpenFolderOf(*job.inputPlace, false));
        InputFile input = job.input == "-"  ? InputFile::StandardInput()
                          : inputFolder ? InputFile::OpenIn(*inputFolder, job.inputPlace->name, job.input)
                                        : InputFile::Open(job.input);
        std::optional<OutputFile> ownOutput;
        OutputFile* output = standardOutput_;
        if (job.output == "-") output->CheckNotInput(input);
        if (job.output != "-") {
            const Replace replace = arguments_.force ? Replace::Always : Replace::Never;
            if (job.outputPlace) {
                const Folder folder = OpenFolderOf(*job.outputPlace, !arguments_.outputDir.empty());
                ownOutput.emplace(OutputFile::CreateIn(folder, job.outputPlace->name, input, replace));
            } else {
                if (!arguments_.outputDir.empty()) {
                    std::error_code ignored;  // a folder that cannot be made fails at Create
                    fs::create_directories(PathFromUtf8(job.output).parent_path(), ignored);
                }
                ownOutput.emplace(OutputFile::Create(job.output, input, replace,
                                                     job.outputNamed ? OutputFile::Links::Follow
                                                                     : OutputFile::Links::Replace));
            }
            if (job.input != "-") ownOutput->TakeMetadataOf(input);
            output = &*ownOutput;
        }
        const bool putInPlace = output->mode() == OutputFile::Mode::Beside;
        // A batch syncs only what a crash could lose: an output that
        // replaces a file, or whose input it removes; its folders once at
        // the end.
        if (ownOutput && IsBatch(arguments_) && !arguments_.removeInputs)
            ownOutput->SetDurability(OutputFile::Durability::WhereDataIsAtStake);

        uint64_t inputDone = 0;
        ActionControl control;
        control.report = [this, &inputDone](uint64_t done, uint64_t) {
            progress_.AddDone(done - inputDone);
            inputDone = done;
        };
        if (input.SizeHint() > 0)
            progress_.AddTotal(input.SizeHint());
        else
            progress_.MarkTotalUnknown();

        const std::string where = job.output == "-" ? "standard output" : job.output;
        if (compress) {
            PackOptions options;
            options.parse = arguments_.best ? Parse::Optimal : Parse::Greedy;
            options.verify = arguments_.verify;
            options.threads = threadsPerFile_;
            const PackSummary summary = PackFile(input, *output, options, control);
            if (arguments_.gzipForm) {
                if (arguments_.verbose)
                    report.err += GzipLine(job, summary.plainSize, summary.packedSize);
            } else if (!IsBatch(arguments_) && !arguments_.quiet) {
                std::string& summaryText = job.output == "-" ? report.err : report.out;
                for (const std::string& line : SummaryLines(summary)) summaryText += line + "\n";
            } else if (arguments_.verbose) {
                report.err += job.input + ": " + std::to_string(summary.plainSize) + " -> " +
                              ByteCount(summary.packedSize) + " (" +
                              std::to_string(RatioPercent(summary)) + "%) -> " + where + "\n";
            }
        } else {
            const UnpackResult result = UnpackFile(input, *output, control);
            if (arguments_.gzipForm) {
                if (arguments_.verbose) report.err += GzipLine(job, result.plainSize, result.streamSize);
                if (result.bytesAfter > 0) Warn(job, report, BytesAfterWarning(result));
            } else if (IsBatch(arguments_) && arguments_.verbose) {
                report.err += job.input + ": " + std::to_string(inputDone) + " -> " +
                              ByteCount(result.plainSize) + " -> " + where + "\n";
            }
        }

        for (const std::string& warning : output->Warnings()) Warn(job, report, warning);

        // Only once the output is complete and in place, and only the very file
        // that was read: its name may have been given to another file since.
        if (arguments_.removeInputs && job.input != "-") {
            if (!putInPlace)
                throw FileError("Input \"" + job.input + "\" not removed: its output is no file put in place");
            if (!output->MetadataKept())
                throw FileError("Input \"" + job.input + "\" not removed: its output lacks some of its metadata");
            const std::optional<FileStatus> now =
                inputFolder ? inputFolder->StatusOf(job.inputPlace->name) : StatusOfPath(job.input, true);
            if (!now || now->identity != input.Identity())
                throw FileError("Input \"" + job.input + "\" not removed: the name now refers to another file");
            if (!(inputFolder ? inputFolder->Remove(job.inputPlace->name) : RemoveFile(job.input)))
                throw FileError("Cannot remove file \"" + job.input + "\". " + SystemReason(LastSystemError()));
        }
    }

    // gzip's line for a file done: "NAME:\t 57.2% -- created NAME.zenk".
    std::string GzipLine(const Job& job, uint64_t plainSize, uint64_t packedSize) const {
        const std::string done = job.output == "-"          ? "written to standard output"
                                 : arguments_.removeInputs ? "replaced with " + job.output
                                                           : "created " + job.output;
        return job.input + ":\t" + SavedPercent(plainSize, packedSize) + " -- " + done + "\n";
    }

    // A warning: in the gzip form exit status 2, and no word with -q.
    void Warn(const Job& job, Report& report, const std::string& warning) const {
        if (arguments_.gzipForm) {
            report.status = CombinedStatus(report.status, 2);
            if (arguments_.quiet) return;
        }
        report.err += Prefix(job) + "warning: " + WithClosingPeriod(warning) + "\n";
    }

    const Arguments& arguments_;
    ProgressLine& progress_;
    OutputFile* const standardOutput_;
    const unsigned threadsPerFile_;  // of the greedy parse
};

// Packed data is never read from a terminal, unless forced.
InputFile OpenPacked(const Arguments& arguments, const std::string& file) {
    if (file != "-") return InputFile::Open(file);
    if (IsTerminal(StandardStream::Input) && !arguments.force)
        throw FileError("Packed data is not read from a terminal; use -f to force");
    return InputFile::StandardInput();
}

void PrintError(const std::string& file, const std::exception& error) {
    std::fprintf(stderr, "%s: %s: %s\n", kProgram, file.c_str(), WithClosingPeriod(ErrorMessage(error)).c_str());
}

// test prints each file's plain size; the gzip form's -t only what is wrong,
// and with -v gzip's "NAME:\t OK".
int TestFiles(const Arguments& arguments) {
    int status = 0;
    for (const std::string& file : arguments.paths) {
        try {
            InputFile input = arguments.gzipForm ? OpenPacked(arguments, file)
                              : file == "-"      ? InputFile::StandardInput()
                                                 : InputFile::Open(file);
            const UnpackResult result = TestFile(input);
            if (arguments.gzipForm) {
                if (arguments.verbose) std::fprintf(stderr, "%s:\t OK\n", file.c_str());
                if (result.bytesAfter > 0) {
                    status = CombinedStatus(status, 2);
                    if (!arguments.quiet)
                        std::fprintf(stderr, "%s: %s: warning: %s.\n", kProgram, file.c_str(),
                                     BytesAfterWarning(result).c_str());
                }
            } else {
                std::string line = file + ": " + ByteCount(result.plainSize);
                if (result.bytesAfter > 0)
                    line += ", then " + ByteCount(result.bytesAfter) + " after the end of the packed stream";
                std::printf("%s\n", line.c_str());
            }
        } catch (const std::exception& error) {
            PrintError(file, error);
            status = 1;
        }
        std::fflush(stdout);
    }
    return status;
}

// -l: gzip's columns, the packed size being the file's. The plain size takes
// a full unpack of each file, which runs at the decoder's speed.
int ListFiles(const Arguments& arguments) {
    int status = 0;
    std::printf("%19s %19s  ratio uncompressed_name\n", "compressed", "uncompressed");
    uint64_t packedTotal = 0, plainTotal = 0;
    size_t listed = 0;
    auto row = [](uint64_t packed, uint64_t plain, const std::string& name) {
        std::printf("%19llu %19llu %s %s\n", static_cast<unsigned long long>(packed),
                    static_cast<unsigned long long>(plain), SavedPercent(plain, packed).c_str(), name.c_str());
    };
    for (const std::string& file : arguments.paths) {
        try {
            InputFile input = OpenPacked(arguments, file);
            const UnpackResult result = TestFile(input);
            const uint64_t packed = result.streamSize + result.bytesAfter;
            const std::string plainName =
                EndsWith(file, arguments.suffix) ? file.substr(0, file.size() - arguments.suffix.size()) : file;
            row(packed, result.plainSize, plainName);
            packedTotal += packed;
            plainTotal += result.plainSize;
            ++listed;
        } catch (const std::exception& error) {
            std::fflush(stdout);
            PrintError(file, error);
            status = 1;
        }
    }
    if (listed > 1) row(packedTotal, plainTotal, "(totals)");
    return status;
}

// The checks of the gzip form's paths and of the command forms'; false when
// no more apply (test and list write nothing).
bool CheckGzipPaths(const Arguments& arguments) {
    if (arguments.command == Command::Test || arguments.command == Command::List) {
        if (arguments.outputNameGiven || arguments.removeInputs || !arguments.outputDir.empty() ||
            arguments.recursive)
            throw UsageError{"-t and -l take files only, and write nothing"};
        return false;
    }
    if (arguments.outputNameGiven) {
        if (arguments.outputName.empty()) throw UsageError{"--output must not be empty"};
        if (arguments.paths.size() != 1) throw UsageError{"-o names the output of one input only"};
        if (arguments.toStandardOutput || arguments.recursive || !arguments.outputDir.empty())
            throw UsageError{"-o cannot go with --stdout, -r or --output-dir"};
    }
    return true;
}

bool CheckCommandPaths(const Arguments& arguments) {
    if (arguments.command == Command::Test) {
        if (arguments.force) throw UsageError{"--force does not apply to test"};
        if (IsBatch(arguments) || arguments.toStandardOutput || arguments.removeInputs ||
            !arguments.outputDir.empty())
            throw UsageError{"test takes files only, and writes nothing"};
        if (arguments.paths.empty()) throw UsageError{"missing FILE"};
        return false;
    }
    if (IsBatch(arguments)) {
        if (arguments.paths.empty()) throw UsageError{"missing FILE"};
    } else {
        if (arguments.paths.empty()) throw UsageError{"missing IN"};
        if (arguments.paths.size() > 2)
            throw UsageError{"too many paths (for several inputs use -m)"};
        if (arguments.paths.size() == 2 && (arguments.toStandardOutput || !arguments.outputDir.empty()))
            throw UsageError{"OUT cannot go with --stdout or --output-dir"};
    }
    return true;
}

}  // namespace

void CheckArguments(const Arguments& arguments) {
    const bool compress = arguments.command == Command::Compress;
    // The gzip form takes a level with -d, -t and -l, and ignores it, as gzip does.
    if (!compress && ((arguments.best && !arguments.gzipForm) || arguments.verify))
        throw UsageError{std::string(arguments.verify ? "--verify" : "--best") +
                         " applies to compress only"};
    if (arguments.suffix.empty()) throw UsageError{"--suffix must not be empty"};
    // A suffix names a file beside its input, never one in another folder.
    if (arguments.suffix.find('/') != std::string::npos) throw UsageError{"--suffix must not contain '/'"};
    if (arguments.outputDirGiven && arguments.outputDir.empty()) throw UsageError{"--output-dir must not be empty"};
    if (!(arguments.gzipForm ? CheckGzipPaths(arguments) : CheckCommandPaths(arguments))) return;
    // The output the user named: OUT, or -o's.
    const std::string* namedOutput = arguments.outputNameGiven ? &arguments.outputName
                                     : !IsBatch(arguments) && arguments.paths.size() == 2 ? &arguments.paths[1]
                                                                                          : nullptr;
    if (arguments.toStandardOutput && !arguments.outputDir.empty())
        throw UsageError{"--stdout cannot go with --output-dir"};
    // --rm removes an input once its output file is in place: with standard
    // output, or an OUT that is no regular file, nothing is put in place.
    if (arguments.removeInputs &&
        (arguments.toStandardOutput || (namedOutput != nullptr && !IsFileToPutInPlace(*namedOutput))))
        throw UsageError{"--rm cannot go with --stdout"};
    // A reader stops at the end marker of the first stream: streams written
    // one after the other would lose all but the first.
    if (compress && arguments.toStandardOutput &&
        (arguments.recursive || arguments.paths.size() > 1))
        throw UsageError{"compress writes one input only to standard output"};
}

namespace {

// The names a batch made last once their folders are synced, each once.
void SyncOutputFolders(const std::vector<Job>& jobs) {
    std::set<std::string> folders;
    for (const Job& job : jobs)
        if (!job.output.empty() && job.output != "-") folders.insert(Utf8FromPath(PathFromUtf8(job.output).parent_path()));
    for (const std::string& folder : folders) SyncFolderOf(folder);
}

int RunJobs(const Arguments& arguments, const std::vector<Job>& jobs) {
    const bool anyToStandardOutput =
        std::any_of(jobs.begin(), jobs.end(), [](const Job& job) { return job.output == "-"; });

    // The threads go to files first: up to that many run at once (no more
    // than the outputs a process keeps in flight), and each file's parse
    // shares out the rest. One file gets them all; a batch of at least as
    // many files as threads runs each file on one.
    const unsigned totalThreads = PackThreadCount(arguments.threads);
    unsigned threads = std::min(totalThreads, kMaxFilesInFlight);
    if (anyToStandardOutput) threads = 1;  // one stream after the other
    if (threads > 1 && OutputFeedsAnInput(jobs)) threads = 1;
    threads = std::min<unsigned>(threads, unsigned(std::max<size_t>(jobs.size(), 1)));
    const unsigned threadsPerFile = totalThreads / threads;

    // The gzip form is silent unless asked, as gzip is under tar and in pipes.
    const bool progressWanted =
        !arguments.quiet && arguments.progress.value_or(!arguments.gzipForm && IsTerminal(StandardStream::Error));
    ProgressLine progress(progressWanted);
    std::optional<OutputFile> standardOutput;
    if (anyToStandardOutput) standardOutput.emplace(OutputFile::StandardOutput());
    const JobRunner runner(arguments, progress, standardOutput ? &*standardOutput : nullptr,
                           threadsPerFile);

    int status = 0;
    auto print = [&](const Report& report) {
        if (!report.out.empty()) progress.Print(stdout, report.out);
        if (!report.err.empty()) progress.Print(stderr, report.err);
        status = CombinedStatus(status, report.status);
    };
    if (threads == 1) {
        for (const Job& job : jobs) print(runner.Run(job));
        return status;
    }

    // Workers take the jobs in order; their reports are printed in that order
    // as they come.
    std::vector<Report> reports(jobs.size());
    std::vector<bool> finished(jobs.size(), false);
    std::mutex mutex;
    std::condition_variable finishedOne;
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t index; (index = next++) < jobs.size();) {
            Report report = runner.Run(jobs[index]);
            {
                std::lock_guard<std::mutex> lock(mutex);
                reports[index] = std::move(report);
                finished[index] = true;
            }
            finishedOne.notify_all();
        }
    };
    // A worker that cannot be started leaves its files to the others; with
    // none, the files run here, in order.
    std::vector<std::thread> workers;
    try {
        for (unsigned k = 0; k < threads; ++k) workers.emplace_back(work);
    } catch (const std::system_error&) {
    }
    if (workers.empty()) {
        for (const Job& job : jobs) print(runner.Run(job));
        return status;
    }
    for (size_t index = 0; index < jobs.size(); ++index) {
        std::unique_lock<std::mutex> lock(mutex);
        finishedOne.wait(lock, [&] { return finished[index]; });
        const Report report = std::move(reports[index]);
        lock.unlock();
        print(report);
    }
    for (std::thread& worker : workers) worker.join();
    return status;
}

}  // namespace

int RunBatch(const Arguments& arguments) {
    if (arguments.command == Command::Test) return TestFiles(arguments);
    if (arguments.command == Command::List) return ListFiles(arguments);
    const std::vector<Job> jobs = PlanJobs(arguments);
    const int status = RunJobs(arguments, jobs);
    if (IsBatch(arguments)) SyncOutputFolders(jobs);
    return status;
}
