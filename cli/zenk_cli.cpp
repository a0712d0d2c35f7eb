// zenk-cli: packs and unpacks ZENK data files from scripts, one file or a
// batch, with the conventions of gzip, xz and zstd. This file reads the
// command line; batch.cpp does the file work.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "batch.h"
#include "zenk.h"
#include "zenk_files.h"

namespace {

const char kUsage[] =
    "Usage: zenk-cli compress   [OPTION...] IN [OUT]\n"
    "       zenk-cli decompress [OPTION...] IN [OUT]\n"
    "       zenk-cli compress   [OPTION...] -m FILE...   (or -r FOLDER...)\n"
    "       zenk-cli decompress [OPTION...] -m FILE...   (or -r FOLDER...)\n"
    "       zenk-cli test       [OPTION...] FILE...\n"
    "\n"
    "Packs IN into the ZENK packed form, or unpacks it, and writes OUT. Without\n"
    "OUT, compress writes IN.zenk and decompress writes IN without its .zenk.\n"
    "compress of one file prints the compression ratio and both sizes. test\n"
    "unpacks each packed FILE completely, keeping nothing, and prints its plain\n"
    "size.\n"
    "\n"
    "  -f, --force          replace existing outputs; write packed data to a\n"
    "                       terminal, or read it from one\n"
    "  -m, --multiple       every FILE is an input, each with its own output\n"
    "  -r, --recursive      the files under each FOLDER (implies -m); compress\n"
    "                       leaves out files ending in the suffix, decompress\n"
    "                       takes only those\n"
    "  -S, --suffix SUF     the suffix of packed files (default .zenk)\n"
    "      --output-dir DIR write outputs under DIR (keeping the path below\n"
    "                       each FOLDER with -r)\n"
    "  -c, --stdout         write to standard output (decompress: one input\n"
    "                       after the other)\n"
    "  -k, --keep           keep the inputs (the default)\n"
    "      --rm             remove each input once its output is complete\n"
    "  -q, --quiet          print no summary and no progress\n"
    "  -v, --verbose        one line per file with its sizes (with -m, -r)\n"
    "      --progress       show the progress line even when standard error\n"
    "                       is not a terminal\n"
    "      --no-progress    never show it\n"
    "  -T, --threads N      threads, shared out between the files of a batch\n"
    "                       and the parse of each (default: every core)\n"
    "      --best           pack smaller, at a few MB/s (any reader unpacks it)\n"
    "      --verify         unpack the result and compare it with IN before\n"
    "                       putting OUT in place\n"
    "  -h, --help           show this help and exit\n"
    "  -V, --version        show the version and exit\n"
    "\n"
    "IN may be - for standard input, OUT - for standard output (the summary\n"
    "then goes to standard error). An output is written in full to a temporary\n"
    "file beside it and only then put in place, with the input's times,\n"
    "permissions and owner.\n"
    "\n"
    "Exit status: 0 on success, 1 if any file failed, 2 on a usage error.\n";

// The value of an option that takes one: "--name=VALUE" (VALUE may be
// empty, and is then refused by the option's check), "-xVALUE", or the next
// word.
std::string OptionValue(const std::string& word, size_t valueAt,
                        const std::vector<std::string>& words, size_t& index) {
    if (valueAt < word.size() || (valueAt > 0 && word[valueAt - 1] == '=')) return word.substr(valueAt);
    if (index + 1 >= words.size()) throw UsageError{"option '" + word + "' needs a value"};
    return words[++index];
}

unsigned ThreadCount(const std::string& text) {
    char* end = nullptr;
    errno = 0;
    const unsigned long count = std::strtoul(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || count == 0 || count > kMaxPackThreads)
        throw UsageError{"--threads takes a number from 1 to " + std::to_string(kMaxPackThreads)};
    return unsigned(count);
}

Arguments ParseArguments(const std::vector<std::string>& words) {
    if (words.empty()) throw UsageError{"missing command"};
    Arguments arguments;
    std::optional<Command> command;
    bool optionsEnded = false;
    for (size_t index = 0; index < words.size(); ++index) {
        const std::string& word = words[index];
        const bool isOption = !optionsEnded && word.size() > 1 && word[0] == '-';
        if (!isOption) {
            if (!command) {
                if (word == "compress") command = Command::Compress;
                else if (word == "decompress") command = Command::Decompress;
                else if (word == "test") command = Command::Test;
                else throw UsageError{"unknown command '" + word + "'"};
            } else {
                arguments.paths.push_back(word);
            }
            continue;
        }
        if (word == "--") {
            optionsEnded = true;
        } else if (word.rfind("--", 0) == 0) {
            const size_t equals = word.find('=');
            const std::string name = word.substr(0, equals);
            const size_t valueAt = equals == std::string::npos ? word.size() : equals + 1;
            if (name == "--help" || name == "--version") {
                arguments.command = name == "--help" ? Command::Help : Command::Version;
                return arguments;
            }
            if (name == "--force") arguments.force = true;
            else if (name == "--multiple") arguments.multiple = true;
            else if (name == "--recursive") arguments.recursive = true;
            else if (name == "--suffix") arguments.suffix = OptionValue(word, valueAt, words, index);
            else if (name == "--output-dir") {
                arguments.outputDir = OptionValue(word, valueAt, words, index);
                arguments.outputDirGiven = true;
            }
            else if (name == "--stdout") arguments.toStandardOutput = true;
            else if (name == "--keep") arguments.removeInputs = false;
            else if (name == "--rm") arguments.removeInputs = true;
            else if (name == "--quiet") arguments.quiet = true;
            else if (name == "--verbose") arguments.verbose = true;
            else if (name == "--progress") arguments.progress = true;
            else if (name == "--no-progress") arguments.progress = false;
            else if (name == "--threads") arguments.threads = ThreadCount(OptionValue(word, valueAt, words, index));
            else if (name == "--best") arguments.best = true;
            else if (name == "--verify") arguments.verify = true;
            else throw UsageError{"unknown option '" + word + "'"};
        } else {
            // Short options, which may be joined (-kf); -S and -T take the rest
            // of the word or the next one.
            for (size_t at = 1; at < word.size(); ++at) {
                switch (word[at]) {
                case 'h': arguments.command = Command::Help; return arguments;
                case 'V': arguments.command = Command::Version; return arguments;
                case 'f': arguments.force = true; break;
                case 'm': arguments.multiple = true; break;
                case 'r': arguments.recursive = true; break;
                case 'c': arguments.toStandardOutput = true; break;
                case 'k': arguments.removeInputs = false; break;
                case 'q': arguments.quiet = true; break;
                case 'v': arguments.verbose = true; break;
                case 'S': arguments.suffix = OptionValue(word, at + 1, words, index); at = word.size(); break;
                case 'T': arguments.threads = ThreadCount(OptionValue(word, at + 1, words, index)); at = word.size(); break;
                default: throw UsageError{"unknown option '-" + std::string(1, word[at]) + "'"};
                }
            }
        }
    }
    if (!command) throw UsageError{"missing command"};
    arguments.command = *command;
    // With --stdout every path is an input, as with gzip -c.
    if (arguments.toStandardOutput && arguments.paths.size() > 1) arguments.multiple = true;
    CheckArguments(arguments);
    return arguments;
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
        std::printf("%s %s\n", kProgram, zenk_version());
        return CheckStandardOutput(0);
    default:
        break;
    }
    int status = 1;
    try {
        status = RunBatch(arguments);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", kProgram, WithClosingPeriod(ErrorMessage(error)).c_str());
    }
    return CheckStandardOutput(status);
}
