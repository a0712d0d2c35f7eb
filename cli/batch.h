// The file work of zenk-cli: which files a command line names, the output
// each one gets, and running them, one at a time or several at once.
#pragma once

#include <optional>
#include <string>
#include <vector>

inline constexpr char kProgram[] = "zenk-cli";

enum class Command { Compress, Decompress, Test, List, Help, Version };

struct Arguments {
    Command command = Command::Help;
    // zenk-cli [OPTION]... [FILE]..., without a command word: every path is
    // an input, success is silent, warnings exit 2, as with gzip.
    bool gzipForm = false;
    bool force = false;
    bool multiple = false;   // -m: every path is an input
    bool recursive = false;  // -r: the files under every path
    std::string suffix = ".zenk";
    std::string outputDir;
    bool outputDirGiven = false;
    std::string outputName;  // -o: the output of the one input
    bool outputNameGiven = false;
    bool toStandardOutput = false;
    bool removeInputs = false;
    bool quiet = false;
    bool verbose = false;
    std::optional<bool> progress;  // unset: when standard error is a terminal
    unsigned threads = 0;          // 0: every core
    bool best = false;
    bool verify = false;
    std::vector<std::string> paths;
};

struct UsageError {
    std::string message;
};

// Throws UsageError for options that do not go together or with the command.
void CheckArguments(const Arguments& arguments);

// Runs the command on every file it names; each file's error is reported on
// its own and the rest go on. Returns the exit status: 1 if any failed, else
// 2 if any gave a warning (in the gzip form), else 0.
int RunBatch(const Arguments& arguments);
