/*
 * Turns the command-line words into Arguments. ParseArguments walks the words and sorts them into
 * paths, long options and short options. Each option is looked up in the kOptions table, and its
 * apply function writes into a ParseState, which holds the Arguments and the gzip form's -d, -z,
 * -t and -l choices. After the walk, SetForm picks the command form (a command word came first) or
 * the gzip form and fills in what that form implies, and CheckArguments then enforces which
 * options go together. UsageText builds the help from the same table, and PersonalityOf sets
 * defaults from the name the program was run as.
 */
#include "options.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "zenk_files.h"

// What the parser has read so far: the arguments, and what the gzip form's
// own options chose (-t and -l over -d and -z, and of those the last).
struct ParseState {
    Arguments arguments;
    // Set true by -d and --uncompress and false by -z, so of those the last given wins.
    bool decompress = false;
    bool test = false;
    bool list = false;
    bool stop = false;  // --help or --version: nothing more is read
    // Holds the word as typed, such as "--decomp" or "-d"; SetForm reports it as unknown when a
    // command word was given.
    std::string firstGzipOnly;  // the first option given that the gzip form alone knows

    // "-l -t", "-t -l" and "-dl" all give List, because list is tested first whatever the order.
    Command GzipCommand() const {
        return list ? Command::List : test ? Command::Test : decompress ? Command::Decompress : Command::Compress;
    }
};

