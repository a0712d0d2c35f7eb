// zenk-cli: packs and unpacks ZENK data files from scripts, one file or a
// batch, with the conventions of gzip, xz and zstd; as zenkcat and unzenk,
// it unpacks. This file reads the command line; batch.cpp does the file work.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch.h"
#include "zenk.h"
#include "zenk_files.h"

namespace {

const char kUsage[] =
    "Usage: zenk-cli [OPTION]... [FILE]...\n"
    "\n"
    "Packs each FILE into the ZENK packed form as FILE.zenk, or with -d unpacks\n"
    "FILE.zenk into FILE. Without FILE, or with -, packs standard input to\n"
    "standard output. zenkcat is zenk-cli -dc, unzenk zenk-cli -d.\n"
    "\n"
    "  -d, --decompress     unpack (also --uncompress)\n"
    "  -z, --compress       pack (the default)\n"
    "  -c, --stdout         write to standard output, keeping every FILE\n"
    "  -o, --output FILE    write the output of the one input to FILE\n"
    "  -t, --test           unpack each FILE completely, keeping nothing\n"
    "  -l, --list           list each packed FILE: packed and plain size, the\n"
    "                       space saved, the plain name (a full unpack each)\n"
    "  -k, --keep           keep the inputs (the default)\n"
    "      --rm             remove each input once its output is complete\n"
    "  -f, --force          replace existing outputs; write packed data to a\n"
    "                       terminal, or read it from one\n"
    "  -r, --recursive      the files under each FOLDER: packing leaves out\n"
    "                       files ending in the suffix, unpacking takes only\n"
    "                       those\n"
    "  -S, --suffix SUF     the suffix of packed files (default .zenk)\n"
    "      --output-dir DIR write outputs under DIR (keeping the path below\n"
    "                       each FOLDER with -r)\n"
    "  -q, --quiet          print no warnings\n"
    "  -v, --verbose        a line for each file on standard error\n"
    "      --progress       show a progress line on standard error\n"
    "  -T, --threads N      threads, shared out between the files and the parse\n"
    "                       of each (default: every core)\n"
    "  -1 ... -8, --fast    the greedy parse, the format's own (the default)\n"
    "  -9, --best           pack smaller, at a few MB/s (any reader unpacks it)\n"
    "      --verify         unpack the result and compare it with the input\n"
    "                       before putting the output in place\n"
    "  -h, --help           show this help and exit\n"
    "  -V, --version        show the version and exit\n"
    "\n"
    "Options may be joined (-dc, -kv). An output is written in full to a\n"
    "temporary file beside it and only then put in place, with the input's\n"
    "times, permissions and owner; an existing one is kept unless -f.\n"
    "\n"
    "Exit status: 0 on success, 1 if any file failed, 2 on a usage error or,\n"
    "when nothing failed, a warning: a FILE skipped for its name, or bytes after\n"
    "the end of a packed stream.\n"
    "\n"
    "Scripts written for earlier versions name a command first:\n"
    "  zenk-cli compress   [OPTION...] IN [OUT]\n"
    "  zenk-cli decompress [OPTION...] IN [OUT]\n"
    "  zenk-cli compress   [OPTION...] -m FILE...   (or -r FOLDER...)\n"
    "  zenk-cli decompress [OPTION...] -m FILE...   (or -r FOLDER...)\n"
    "  zenk-cli test       [OPTION...] FILE...\n"
    "There a second path is OUT, not an input (use -m for several inputs);\n"
    "compress of one file prints the compression ratio and both sizes, and\n"
    "test prints each FILE's plain size. -q prints no summary, -v a line per\n"
    "file of a batch, and --no-progress hides the progress line that a\n"
    "terminal shows.\n";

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

// The names the program answers to, each with its own default.
enum class Personality { Cli, Cat, Unzenk };

Personality PersonalityOf(const char* invokedAs) {
    std::string name = invokedAs ? invokedAs : "";
    name = name.substr(name.find_last_of('/') + 1);
    if (name == "zenkcat") return Personality::Cat;
    if (name == "unzenk") return Personality::Unzenk;
    return Personality::Cli;
}

std::optional<Command> CommandWord(const std::string& word) {
    if (word == "compress") return Command::Compress;
    if (word == "decompress") return Command::Decompress;
    if (word == "test") return Command::Test;
    return std::nullopt;
}

// The options of the gzip form alone, unknown after a command word.
constexpr std::string_view kGzipOnlyNames[] = {"--decompress", "--uncompress", "--compress", "--test",
                                               "--list",       "--fast",       "--output"};
constexpr std::string_view kGzipOnlyLetters = "dztlo123456789";

// What the gzip form's options choose: -t and -l over -d and -z, and of
// those the last.
struct GzipChoice {
    bool decompress = false;
    bool test = false;
    bool list = false;
    std::string firstSpelling;  // of the first option of the gzip form only

