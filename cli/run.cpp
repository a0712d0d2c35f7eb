#include "run.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "progress_line.h"
#include "zenk_files.h"

namespace {

// Packed data is never read from or written to a terminal, unless forced.
void RefuseTerminal(StandardStream stream, bool force) {
    if (force || !IsTerminal(stream)) return;
    throw FileError(stream == StandardStream::Input ? "Packed data is not read from a terminal; use -f to force"
                                                    : "Packed data is not written to a terminal; use -f to force");
}

// The --output-dir, made where missing and opened once, at its first
// output, for the whole batch: a link put in its place meanwhile leads
// nowhere. Opened again only while it cannot be opened at all.
class HeldOutputFolder {
public:
    explicit HeldOutputFolder(std::string path) : path_(std::move(path)) {}

    std::shared_ptr<const Folder> Get() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!folder_) {
            MakeFolders(path_);
            folder_ = std::make_shared<const Folder>(Folder::Open(path_));
        }
        return folder_;
    }

private:
    const std::string path_;
    std::mutex mutex_;
    std::shared_ptr<const Folder> folder_;
};

// How a batch's threads are shared out: up to `files` files at once (no
// more than the outputs a process keeps in flight), and each file's parse
// on `perFile`. One file gets them all; a batch of at least as many files
// as threads runs each file on one.
struct ThreadShare {
    unsigned files = 1;
    unsigned perFile = 1;
};

bool AnyToStandardOutput(const std::vector<Job>& jobs) {
    return std::any_of(jobs.begin(), jobs.end(), [](const Job& job) { return job.output == "-"; });
}

// A further file in flight costs a thread's start and end, about what
// packing a few KiB costs: one is taken on for each this much input of the
// batch, so that a batch of a few small files runs on the calling thread
// alone.
constexpr uint64_t kInputBytesPerFileInFlight = uint64_t(128) << 10;

// The one place where a request of 0 threads becomes every core.
ThreadShare ShareThreads(const Arguments& arguments, const std::vector<Job>& jobs) {
    const unsigned total = PackThreadCount(arguments.threads);
    unsigned files = std::min(total, kMaxFilesInFlight);
    if (AnyToStandardOutput(jobs)) files = 1;  // one stream after the other
    files = std::min<unsigned>(files, unsigned(std::max<size_t>(jobs.size(), 1)));
    const unsigned perFile = total / files;
    uint64_t bytes = 0;
    for (const Job& job : jobs) bytes += job.inputSize;
    files = unsigned(std::min<uint64_t>(files, 1 + bytes / kInputBytesPerFileInFlight));
    if (files > 1 && OutputFeedsAnInput(jobs)) return {1, total};
    return {files, perFile};
}

// Runs one job: open the input, open the output, act, remove the input.
class JobRunner {
public:
    JobRunner(const Arguments& arguments, const Voice& voice, ProgressLine& progress, OutputFile* standardOutput,
              unsigned threadsPerFile)
        : arguments_(arguments), voice_(voice), progress_(progress), standardOutput_(standardOutput),
          threadsPerFile_(threadsPerFile), outputDir_(arguments.outputDir) {}

    Report Run(const Job& job) const {
        Report report;
        try {
            if (job.skipped) {
                voice_.Skipped(job, report);
                return report;
            }
            if (!job.problem.empty()) throw FileError(job.problem);
            Perform(job, report);
        } catch (const std::exception& error) {
            voice_.Failed(job, error, report);
        }
        return report;
    }