namespace {

// Refuses empty text, trailing characters such as "4x", a range error from strtoul, and counts
// above kMaxPackThreads; "8" gives 8.
unsigned ThreadCount(const std::string& text) {
    char* end = nullptr;
    // strtoul sets errno only on error, so it is cleared first or an older error would refuse a
    // good count.
    errno = 0;
    const unsigned long count = std::strtoul(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || count > kMaxPackThreads)
        throw UsageError{"--threads takes a number from 0 (every core) to " + std::to_string(kMaxPackThreads)};
    return unsigned(count);
}

// An option that sets a flag: of the arguments, or of the gzip form's choice.
template <class Flag>
void Assign(ParseState& state, Flag Arguments::*flag, bool value) {
    // The member may be of any type that takes a bool: for progress, a std::optional<bool>,
    // assigning true or false makes it set, which overrides the terminal default.
    state.arguments.*flag = value;
}
// Chosen over the template when the member pointer is of ParseState, as for decompress, test and
// list.
void Assign(ParseState& state, bool ParseState::*flag, bool value) { state.*flag = value; }

// Fixes the member and the value at compile time, so each table entry is a plain function of the
// one apply shape, and the option's value text is ignored.
template <auto flag, bool value>
void Set(ParseState& state, const std::string&) {
    Assign(state, flag, value);
}

// An option of gzip's that has nothing to do here, taken so that its
// scripts run.
void Ignore(ParseState&, const std::string&) {}

// The order of entries matters: OptionOfLetter returns the first entry that holds a letter,
// UsageText prints them in this order, and an entry with empty help is left out of the usage text.
constexpr Option kOptions[] = {
    {"d", "decompress", {}, OptionForms::GzipOnly, Set<&ParseState::decompress, true>,
     "unpack (also --uncompress)"},
    {"", "uncompress", {}, OptionForms::GzipOnly, Set<&ParseState::decompress, true>, {}},
    {"z", "compress", {}, OptionForms::GzipOnly, Set<&ParseState::decompress, false>,
     "pack (the default)"},
    {"c", "stdout", {}, OptionForms::Both, Set<&Arguments::toStandardOutput, true>,
     "write to standard output, keeping every FILE (also\n"
     "--to-stdout)"},
    {"", "to-stdout", {}, OptionForms::Both, Set<&Arguments::toStandardOutput, true>, {}},
    {"o", "output", "FILE", OptionForms::GzipOnly,
     [](ParseState& s, const std::string& value) {
         // The Given flag is kept apart from the name so that "-o ''" still counts as given and
         // can be refused.
         s.arguments.outputName = value;
         s.arguments.outputNameGiven = true;
     },
     "write the output of the one input to FILE"},
    {"t", "test", {}, OptionForms::GzipOnly, Set<&ParseState::test, true>,
     "unpack each FILE completely, keeping nothing: checks\n"
     "the structure of its streams, not their content (the\n"
     "format carries no checksum)"},
    {"l", "list", {}, OptionForms::GzipOnly, Set<&ParseState::list, true>,
     "list each packed FILE: packed and plain size, the\n"
     "space saved, the plain name (a full unpack each)"},
    {"k", "keep", {}, OptionForms::Both, Set<&Arguments::removeInputs, false>,
     "keep the inputs (the default)"},
    {"", "rm", {}, OptionForms::Both, Set<&Arguments::removeInputs, true>,
     "remove each input once its output is complete"},
    {"f", "force", {}, OptionForms::Both, Set<&Arguments::force, true>,
     "replace existing outputs; write packed data to a\n"
     "terminal, or read it from one"},
    {"m", "multiple", {}, OptionForms::Both, Set<&Arguments::multiple, true>, {}},
    {"r", "recursive", {}, OptionForms::Both, Set<&Arguments::recursive, true>,
     "the files under each FOLDER: packing leaves out\n"
     "files ending in the suffix, unpacking takes only\n"
     "those"},
    {"S", "suffix", "SUF", OptionForms::Both,
     [](ParseState& s, const std::string& value) { s.arguments.suffix = value; },
     "the suffix of packed files (default .zenk)"},
    {"", "output-dir", "DIR", OptionForms::Both,
     [](ParseState& s, const std::string& value) {
         s.arguments.outputDir = value;
         s.arguments.outputDirGiven = true;
         // --output-dir and --output-dir-flat share outputDir, so the last of the two given sets
         // both the folder and whether it is flat.
         s.arguments.outputDirFlat = false;
     },
     "write outputs under DIR (keeping the path below\n"
     "each FOLDER with -r)"},
    {"", "output-dir-flat", "DIR", OptionForms::Both,
     [](ParseState& s, const std::string& value) {
         s.arguments.outputDir = value;
         s.arguments.outputDirGiven = true;
         s.arguments.outputDirFlat = true;
     },
     "write every output in DIR itself"},
    {"", "exclude-compressed", {}, OptionForms::Both, Set<&Arguments::excludePacked, true>,
     "packing leaves out inputs that end in the suffix,\n"
     "without a warning"},
    {"q", "quiet", {}, OptionForms::Both, Set<&Arguments::quiet, true>,
     "print no warnings"},
    {"v", "verbose", {}, OptionForms::Both, Set<&Arguments::verbose, true>,
     "a line for each file on standard error"},
    {"", "progress", {}, OptionForms::Both, Set<&Arguments::progress, true>,
     "show a progress line on standard error"},
    {"", "no-progress", {}, OptionForms::Both, Set<&Arguments::progress, false>, {}},
    {"T", "threads", "N", OptionForms::Both,
     [](ParseState& s, const std::string& value) { s.arguments.threads = ThreadCount(value); },
     "threads, shared out between the files and the parse\n"
     "of each (0, the default: every core)"},
    {"12345678", "fast", {}, OptionForms::GzipOnly, Set<&Arguments::best, false>,
     "the greedy parse, the format's own (the default)"},
    {"9", "best", {}, OptionForms::LettersGzipOnly, Set<&Arguments::best, true>,
     "pack smaller, at a few MB/s (any reader unpacks it)"},
    {"n", "no-name", {}, OptionForms::GzipOnly, Ignore,
     "accepted for gzip's scripts: the format stores no\n"
     "name nor time (also -N, --name)"},
    {"N", "name", {}, OptionForms::GzipOnly, Ignore, {}},
    {"", "verify", {}, OptionForms::Both, Set<&Arguments::verify, true>,
     "unpack the result and compare it with the input\n"
     "before putting the output in place"},
    {"h", "help", {}, OptionForms::Both,
     [](ParseState& s, const std::string&) {
         // Setting stop ends the word loop and ParseArguments returns before SetForm and
         // CheckArguments, so words after --help, even unknown ones, are never read.
         s.arguments.command = Command::Help;
         s.stop = true;
     },
     "show this help and exit"},
    {"V", "version", {}, OptionForms::Both,
     [](ParseState& s, const std::string&) {
         s.arguments.command = Command::Version;
         s.stop = true;
     },
     "show the version and exit"},
};

const char kUsageStart[] =
    "Usage: zenk-cli [OPTION]... [FILE]...\n"
    "\n"
    "Packs each FILE into the ZENK packed form as FILE.zenk, or with -d unpacks\n"
    "FILE.zenk into FILE. Without FILE, or with -, packs standard input to\n"
    "standard output. zenkcat is zenk-cli -dc, unzenk zenk-cli -d.\n"
    "\n";

const char kUsageEnd[] =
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

// The option's names as the usage text shows them: "-S, --suffix SUF",
// "    --rm", "-1 ... -8, --fast".
std::string NamesOf(const Option& option) {
    // Names without a letter start with four spaces, the width of "-x, ", so their long names line
    // up with the others.
    std::string names;
    if (option.letters.empty()) {
        names = "    ";
    } else {
        names.append(1, '-').append(1, option.letters.front());
        // Only the first and the last of several letters are shown: "12345678" gives "-1 ... -8".
        if (option.letters.size() > 1) names.append(" ... -").append(1, option.letters.back());
        names.append(", ");
    }
    names.append("--").append(option.longName);
    if (!option.valueName.empty()) names.append(1, ' ').append(option.valueName);
    return names;
}

// Only three words are commands; "list" or "help" in that place is an ordinary path.
std::optional<Command> CommandWord(const std::string& word) {
    if (word == "compress") return Command::Compress;
    if (word == "decompress") return Command::Decompress;
    if (word == "test") return Command::Test;
    return std::nullopt;
}

// Whether two entries are one option under two names (--decompress and
// --uncompress), which a prefix of both names without ambiguity.
bool SameOption(const Option& a, const Option& b) { return a.apply == b.apply && a.valueName == b.valueName; }

// The option a long name names: the one spelled so, or else the one that
// the name is a prefix of, as getopt takes "--decomp". A prefix of two
// options is ambiguous.
const Option* OptionNamed(std::string_view name, const std::string& word) {
    // An exact name returns at once: "--output" gives the -o entry although it is also a prefix of
    // --output-dir and --output-dir-flat. "--output-d" matches both of those, whose apply lambdas
    // differ, so it is ambiguous; "--unc" matches --uncompress alone.
    const Option* found = nullptr;
    std::string possibilities;
    bool ambiguous = false;
    for (const Option& option : kOptions) {
        if (option.longName.empty()) continue;
        if (option.longName == name) return &option;
        if (name.empty() || option.longName.substr(0, name.size()) != name) continue;
        possibilities += " '--" + std::string(option.longName) + "'";
        if (found != nullptr && !SameOption(*found, option)) ambiguous = true;
        // The first match is kept, and every match is collected for the ambiguity message.
        if (found == nullptr) found = &option;
    }
    if (ambiguous)
        throw UsageError{"option '" + word.substr(0, word.find('=')) + "' is ambiguous; possibilities:" + possibilities};
    return found;
}

const Option* OptionOfLetter(char letter) {
    for (const Option& option : kOptions)
        if (option.letters.find(letter) != std::string_view::npos) return &option;
    return nullptr;
}

// "--name=VALUE" (VALUE may be empty, and is then refused by the option's
// check) or "--name VALUE"; a flag takes no value.
void ReadLongOption(ParseState& state, const std::vector<std::string>& words, size_t& index) {
    const std::string& word = words[index];
    const size_t equals = word.find('=');
    // The name runs from after "--" up to any '='; "--suffix=.z" has '=' at 8, giving the 6
    // characters "suffix". Without '=', npos minus 2 takes the rest of the word. The word starts
    // with "--", so any '=' is at 2 or later and the length is never negative.
    const Option* option = OptionNamed(std::string_view(word).substr(2, equals - std::min(equals, size_t(2))), word);
    if (option == nullptr) throw UsageError{"unknown option '" + word + "'"};
    const std::string name = "--" + std::string(option->longName);
    std::string value;
    if (option->valueName.empty()) {
        // A flag refuses any "=", even "--rm=".
        if (equals != std::string::npos) throw UsageError{"option '" + name + "' doesn't allow an argument"};
    } else if (equals != std::string::npos) {
        // "--suffix=" gives an empty value, left for CheckArguments to refuse.
        value = word.substr(equals + 1);
    } else {
        if (index + 1 >= words.size()) throw UsageError{"option '" + word + "' needs a value"};
        // The next word is taken as the value even when it starts with '-': "--suffix -x" sets the
        // suffix "-x".
        value = words[++index];
    }
    option->apply(state, value);
    // Recorded after apply; unlike short options, only GzipOnly counts here, so --best is allowed
    // with a command word while -9 is not.
    if (option->forms == OptionForms::GzipOnly && state.firstGzipOnly.empty()) state.firstGzipOnly = word;
}

// Short options, which may be joined (-kf); one that takes a value takes
// the rest of the word, or the next word.
void ReadShortOptions(ParseState& state, const std::vector<std::string>& words, size_t& index) {
    const std::string& word = words[index];
    // The stop test ends the word too: in "-hx" the 'x' is never looked up.
    for (size_t at = 1; at < word.size() && !state.stop; ++at) {
        const char letter = word[at];
        const Option* option = OptionOfLetter(letter);
        if (option == nullptr) throw UsageError{"unknown option '-" + std::string(1, letter) + "'"};
        std::string value;
        if (!option->valueName.empty()) {
            // "-S.z" takes ".z" from the same word; "-kS.z" keeps the inputs and sets the suffix.
            if (at + 1 < word.size()) value = word.substr(at + 1);
            else if (index + 1 < words.size()) value = words[++index];
            else throw UsageError{"option '" + word + "' needs a value"};
            // Jumping to the end keeps the value's characters from being read as more letters.
            at = word.size();
        }
        option->apply(state, value);
        // Both GzipOnly and LettersGzipOnly count here, so -9 and -1 to -8 mark the words as the
        // gzip form's.
        if (option->forms != OptionForms::Both && state.firstGzipOnly.empty())
            state.firstGzipOnly = "-" + std::string(1, letter);
    }
}

// What each form decides beyond its options.
void SetForm(ParseState& state, std::optional<Command> command) {
    Arguments& arguments = state.arguments;
    if (command) {
        // "zenk-cli -d compress f" is refused this way, since options before the command word are
        // read too.
        if (!state.firstGzipOnly.empty()) throw UsageError{"unknown option '" + state.firstGzipOnly + "'"};
        arguments.form = Form::Command;
        arguments.command = *command;
        // With --stdout every path is an input, as with gzip -c.
        if (arguments.toStandardOutput && arguments.paths.size() > 1) arguments.multiple = true;
        arguments.progressOnTerminal = true;
        arguments.testRefusesTerminal = false;  // test cannot be forced, and reads what it is given
    } else {
        arguments.form = Form::Gzip;
        arguments.command = state.GzipCommand();
        arguments.multiple = true;
        // With no paths the gzip form reads standard input, written "-".
        if (arguments.paths.empty()) arguments.paths.push_back("-");
        arguments.skipMisnamed = true;
    }
    // With -c the gzip form reads anything, as gzip does.
    arguments.regularFilesOnly =
        IsBatch(arguments) && !(arguments.form == Form::Gzip && arguments.toStandardOutput);
}

}  // namespace

