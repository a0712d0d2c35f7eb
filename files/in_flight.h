// The process's signals and standard streams, and the table of temporary
// files in flight that a signal removes before the process ends.
#pragma once

#include <string>
#if !defined(_WIN32)
#include <signal.h>
#endif

// Outputs a process may have in flight at once, each a temporary file that a
// signal removes; a batch runs no more files at once than this.
inline constexpr unsigned kMaxFilesInFlight = 16;

// For a program, once at its start. SIGINT, SIGTERM and SIGHUP remove the
// temporary files of the outputs in flight and then end the process as the
// signal would (the shell sees 128 + the signal); SIGXFSZ is ignored, so that
// a write past the file-size limit fails as an error instead of killing the
// process silently. On Windows, Ctrl+C, Ctrl+Break, closing the console, a
// logoff and a shutdown remove them, and the process ends with
// STATUS_CONTROL_C_EXIT, as one that Ctrl+C ends.
void InstallSignalCleanup();

// For a program that writes to pipes and sockets of others: a reader that
// went away is a write error ("Broken pipe"), not the process's end.
void IgnoreBrokenPipes();

// For a program, before it opens any file: a standard stream that is closed
// gets /dev/null opened the wrong way round in its place, so that a file
// opened later cannot take its number (and a summary printed to it land in
// an output), while reading or writing it still fails with "Bad file
// descriptor" as the closed one would. On Windows, the C streams are made
// binary (a line ends in LF, as it does on Linux and as consoles show it)
// and the console shows UTF-8 until the process ends.
void GuardStandardStreams();

// Removes every temporary file in the table now, as an interrupt does before
// the process ends; safe in a signal handler.
void RemoveFilesInFlight();
#if defined(_WIN32)
// What Ctrl+C does once InstallSignalCleanup is in place: removes the files
// in flight and ends the process with STATUS_CONTROL_C_EXIT. The console's
// handler, and the seam that tests it where no console event can be sent.
// (On POSIX the signal handler ends the process by the signal itself.)
[[noreturn]] void EndAsInterrupted();
#endif

#if !defined(_WIN32)
// While one lives, the calling thread takes none of the signals that remove
// the files in flight, and a handler run on another thread waits for it to
// go: a step that makes or renames a file and its entry in the table are
// one, for every signal.
class SignalsHeld {
public:
    SignalsHeld();
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t previous_;
};
#endif

// Enters `path` in the table; returns its slot, or -1 when the table is
// full or the path too long (the file is then only removed by the normal
// paths).
int RegisterInFlight(const std::string& path);
// Frees a slot of RegisterInFlight; -1 is allowed.
void UnregisterInFlight(int slot);