    // The folder of the last output that replaced a file, synced at the end
    // of the run: the replaced files' bytes are on disk already, and this
    // makes their new names last. Best effort, as every folder's sync.
    void SyncReplacingFolders() const {
        std::lock_guard<std::mutex> lock(replacedMutex_);
        if (replacedIn_) replacedIn_->Sync();
        replacedIn_.reset();
    }

private:
    void Perform(const Job& job, Report& report) const {
        const bool compress = arguments_.command == Command::Compress;
        if (!compress && job.input == "-") RefuseTerminal(StandardStream::Input, arguments_.force);
        if (compress && job.output == "-") RefuseTerminal(StandardStream::Output, arguments_.force);

        std::shared_ptr<const Folder> inputFolder;
        if (job.inputPlace) inputFolder = OpenFolderOf(*job.inputPlace, false);
        InputFile input = job.input == "-" ? InputFile::StandardInput()
                          : inputFolder    ? InputFile::OpenIn(*inputFolder, job.inputPlace->name, job.input)
                                           : InputFile::Open(job.input);
        std::optional<OutputFile> ownOutput;
        OutputFile* output = standardOutput_;
        if (job.output == "-") {
            output->CheckNotInput(input);
        } else {
            OpenOutput(job, input, inputFolder, ownOutput);
            output = &*ownOutput;
        }

        // Asked before the action commits the output.
        const bool putInPlace = output->mode() == OutputFile::Mode::Beside;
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

        uint64_t leftOut = 0;  // bytes of the input not in the output
        if (compress) {
            PackOptions options;
            options.parse = arguments_.best ? Parse::Optimal : Parse::Greedy;
            options.verify = arguments_.verify;
            options.threads = threadsPerFile_;
            voice_.Packed(job, PackFile(input, *output, options, control), report);
        } else {
            const UnpackResult result = UnpackFile(input, *output, control);
            leftOut = result.bytesAfter;
            voice_.Unpacked(job, result, inputDone, report);
        }
        if (output->ReplacedAFile() && !arguments_.removeInputs) NoteReplacedIn(output->FolderOfFile());
        for (const std::string& warning : output->Warnings()) voice_.Warned(job, warning, report);
        if (arguments_.removeInputs && job.input != "-") {
            if (leftOut > 0)
                voice_.Warned(job, NotRemovedForItsTail(job, leftOut), report);
            else
                RemoveInput(job, input, inputFolder, *output, putInPlace);
        }
    }

    // An input is removed only when every one of its bytes is in the output
    // (zero padding aside).
    static std::string NotRemovedForItsTail(const Job& job, uint64_t leftOut) {
        return "Input \"" + job.input + "\" not removed: " + ByteCount(leftOut) +
               " after its last packed stream left out of the output";
    }

    // The folder of `place`, reached a name at a time from the FOLDER the
    // plan opened, or from the --output-dir; with `create`, the folders
    // below it are made where missing.
    std::shared_ptr<const Folder> OpenFolderOf(const TreePlace& place, bool create) const {
        std::shared_ptr<const Folder> root = place.held ? place.held : outputDir_.Get();
        if (place.folders.empty()) return root;
        Folder folder = root->Child(place.folders.front(), create);
        for (size_t k = 1; k < place.folders.size(); ++k) folder = folder.Child(place.folders[k], create);
        return std::make_shared<const Folder>(std::move(folder));
    }

    // The folder of an output named after its input beside it, reached by
    // its path as OutputFile::Create reaches it, opened at the first output
    // there and held while the next outputs go to the same folder.
    std::shared_ptr<const Folder> FolderOfImplicit(const Job& job) const {
        const std::string path = Utf8FromPath(PathFromUtf8(job.output).parent_path());
        std::lock_guard<std::mutex> lock(folderMutex_);
        if (!lastFolder_ || lastFolderPath_ != path) {
            std::optional<Folder> folder = Folder::TryOpen(path);
            if (!folder) throw FileError(CreateError(job.output, SystemReason(LastSystemError())));
            lastFolder_ = std::make_shared<const Folder>(std::move(*folder));
            lastFolderPath_ = path;
        }
        return lastFolder_;
    }

