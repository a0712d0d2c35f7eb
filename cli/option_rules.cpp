// The rules of which options and paths go together, checked once the
// command line is read and before any file is touched.
#include "options.h"

#include "zenk_files.h"

namespace {

// Whether an output named `path` is a file that is put in place: not
// standard output, nor an existing device or pipe.
bool IsFileToPutInPlace(const std::string& path) {
    if (path == "-") return false;
    const std::optional<FileStatus> status = StatusOfPath(path, true);
    return !status || status->kind == FileKind::Regular;
}

// The gzip form's paths; false when no more rules apply (-t and -l write
// nothing).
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

// The command forms' paths; false when no more rules apply (test writes
// nothing).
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
        if (arguments.paths.size() > 2) throw UsageError{"too many paths (for several inputs use -m)"};
        if (arguments.paths.size() == 2 && (arguments.toStandardOutput || !arguments.outputDir.empty()))
            throw UsageError{"OUT cannot go with --stdout or --output-dir"};
    }
    return true;
}

}  // namespace

void CheckArguments(const Arguments& arguments) {
    const bool compress = arguments.command == Command::Compress;
    // The gzip form takes a level with -d, -t and -l, and ignores it, as gzip does.
    if (!compress && ((arguments.best && arguments.form != Form::Gzip) || arguments.verify))
        throw UsageError{std::string(arguments.verify ? "--verify" : "--best") + " applies to compress only"};
    if (arguments.suffix.empty()) throw UsageError{"--suffix must not be empty"};
    // A suffix names a file beside its input, never one in another folder
    // nor another stream of the same file.
    for (const char c : kNameBreakers)
        if (arguments.suffix.find(c) != std::string::npos)
            throw UsageError{"--suffix must not contain '" + std::string(1, c) + "'"};
    if (arguments.outputDirGiven && arguments.outputDir.empty())
        throw UsageError{std::string(arguments.outputDirFlat ? "--output-dir-flat" : "--output-dir") +
                         " must not be empty"};
    if (!(arguments.form == Form::Gzip ? CheckGzipPaths(arguments) : CheckCommandPaths(arguments))) return;
    if (arguments.toStandardOutput && !arguments.outputDir.empty())
        throw UsageError{"--stdout cannot go with --output-dir"};
    // --rm removes an input once its output file is in place: with standard
    // output, or an output named that is no regular file, nothing is put in
    // place.
    if (arguments.removeInputs) {
        if (arguments.toStandardOutput) throw UsageError{"--rm cannot go with --stdout"};
        const std::optional<std::string> named = NamedOutput(arguments);
        if (named && !IsFileToPutInPlace(*named))
            throw UsageError{"--rm cannot go with " + std::string(arguments.outputNameGiven ? "-o " : "OUT ") +
                             *named + (*named == "-" ? " (standard output)" : " (not a regular file)")};
    }
    // A reader stops at the end marker of the first stream: streams written
    // one after the other would lose all but the first.
    if (compress && arguments.toStandardOutput && (arguments.recursive || arguments.paths.size() > 1))
        throw UsageError{"compress writes one input only to standard output"};
}