    void Saw(const std::string& spelling) {
        if (firstSpelling.empty()) firstSpelling = spelling;
    }
    Command Chosen() const {
        return list ? Command::List : test ? Command::Test : decompress ? Command::Decompress : Command::Compress;
    }
};

// Both forms: `zenk-cli COMMAND [OPTION...] PATH...` when the first word
// that is no option is a command word, else `zenk-cli [OPTION]... [FILE]...`.
// The options of the gzip form alone are unknown in the other.
Arguments ParseArguments(const std::vector<std::string>& words, Personality personality) {
    Arguments arguments;
    GzipChoice gzip;
    if (personality != Personality::Cli) gzip.decompress = true;
    if (personality == Personality::Cat) arguments.toStandardOutput = true;
    std::optional<Command> command;
    bool formKnown = false;  // once the first word that is no option is read
    bool optionsEnded = false;
    for (size_t index = 0; index < words.size(); ++index) {
        const std::string& word = words[index];
        const bool isOption = !optionsEnded && word.size() > 1 && word[0] == '-';
        if (!isOption) {
            if (!formKnown) {
                formKnown = true;
                if (personality == Personality::Cli) command = CommandWord(word);
                if (command) continue;
            }
            arguments.paths.push_back(word);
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
            else if (name == "--decompress" || name == "--uncompress") gzip.decompress = true;
            else if (name == "--compress") gzip.decompress = false;
            else if (name == "--test") gzip.test = true;
            else if (name == "--list") gzip.list = true;
            else if (name == "--fast") arguments.best = false;
            else if (name == "--output") {
                arguments.outputName = OptionValue(word, valueAt, words, index);
                arguments.outputNameGiven = true;
            }
            else throw UsageError{"unknown option '" + word + "'"};
            if (std::find(std::begin(kGzipOnlyNames), std::end(kGzipOnlyNames), name) != std::end(kGzipOnlyNames))
                gzip.Saw(word);
        } else {
            // Short options, which may be joined (-kf); -S, -T and -o take the
            // rest of the word or the next one.
            for (size_t at = 1; at < word.size(); ++at) {
                const char letter = word[at];
                switch (letter) {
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
                case 'd': gzip.decompress = true; break;
                case 'z': gzip.decompress = false; break;
                case 't': gzip.test = true; break;
                case 'l': gzip.list = true; break;
                case 'o':
                    arguments.outputName = OptionValue(word, at + 1, words, index);
                    arguments.outputNameGiven = true;
                    at = word.size();
                    break;
                default:
                    if (letter < '1' || letter > '9') throw UsageError{"unknown option '-" + std::string(1, letter) + "'"};
                    arguments.best = letter == '9';
                }
                if (kGzipOnlyLetters.find(letter) != std::string_view::npos) gzip.Saw("-" + std::string(1, letter));
            }
        }
    }
    if (command) {
        if (!gzip.firstSpelling.empty()) throw UsageError{"unknown option '" + gzip.firstSpelling + "'"};
        arguments.command = *command;
        // With --stdout every path is an input, as with gzip -c.
        if (arguments.toStandardOutput && arguments.paths.size() > 1) arguments.multiple = true;
    } else {
        arguments.gzipForm = true;
        arguments.command = gzip.Chosen();
        arguments.multiple = true;
        if (arguments.paths.empty()) arguments.paths.push_back("-");
    }
    CheckArguments(arguments);
    return arguments;
}

// What went to standard output must have arrived: a summary or a listing
// lost on a full disk is a failure.
int CheckStandardOutput(int status) {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
    std::fprintf(stderr, "%s: Cannot write to standard output. %s.\n", kProgram,
                 SystemReason(LastSystemError()).c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    GuardStandardStreams();
    InstallSignalCleanup();
    Arguments arguments;
    try {
        arguments = ParseArguments(ProgramArguments(argc, argv), PersonalityOf(argv[0]));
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