    // A tree's output beside its input goes into the folder the input was
    // read from.
    void OpenOutput(const Job& job, const InputFile& input, const std::shared_ptr<const Folder>& inputFolder,
                    std::optional<OutputFile>& output) const {
        const Replace replace = arguments_.force ? Replace::Always : Replace::Never;
        const bool underOutputDir = !arguments_.outputDir.empty();
        if (job.outputPlace) {
            const bool beside = inputFolder && job.inputPlace && job.outputPlace->held &&
                                job.outputPlace->held == job.inputPlace->held &&
                                job.outputPlace->folders == job.inputPlace->folders;
            output.emplace(OutputFile::CreateIn(beside ? inputFolder : OpenFolderOf(*job.outputPlace, underOutputDir),
                                                job.outputPlace->name, input, replace));
        } else if (underOutputDir && !job.outputNamed) {
            output.emplace(OutputFile::CreateIn(outputDir_.Get(), Utf8FromPath(PathFromUtf8(job.output).filename()), input,
                                                replace));
        } else if (!job.outputNamed) {
            output.emplace(OutputFile::CreateIn(FolderOfImplicit(job), Utf8FromPath(PathFromUtf8(job.output).filename()),
                                                input, replace));
        } else {
            output.emplace(OutputFile::Create(job.output, input, replace, OutputFile::Links::Follow));
        }
        if (job.input != "-") output->TakeMetadataOf(input);
        // Only what a crash could lose is synced, in every form: an output
        // whose input is removed, with its folder, before the removal; an
        // output that replaces a file, before it takes the name, and its
        // folder once at the end; a new file not at all.
        if (!arguments_.removeInputs) output->SetDurability(OutputFile::Durability::WhereDataIsAtStake);
    }

    // Only once the output is complete and in place, and only the very file
    // that was read: its name may have been given to another file since.
    static void RemoveInput(const Job& job, const InputFile& input, const std::shared_ptr<const Folder>& inputFolder,
                            const OutputFile& output, bool putInPlace) {
        if (!putInPlace)
            throw FileError("Input \"" + job.input + "\" not removed: its output is no file put in place");
        if (!output.MetadataKept())
            throw FileError("Input \"" + job.input + "\" not removed: its output lacks some of its metadata");
        const std::optional<FileStatus> now =
            inputFolder ? inputFolder->StatusOf(job.inputPlace->name) : StatusOfPath(job.input, true);
        if (!now || now->identity != input.Identity())
            throw FileError("Input \"" + job.input + "\" not removed: the name now refers to another file");
        if (!(inputFolder ? inputFolder->Remove(job.inputPlace->name) : RemoveFile(job.input)))
            throw FileError("Cannot remove file \"" + job.input + "\". " + SystemReason(LastSystemError()));
    }

    // Each folder where a file was replaced is synced after its last
    // replacement: one is held until a replacement in another folder, or
    // the end of the run, syncs it, so that a batch syncs each folder about
    // once, and holds no more than one open for it.
    void NoteReplacedIn(const std::shared_ptr<const Folder>& folder) const {
        if (!folder) return;
        std::shared_ptr<const Folder> done;
        {
            std::lock_guard<std::mutex> lock(replacedMutex_);
            if (replacedIn_ && replacedIn_->path() == folder->path()) return;
            done = std::exchange(replacedIn_, folder);
        }
        if (done) done->Sync();
    }

    const Arguments& arguments_;
    const Voice& voice_;
    ProgressLine& progress_;
    OutputFile* const standardOutput_;
    const unsigned threadsPerFile_;  // of the greedy parse
    mutable HeldOutputFolder outputDir_;
    mutable std::mutex folderMutex_;
    mutable std::shared_ptr<const Folder> lastFolder_;  // of FolderOfImplicit
    mutable std::string lastFolderPath_;
    mutable std::mutex replacedMutex_;
    mutable std::shared_ptr<const Folder> replacedIn_;  // to sync, of NoteReplacedIn
};

// Prints each report as its job's turn comes, keeping the combined status.
class ReportPrinter {
public:
    explicit ReportPrinter(ProgressLine& progress) : progress_(progress) {}
    void Print(const Report& report) {
        if (!report.out.empty()) progress_.Print(stdout, report.out);
        if (!report.err.empty()) progress_.Print(stderr, report.err);
        status_ = CombinedStatus(status_, report.status);
    }
    int status() const { return status_; }

private:
    ProgressLine& progress_;
    int status_ = 0;
};

