#include "plan.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "zenk_files.h"

namespace {

namespace fs = std::filesystem;  // paths put together and taken apart; never asked of the system

// What lies at a path named, not through a link: asked once, for every
// check the plan makes of it.
struct NamedStatus {
    std::optional<FileStatus> status;
    int error = 0;  // why there is no status
};

// The status of a path named, where a check needs it: the regular files
// of a batch, and the gzip form's names (not to standard output, which
// takes any name).
std::optional<NamedStatus> StatusIfChecked(const Arguments& arguments, const std::string& path) {
    if (path == "-" || !(arguments.regularFilesOnly || (arguments.skipMisnamed && !arguments.toStandardOutput)))
        return std::nullopt;
    NamedStatus named{StatusOfPath(path, false)};
    if (!named.status) named.error = LastSystemError();
    return named;
}

// The input a name of the gzip form's unpacking means: the name, or where
// no such file exists and the name lacks the suffix, the name with it, as
// gzip -d takes FILE for FILE.gz.
std::string InputAsFound(const Arguments& arguments, const std::string& path) {
    if (arguments.form != Form::Gzip || arguments.command == Command::Compress || path == "-" ||
        HasSuffix(path, arguments.suffix) || StatusOfPath(path, false))
        return path;
    const std::string packed = path + arguments.suffix;
    return StatusOfPath(packed, false) ? packed : path;
}

// An input of a batch, and its path below the folder it was found under
// (just its name unless -r), which --output-dir keeps.
struct Input {
    std::string path;
    fs::path below;
    std::string problem;  // why it is skipped, if it is
    std::optional<TreePlace> place;  // with -r
    std::optional<NamedStatus> named;  // of a path named, where checked
    uint64_t size = 0;  // as listed, with -r
};

// A batch takes regular files only, where the form says so, and never
// reads through a symbolic link named among them; a single input may be
// anything readable. A folder is named when it is opened.
std::string NotRegularProblem(const Arguments& arguments, const std::string& path,
                              const std::optional<NamedStatus>& named) {
    if (!arguments.regularFilesOnly || !named || !named->status) return {};
    const FileKind kind = named->status->kind;
    if (kind == FileKind::Regular || kind == FileKind::Folder) return {};
    return OpenError(path, "Not a regular file");
}

// The files of `folder`, at `place` (its name unused), and of the folders
// under it, by their descriptors. What cannot be listed, opened or taken is
// an input with its problem, so that it is named.
void WalkFolder(const Arguments& arguments, const Folder& folder, const TreePlace& place, std::vector<Input>& found) {
    fs::path below;
    for (const std::string& name : place.folders) below /= PathFromUtf8(name);
    std::vector<Folder::Entry> entries;
    try {
        entries = folder.List();
    } catch (const FileError& error) {
        found.push_back({folder.path(), below, error.what(), std::nullopt, {}});
        return;
    }
    for (const Folder::Entry& entry : entries) {
        const std::string path = folder.PathOf(entry.name);
        TreePlace at{place.root, place.held, place.folders, entry.name};
        if (entry.type == Folder::Type::Folder) {
            at.folders.push_back(entry.name);
            try {
                WalkFolder(arguments, folder.Child(entry.name), at, found);
            } catch (const FileError& error) {
                found.push_back({path, below / PathFromUtf8(entry.name), error.what(), std::nullopt, {}});
            }
            continue;
        }
        // What an output in flight was written to when its process was
        // killed outright: never an input.
        if (IsTemporaryName(entry.name)) continue;
        const bool packed = HasSuffix(entry.name, arguments.suffix);
        if (packed != (arguments.command == Command::Decompress)) continue;
        std::string problem;
        if (entry.error != 0) problem = OpenError(path, SystemReason(entry.error));
        else if (entry.type != Folder::Type::File) problem = OpenError(path, "Not a regular file");
        found.push_back({path, below / PathFromUtf8(entry.name), problem, at, {}, entry.size});
    }
}

bool IsFolder(const std::string& path) {
    const std::optional<FileStatus> status = StatusOfPath(path, true);
    return status && status->kind == FileKind::Folder;
}

// With -r the regular files under each folder, in name order, without
// following links; compress leaves out packed files, decompress takes only
// those. A path that is no folder is an input as it stands.
std::vector<Input> ListInputs(const Arguments& arguments) {
    std::vector<Input> inputs;
    for (const std::string& named : arguments.paths) {
        const std::string path = InputAsFound(arguments, named);
        if (!arguments.recursive || !IsFolder(path)) {
            if (arguments.excludePacked && arguments.command == Command::Compress &&
                HasSuffix(path, arguments.suffix))
                continue;
            std::optional<NamedStatus> named = StatusIfChecked(arguments, path);
            const std::string problem = NotRegularProblem(arguments, path, named);
            inputs.push_back({path, PathFromUtf8(path).filename(), problem, std::nullopt, std::move(named)});
            continue;
        }
        std::vector<Input> found;
        try {
            const auto held = std::make_shared<const Folder>(Folder::Open(path));
            WalkFolder(arguments, *held, TreePlace{path, held, {}, {}}, found);
        } catch (const FileError& failure) {
            found.push_back({path, PathFromUtf8(path).filename(), failure.what(), std::nullopt, {}});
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
    job.inputSize = input.size;
    if (input.named && input.named->status && input.named->status->kind == FileKind::Regular) {
        job.inputIdentity = input.named->status->identity;
        job.inputSize = input.named->status->size;
    }
    if (!job.problem.empty()) {
        job.output.clear();
        return job;
    }
    if (arguments.toStandardOutput || input.path == "-") return job;
    const bool compress = arguments.command == Command::Compress;
    std::string below = Utf8FromPath(input.below);
    std::string beside = input.path;
    if (arguments.skipMisnamed && input.named) {  // a walk takes only names it can
        // As gzip: a missing file is an error and a folder is left alone,
        // whatever their names.
        const std::optional<FileStatus>& status = input.named->status;
        if (!status) {
            job.output.clear();
            job.problem = OpenError(input.path, SystemReason(input.named->error));
            return job;
        }
        if (status->kind == FileKind::Folder || compress == HasSuffix(beside, arguments.suffix)) {
            job.output.clear();
            job.skipped = true;
            job.problem = status->kind == FileKind::Folder ? input.path + " is a directory -- ignored"
                          : compress ? input.path + " already has " + arguments.suffix + " suffix -- unchanged"
                                     : input.path + ": unknown suffix -- ignored";
            return job;
        }
    }
    // --output-dir-flat puts every output in DIR itself.
    if (arguments.outputDirFlat) below = Utf8FromPath(input.below.filename());
    if (compress) {
        below += arguments.suffix;
        beside += arguments.suffix;
    } else if (HasSuffix(beside, arguments.suffix) && HasSuffix(below, arguments.suffix)) {
        below.resize(below.size() - arguments.suffix.size());
        beside.resize(beside.size() - arguments.suffix.size());
    } else {
        job.output.clear();
        job.problem = "File name \"" + input.path + "\" does not end in " + arguments.suffix;
        return job;
    }
    job.output = arguments.outputDir.empty() ? beside
                                             : Utf8FromPath(PathFromUtf8(arguments.outputDir) / PathFromUtf8(below));
    if (input.place) {
        job.inputPlace = input.place;
        job.outputPlace = *input.place;
        if (!arguments.outputDir.empty()) {
            job.outputPlace->root = arguments.outputDir;
            job.outputPlace->held.reset();
            if (arguments.outputDirFlat) job.outputPlace->folders.clear();
        }
        job.outputPlace->name = Utf8FromPath(PathFromUtf8(below).filename());
    }
    return job;
}

// Where a path's name lies as the system sees it: its folder by identity
// (by full path while the folder does not exist) and its name as that
// folder compares names. Two paths with one place name one file, whatever
// links or letter cases lead there.
struct NamePlace {
    std::optional<FileIdentity> folder;
    std::string folderPath;
    std::string name;
    auto operator<=>(const NamePlace&) const = default;
};

// Finds the places of names, each folder asked of the system once, and the
// current folder once for all relative names.
class NamePlaces {
public:
    NamePlace Of(const std::string& path) {
        const fs::path full = FullPathOf(path);
        NamePlace place = FolderPlace(Utf8FromPath(full.parent_path()));
        place.name = NameAsCompared(Utf8FromPath(full.filename()));
        return place;
    }

private:
    fs::path FullPathOf(const std::string& path) {
        const fs::path given = PathFromUtf8(path);
        // "C:a" and "\\a" on Windows lie below another folder than the current one.
        if (given.empty() || given.is_absolute() || given.has_root_name() || given.has_root_directory())
            return PathFromUtf8(FullPath(path));
        if (!current_) current_ = AbsolutePath(".");
        if (current_->empty()) return PathFromUtf8(FullPath(path));
        return (*current_ / given).lexically_normal();
    }

    NamePlace FolderPlace(const std::string& folder) {
        const auto known = folders_.find(folder);
        if (known != folders_.end()) return known->second;
        NamePlace place;
        const std::optional<FileStatus> status = StatusOfPath(folder, true);
        if (status && status->kind == FileKind::Folder) place.folder = status->identity;
        else place.folderPath = folder;
        return folders_.emplace(folder, place).first->second;
    }

    std::map<std::string, NamePlace> folders_;
    std::optional<fs::path> current_;
};

// Two inputs of a batch with one output: the second fails, naming the first,
// and keeps its input, as it would run after the first in order.
void RefuseSharedOutputs(std::vector<Job>& jobs) {
    NamePlaces places;
    std::map<NamePlace, const Job*> firstByOutput;
    for (Job& job : jobs) {
        if (!job.problem.empty() || job.output == "-") continue;
        const auto [first, added] = firstByOutput.emplace(places.Of(job.output), &job);
        if (!added) job.problem = CreateError(job.output, "It is the output of \"" + first->second->input + "\" too");
    }
}

// A file's identity, where the path names one.
std::optional<FileIdentity> IdentityOfPath(const std::string& path) {
    if (path == "-") return std::nullopt;
    const std::optional<FileStatus> status = StatusOfPath(path, true);
    if (!status) return std::nullopt;
    return status->identity;
}

}  // namespace

std::vector<Job> PlanJobs(const Arguments& arguments) {
    if (arguments.command == Command::Test || arguments.command == Command::List) {
        std::vector<Job> jobs;
        for (const std::string& path : arguments.paths) {
            Job job;
            job.input = InputAsFound(arguments, path);
            jobs.push_back(job);
        }
        return jobs;
    }
    if (const std::optional<std::string> named = NamedOutput(arguments)) {
        Job job;
        job.input = arguments.paths[0];
        job.output = *named;
        job.outputNamed = true;
        job.problem = NotRegularProblem(arguments, job.input, StatusIfChecked(arguments, job.input));
        return {job};
    }
    std::vector<Job> jobs;
    for (const Input& input : ListInputs(arguments)) jobs.push_back(ImplicitJob(arguments, input));
    if (IsBatch(arguments)) RefuseSharedOutputs(jobs);
    return jobs;
}

bool OutputFeedsAnInput(const std::vector<Job>& jobs) {
    NamePlaces places;
    std::set<NamePlace> inputNames;
    std::set<FileIdentity> inputFiles;
    for (const Job& job : jobs) {
        if (job.input == "-") continue;
        inputNames.insert(places.Of(job.input));
        if (const auto identity = job.inputIdentity ? job.inputIdentity : IdentityOfPath(job.input))
            inputFiles.insert(*identity);
    }
    for (const Job& job : jobs) {
        if (job.output.empty() || job.output == "-") continue;
        if (inputNames.count(places.Of(job.output)) > 0) return true;
        if (const auto identity = IdentityOfPath(job.output); identity && inputFiles.count(*identity) > 0) return true;
    }
    return false;
}
