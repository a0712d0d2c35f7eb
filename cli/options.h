// The options of zenk-cli: one table that the parser loops over, from which
// the usage text's option lines and the gzip form's own set come too, and
// the rules of which options and paths go together.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

inline constexpr char kProgram[] = "zenk-cli";

enum class Command { Compress, Decompress, Test, List, Help, Version };

// The two command lines zenk-cli reads: gzip's `zenk-cli [OPTION]...
// [FILE]...`, and `zenk-cli COMMAND [OPTION...] PATH...` of earlier versions.
enum class Form { Gzip, Command };

// The names the program answers to, each with its own defaults.
enum class Personality { Cli, Cat, Unzenk };

struct Arguments {
    Command command = Command::Help;
    Form form = Form::Command;
    bool force = false;
    bool multiple = false;   // -m: every path is an input
    bool recursive = false;  // -r: the files under every path
    std::string suffix;
    std::string outputDir;
    bool outputDirGiven = false;
    bool outputDirFlat = false;  // --output-dir-flat: every output in DIR itself
    bool excludePacked = false;  // --exclude-compressed: inputs with the suffix left out unwarned
    std::string outputName;  // -o: the output of the one input
    bool outputNameGiven = false;
    bool toStandardOutput = false;
    bool removeInputs = false;
    bool quiet = false;
    bool verbose = false;
    std::optional<bool> progress;  // unset: as the form decides
    unsigned threads = 0;          // 0: every core
    bool best = false;
    bool verify = false;
    std::vector<std::string> paths;

    // What the form decides beyond the options, set once the form is known.
    // An input whose name the command cannot take (packing one that has the
    // suffix, unpacking one without) is left alone with a warning, not failed.
    bool skipMisnamed = false;
    // Only regular files are inputs of a batch: a pipe or a device named
    // among many would block or never end.
    bool regularFilesOnly = false;
    // The progress line shows on a terminal unless asked otherwise.
    bool progressOnTerminal = false;
    // Test and list refuse packed data typed at a terminal unless -f, as
    // unpacking always does.
    bool testRefusesTerminal = true;
};

// Several paths are inputs, each with its implicit output.
inline bool IsBatch(const Arguments& arguments) { return arguments.multiple || arguments.recursive; }

// The output the user named for the one input: -o's, or the command forms'
// OUT; none where each input gets its implicit name.
inline std::optional<std::string> NamedOutput(const Arguments& arguments) {
    if (arguments.outputNameGiven) return arguments.outputName;
    if (!IsBatch(arguments) && arguments.paths.size() == 2) return arguments.paths[1];
    return std::nullopt;
}

struct UsageError {
    std::string message;
};

// Where an option is known: in both forms, or in the gzip form alone
// (unknown after a command word); LettersGzipOnly is an option whose long
// names both forms know and whose letters only the gzip form.
enum class OptionForms { Both, GzipOnly, LettersGzipOnly };

struct ParseState;  // what the parser has read so far

struct Option {
    std::string_view letters;   // each a short option of its own, joinable (-dc); or none
    std::string_view longName;  // without its "--"; or none
    std::string_view valueName;  // of the value it takes ("FILE"); none for a flag
    OptionForms forms;
    // Records the option and its value (empty for a flag).
    void (*apply)(ParseState& state, const std::string& value);
    // Its lines in the usage text beside its names; none for a spelling the
    // text tells of in another line.
    std::string_view help;
};

// Every option, in the order of the usage text.
std::span<const Option> Options();

// The usage text, its option lines made from the table.
std::string UsageText();

// The program's personality from the name it was started by.
Personality PersonalityOf(const char* invokedAs);

// Throws UsageError for options that do not go together or with the
// command (option_rules.cpp).
void CheckArguments(const Arguments& arguments);

// Reads the command line (the words after the program's name) into
// arguments whose combination has been checked. Throws UsageError.
Arguments ParseArguments(const std::vector<std::string>& words, Personality personality);