InputFile OpenToTest(const Arguments& arguments, const Job& job) {
    if (job.input != "-") return InputFile::Open(job.input);
    if (arguments.testRefusesTerminal) RefuseTerminal(StandardStream::Input, arguments.force);
    return InputFile::StandardInput();
}

// Test and list: each file unpacked in full, in order, keeping nothing. The
// plain size that -l shows takes that full unpack.
int TestOrList(const Arguments& arguments, const std::vector<Job>& jobs, const Voice& voice) {
    ProgressLine progress(false);
    ReportPrinter printer(progress);
    const bool list = arguments.command == Command::List;
    uint64_t packedTotal = 0, plainTotal = 0;
    size_t listed = 0;
    if (list) {
        Report heading;
        voice.ListHeading(heading);
        printer.Print(heading);
    }
    for (const Job& job : jobs) {
        Report report;
        try {
            InputFile input = OpenToTest(arguments, job);
            const UnpackResult result = TestFile(input);
            if (list) {
                voice.Listed(job.input, result, report);
                packedTotal += result.InputSize();
                plainTotal += result.plainSize;
                ++listed;
            } else {
                voice.Tested(job, result, report);
            }
        } catch (const std::exception& error) {
            voice.Failed(job, error, report);
        }
        printer.Print(report);
    }
    if (listed > 1) {
        Report totals;
        voice.ListTotals(packedTotal, plainTotal, totals);
        printer.Print(totals);
    }
    return printer.status();
}

// The calling thread and `fileCount - 1` workers take the jobs in order;
// whoever finishes the job whose report is due prints it, and the reports
// after it that are ready, so that they come in order with no thread
// waiting for them. A worker that cannot be started leaves its files to
// the others.
void RunAtOnce(const std::vector<Job>& jobs, const JobRunner& runner, unsigned fileCount, ReportPrinter& printer) {
    std::vector<Report> reports(jobs.size());
    std::vector<bool> finished(jobs.size(), false);
    size_t printed = 0;
    std::mutex mutex;
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t index; (index = next++) < jobs.size();) {
            Report report = runner.Run(jobs[index]);
            std::lock_guard<std::mutex> lock(mutex);
            reports[index] = std::move(report);
            finished[index] = true;
            for (; printed < jobs.size() && finished[printed]; ++printed) {
                printer.Print(reports[printed]);
                reports[printed] = Report();
            }
        }
    };
    std::vector<std::thread> workers;
    try {
        for (unsigned k = 1; k < fileCount; ++k) workers.emplace_back(work);
    } catch (const std::system_error&) {
    }
    work();
    for (std::thread& worker : workers) worker.join();
}

}  // namespace

int RunJobs(const Arguments& arguments, const std::vector<Job>& jobs, const Voice& voice) {
    if (arguments.command == Command::Test || arguments.command == Command::List)
        return TestOrList(arguments, jobs, voice);

    int status = 0;
    {
        const ThreadShare share = ShareThreads(arguments, jobs);
        const bool progressWanted =
            !arguments.quiet &&
            arguments.progress.value_or(arguments.progressOnTerminal && IsTerminal(StandardStream::Error));
        ProgressLine progress(progressWanted);
        std::optional<OutputFile> standardOutput;
        if (AnyToStandardOutput(jobs)) standardOutput.emplace(OutputFile::StandardOutput());
        const JobRunner runner(arguments, voice, progress, standardOutput ? &*standardOutput : nullptr,
                               share.perFile);
        ReportPrinter printer(progress);
        if (share.files == 1) {
            for (const Job& job : jobs) printer.Print(runner.Run(job));
        } else {
            RunAtOnce(jobs, runner, share.files, printer);
        }
        runner.SyncReplacingFolders();
        status = printer.status();
    }
    return status;
}
