// zenk-cli: packs and unpacks ZENK data files from scripts.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "zenk_files.h"

namespace {

const char kProgram[] = "zenk-cli";
const char kVersion[] = "1.0.0";

const char kUsage[] =
    "Usage: zenk-cli compress [-f] [--best] [--verify] IN OUT\n"
    "       zenk-cli decompress [-f] IN OUT\n"
    "       zenk-cli test FILE...\n"
    "\n"
    "Packs IN into the ZENK packed form, or unpacks it, and writes OUT.\n"
    "compress prints the compression ratio and both sizes. test unpacks each\n"
    "packed FILE completely, keeping nothing, and prints its plain size.\n"
    "\n"
    "  -f, --force    replace OUT if it exists\n"
    "      --best     pack smaller, at a few MB/s (any reader unpacks it)\n"
    "      --verify   unpack the result and compare it with IN before\n"
    "                 writing OUT\n"
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the version and exit\n"
    "\n"
    "IN may be - for standard input, OUT - for standard output (the summary\n"
    "then goes to standard error). OUT is written in full to a temporary file\n"
    "beside it and only then put in place.\n"
    "\n"
    "Exit status: 0 on success, 1 on an error (for test: if any FILE fails),\n"
    "2 on a usage error.\n";

enum class Command { Compress, Decompress, Test, Help, Version };

struct Arguments {
    Command command = Command::Help;
    bool force = false;
    bool best = false;
    bool verify = false;
    std::string input;
    std::string output;
    std::vector<std::string> files;  // test
};

struct UsageError {
    std::string message;
};

Arguments ParseArguments(const std::vector<std::string>& words) {
    if (words.empty()) throw UsageError{"missing command"};
    Arguments arguments;
    std::vector<std::string> paths;
    bool optionsEnded = false;
    std::optional<Command> command;
    for (const std::string& word : words) {
        if (!optionsEnded && word == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && (word == "-h" || word == "--help")) {
            arguments.command = Command::Help;
            return arguments;
        } else if (!optionsEnded && (word == "-V" || word == "--version")) {
            arguments.command = Command::Version;
            return arguments;
        } else if (!optionsEnded && (word == "-f" || word == "--force")) {
            arguments.force = true;
        } else if (!optionsEnded && word == "--best") {
            arguments.best = true;
        } else if (!optionsEnded && word == "--verify") {
            arguments.verify = true;
        } else if (!optionsEnded && word.size() > 1 && word[0] == '-') {
            throw UsageError{"unknown option '" + word + "'"};
        } else if (!command) {
            if (word == "compress") command = Command::Compress;
            else if (word == "decompress") command = Command::Decompress;
            else if (word == "test") command = Command::Test;
            else throw UsageError{"unknown command '" + word + "'"};
        } else {
            paths.push_back(word);
        }
    }
    if (!command) throw UsageError{"missing command"};
    if (*command != Command::Compress && (arguments.best || arguments.verify))
        throw UsageError{std::string(arguments.best ? "--best" : "--verify") +
                         " applies to compress only"};
    if (*command == Command::Test) {
        if (arguments.force) throw UsageError{"--force does not apply to test"};
        if (paths.empty()) throw UsageError{"missing FILE"};
        arguments.command = *command;
        arguments.files = std::move(paths);
        return arguments;
    }
    if (paths.size() != 2)
        throw UsageError{paths.size() < 2 ? "missing IN or OUT" : "too many paths"};
    arguments.command = *command;
    arguments.input = paths[0];
    arguments.output = paths[1];
    return arguments;
}

// Prints "FILE: N bytes" for each file that unpacks completely and the error
// for each one that does not, going on with the rest. Returns the exit status.
int TestFiles(const std::vector<std::string>& files) {
    int status = 0;
    for (const std::string& file : files) {
        try {
            InputFile input = file == "-" ? InputFile::StandardInput() : InputFile::Open(file);
            const uint64_t plainSize = TestFile(input);
            std::printf("%s: %llu bytes\n", file.c_str(), static_cast<unsigned long long>(plainSize));
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s: %s: %s\n", kProgram, file.c_str(),
                         WithClosingPeriod(ErrorMessage(error)).c_str());
            status = 1;
        }
        std::fflush(stdout);
    }
    return status;
}

void Run(const Arguments& arguments) {
    InputFile input = arguments.input == "-" ? InputFile::StandardInput()
                                             : InputFile::Open(arguments.input);
    const bool toStandardOutput = arguments.output == "-";
    OutputFile output =
        toStandardOutput
            ? OutputFile::StandardOutput()
            : OutputFile::Create(arguments.output, input,
                                 arguments.force ? Replace::Always : Replace::Never);
    if (arguments.command == Command::Decompress) {
        UnpackFile(input, output);
        return;
    }
    PackOptions options;
    options.parse = arguments.best ? Parse::Optimal : Parse::Greedy;
    options.verify = arguments.verify;
    const PackSummary summary = PackFile(input, output, options);
    std::FILE* report = toStandardOutput ? stderr : stdout;
    for (const std::string& line : SummaryLines(summary)) std::fprintf(report, "%s\n", line.c_str());
}


// What went to standard output must have arrived: a summary or a listing
// lost on a full disk is a failure.
int CheckStandardOutput(int status) {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
    std::fprintf(stderr, "%s: Cannot write to standard output. %s.\n", kProgram,
                 std::strerror(errno));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    GuardStandardStreams();
    InstallSignalCleanup();
    Arguments arguments;
    try {
        arguments = ParseArguments(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& error) {
        std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kProgram,
                     error.message.c_str(), kProgram);
        return 2;
    }
    switch (arguments.command) {
    case Command::Help:
        std::fputs(kUsage, stdout);
        return CheckStandardOutput(0);
    case Command::Version:
        std::printf("%s %s\n", kProgram, kVersion);
        return CheckStandardOutput(0);
    case Command::Test:
        return CheckStandardOutput(TestFiles(arguments.files));
    default:
        break;
    }
    try {
        Run(arguments);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", kProgram,
                     WithClosingPeriod(ErrorMessage(error)).c_str());
        return 1;
    }
    return CheckStandardOutput(0);
}
