// zenk-cli: packs and unpacks ZENK data files from scripts, one file or a
// batch, with the conventions of gzip, xz and zstd; as zenkcat and unzenk,
// it unpacks. The command line is read by options.cpp into arguments,
// plan.cpp makes them a list of jobs, run.cpp runs them, and voices.cpp
// says what each form says of them.
#include <cstdio>
#include <exception>

#include "options.h"
#include "plan.h"
#include "run.h"
#include "voices.h"
#include "zenk.h"
#include "zenk_files.h"

namespace {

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
        std::fputs(UsageText().c_str(), stdout);
        return CheckStandardOutput(0);
    case Command::Version:
        std::printf("%s %s\n", kProgram, zenk_version());
        return CheckStandardOutput(0);
    default:
        break;
    }
    int status = 1;
    try {
        const std::unique_ptr<Voice> voice = VoiceOf(arguments);
        status = RunJobs(arguments, PlanJobs(arguments), *voice);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", kProgram, WithClosingPeriod(ErrorMessage(error)).c_str());
    }
    return CheckStandardOutput(status);
}
