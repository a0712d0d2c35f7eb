// Commands run through the shell in a test's folder, as a script runs them.
#pragma once

#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "file_tools.h"

// What a command left: its exit status and what it wrote.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs `command` with sh in `folder`, standard input from `input`; its output
// goes through the files .stdin, .stdout and .stderr there, removed after.
inline Outcome RunInFolder(const std::filesystem::path& folder, const std::string& command,
                           const TDynArr& input = {}) {
    WriteBytes(folder / ".stdin", input);
    const std::string line =
        "cd '" + folder.string() + "' && (" + command + ") < .stdin > .stdout 2> .stderr";
    const int raw = std::system(line.c_str());
    Outcome outcome;
    outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    outcome.out = ReadText(folder / ".stdout");
    outcome.err = ReadText(folder / ".stderr");
    for (const char* name : {".stdin", ".stdout", ".stderr"}) std::filesystem::remove(folder / name);
    return outcome;
}