std::span<const Option> Options() { return kOptions; }

std::string UsageText() {
    std::string text = kUsageStart;
    // "  -S, --suffix SUF" is 18 characters and is padded to 23; "      --output-dir-flat DIR" is
    // 27, so its help starts on the next line.
    const size_t helpColumn = 23;
    for (const Option& option : kOptions) {
        if (option.help.empty()) continue;
        std::string line = "  " + NamesOf(option);
        // Names too long for the column put their help on the next line.
        line += line.size() < helpColumn ? std::string(helpColumn - line.size(), ' ')
                                         : "\n" + std::string(helpColumn, ' ');
        // Each newline in the help text starts a new line that is indented to the help column.
        for (const char c : option.help) line += c == '\n' ? "\n" + std::string(helpColumn, ' ') : std::string(1, c);
        text += line + "\n";
    }
    return text + kUsageEnd;
}

// "/usr/bin/zenkcat" is cut after its last '/' to "zenkcat"; a name with no '/' is kept whole,
// since npos + 1 is 0, and a null name gives the empty name and so Cli.
Personality PersonalityOf(const char* invokedAs) {
    std::string name = invokedAs ? invokedAs : "";
    name = name.substr(name.find_last_of('/') + 1);
    if (name == "zenkcat") return Personality::Cat;
    if (name == "unzenk") return Personality::Unzenk;
    return Personality::Cli;
}

