// zenk-cli: packs and unpacks ZENK data files from scripts.
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "zenk_files.h"

namespace {

const char kProgram[] = "zenk-cli";
const char kVersion[] = "1.0.0";

const char kUsage[] =
    "Usage: zenk-cli compress [-f] IN OUT\n"
    "       zenk-cli decompress [-f] IN OUT\n"
    "\n"
    "Packs IN into the ZENK packed form, or unpacks it, and writes OUT.\n"
    "compress prints the compression ratio and both sizes.\n"
    "\n"
    "  -f, --force    replace OUT if it exists\n"
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the version and exit\n"
    "\n"
    "IN may be - for standard input, OUT - for standard output (the summary\n"
    "then goes to standard error). OUT is written in full to a temporary file\n"
    "beside it and only then put in place.\n"
    "\n"
    "Exit status: 0 on success, 1 on an error, 2 on a usage error.\n";

enum class Command { Compress, Decompress, Help, Version };

struct Arguments {
    Command command = Command::Help;
    bool force = false;
    std::string input;
    std::string output;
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
        } else if (!optionsEnded && word.size() > 1 && word[0] == '-') {
            throw UsageError{"unknown option '" + word + "'"};
        } else if (!command) {
            if (word == "compress") command = Command::Compress;
            else if (word == "decompress") command = Command::Decompress;
            else throw UsageError{"unknown command '" + word + "'"};
        } else {
            paths.push_back(word);
        }
    }
    if (!command) throw UsageError{"missing command"};
    if (paths.size() != 2)
        throw UsageError{paths.size() < 2 ? "missing IN or OUT" : "too many paths"};
    arguments.command = *command;
    arguments.input = paths[0];
    arguments.output = paths[1];
    return arguments;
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
    const PackSummary summary = PackFile(input, output);
    std::FILE* report = toStandardOutput ? stderr : stdout;
    for (const std::string& line : SummaryLines(summary)) std::fprintf(report, "%s\n", line.c_str());
}

}  // namespace

int main(int argc, char** argv) {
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
        return 0;
    case Command::Version:
        std::printf("%s %s\n", kProgram, kVersion);
        return 0;
    default:
        break;
    }
    try {
        Run(arguments);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "%s: Not enough memory.\n", kProgram);
        return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", kProgram, WithClosingPeriod(error.what()).c_str());
        return 1;
    }
    return 0;
}