// `zenk-cli COMMAND [OPTION...] PATH...` when the first word that is no
// option, and stands before any "--", is a command word; else the gzip form.
Arguments ParseArguments(const std::vector<std::string>& words, Personality personality) {
    ParseState state;
    // The packed suffix replaces the struct's default before any -S is read.
    state.arguments.suffix = kPackedSuffix;
    // These are only defaults: "unzenk -z" packs, since the last of -d and -z wins.
    if (personality != Personality::Cli) state.decompress = true;
    if (personality == Personality::Cat) state.arguments.toStandardOutput = true;
    std::optional<Command> command;
    // Under zenkcat and unzenk no command word is looked for, so "unzenk test" unpacks a file
    // named test.
    bool formKnown = personality != Personality::Cli;  // once a command word can no longer come
    bool optionsEnded = false;
    for (size_t index = 0; index < words.size() && !state.stop; ++index) {
        const std::string& word = words[index];
        // After "--" every word is a path and a command word can no longer come: "zenk-cli --
        // compress" treats compress as a file.
        if (!optionsEnded && word == "--") {
            optionsEnded = formKnown = true;
        } else if (optionsEnded || word.size() < 2 || word[0] != '-') {
            if (!formKnown) {
                formKnown = true;
                command = CommandWord(word);
                // Only the first word that is no option is tried as a command; a command word is
                // not kept as a path.
                if (command) continue;
            }
            state.arguments.paths.push_back(word);
        } else if (word[1] == '-') {
            ReadLongOption(state, words, index);
        } else {
            ReadShortOptions(state, words, index);
        }
    }
    // The command is then Help or Version, and the form and the checks are skipped.
    if (state.stop) return state.arguments;
    SetForm(state, command);
    // A combination that does not hold throws UsageError out of the parse.
    CheckArguments(state.arguments);
    return state.arguments;
}
