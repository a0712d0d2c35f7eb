/*
 * Holds the window's logic without calling any toolkit: free helpers derive titles, box texts,
 * suggested outputs, the dropped file, the command-line request and byte and time texts.
 * WindowModel holds the mode and the two path fields. SetMode, ConfirmInput and TakeInputFile each
 * end in SuggestOutput, so the output is recomputed after them, while EditInput and EditOutput
 * change only the text. JobModel goes from Idle to Running on Start and to Cancelling on Cancel or
 * RequestClose. Only Finish returns it to Idle, so each started job needs its Finish before
 * another Start is accepted.
 */
#include "window_model.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "zenk.h"

namespace {

// The suffix checks, the appending and the trimming below all use this one view, so their lengths
// always agree.
constexpr std::string_view kSuffix = kPackedSuffix;

// ASCII only: bytes outside A to Z, UTF-8 sequences included, pass unchanged, so no comparison
// depends on the locale.
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Where the file's name begins in `path`: after its last folder separator
// (or, on Windows, its drive's colon).
size_t NameStart(std::string_view path) {
    const size_t last = path.find_last_of(kNameBreakers);
    // No breaker gives 0, the whole path. A path ending in a breaker gives its full size, an empty
    // name, which SuggestedOutput uses to reject "/d/.zenk".
    return last == std::string_view::npos ? 0 : last + 1;
}

std::string WithDecimal(double value, const char* unit) {
    char text[32];
    // One decimal, rounded by printf: 12.54 MiB prints as "12.5 MiB".
    std::snprintf(text, sizeof text, "%.1f %s", value, unit);
    return text;
}

}  // namespace

const char* ModeCaption(Mode mode) { return mode == Mode::Compress ? "Compress" : "Decompress"; }

std::string ApplicationTitle(std::string_view programPath) {
    std::string_view stem = programPath.substr(NameStart(programPath));
    stem = stem.substr(0, stem.find('.'));  // the whole name when there is no period
    std::string title(stem);
    // Starts at 1, so the first character keeps its case: "ZENK.EXE" gives "Zenk", "zenk" stays
    // "zenk", and "/opt/.zenk" gives "".
    for (size_t i = 1; i < title.size(); ++i) title[i] = AsciiLower(title[i]);
    return title;
}

std::string SummaryBoxText(const PackSummary& summary) {
    const std::array<std::string, 3> lines = SummaryLines(summary);
    return lines[0] + "\r\n" + lines[1] + "\r\n" + lines[2];
}

std::string ErrorText(const std::exception& error) { return WithClosingPeriod(ErrorMessage(error)); }

bool IsPackedName(std::string_view path) {
    // A path shorter than the suffix cannot match, and this also keeps the substr below from going
    // out of range.
    if (path.size() < kSuffix.size()) return false;
    const std::string_view end = path.substr(path.size() - kSuffix.size());
    return std::equal(end.begin(), end.end(), kSuffix.begin(),
                      [](char a, char b) { return AsciiLower(a) == AsciiLower(b); });
}

std::string SuggestedOutput(const std::string& input, Mode mode) {
    if (input.empty()) return {};
    // The suffix is added even when one is already there: "/d/in.zenk" becomes "/d/in.zenk.zenk".
    if (mode == Mode::Compress) return input + std::string(kSuffix);
    if (!IsPackedName(input)) return {};
    std::string plain = input.substr(0, input.size() - kSuffix.size());
    // "/d/.zenk" trims to "/d/", whose name starts at 3, its size, so nothing is suggested.
    return NameStart(plain) == plain.size() ? std::string() : plain;
}

std::optional<std::string> DroppedFile(const std::vector<std::string>& paths) {
    if (paths.size() != 1 || paths.front().empty()) return std::nullopt;
    const std::optional<FileStatus> status = StatusOfPath(paths.front(), true);
    // A path whose status cannot be read is still taken; only a known folder is refused.
    if (status && status->kind == FileKind::Folder) return std::nullopt;
    return paths.front();
}

CommandLine ReadCommandLine(const std::vector<std::string>& arguments) {
    CommandLine line;
    std::vector<std::string> files;
    bool options = true;
    for (const std::string& argument : arguments) {
        if (argument.empty()) continue;
        if (options && argument == "--") {
            // After "--", every argument is a file, even "-x".
            options = false;
        } else if (options && (argument == "--help" || argument == "-h")) {
            // Help and version answer at once, dropping any unknown option or extra file seen
            // before them.
            return {CommandLine::Request::Help, {}, {}};
        } else if (options && argument == "--version") {
            return {CommandLine::Request::Version, {}, {}};
        } else if (options && argument.size() > 1 && argument[0] == '-') {
            if (line.error.empty()) line.error = "unknown option '" + argument + "'";
        } else {
            files.push_back(argument);
        }
    }
    // The file count is checked only when no option failed: "a b c" gives "one file at most, not
    // 3".
    if (line.error.empty() && files.size() > 1) line.error = "one file at most, not " + std::to_string(files.size());
    if (!line.error.empty()) {
        line.request = CommandLine::Request::Error;
        return line;
    }
    if (!files.empty()) line.input = files.front();
    return line;
}

std::string UsageText(const std::string& program) {
    return "Usage: " + program + " [FILE]\n"
           "Opens the window that compresses a file into a ZENK data file (" + std::string(kSuffix) +
           ") or decompresses one.\n"
           "FILE becomes the input, to decompress when its name ends in " + std::string(kSuffix) +
           ", else to compress.\n\n"
           "  -h, --help     show this help and exit\n"
           "      --version  show the version and exit\n";
}

std::string VersionText(const std::string& program) { return program + " " + zenk_version() + "\n"; }

// ---------------------------------------------------------------------------

void WindowModel::SetMode(Mode mode) {
    mode_ = mode;
    SuggestOutput();
}

void WindowModel::ConfirmInput(std::string path) {
    // Both fields take the path, so PressAction sees the input as confirmed until it is edited.
    confirmedInput_ = path;
    input_ = std::move(path);
    SuggestOutput();
}

void WindowModel::ConfirmOutput(std::string path) {
    confirmedOutput_ = path;
    output_ = std::move(path);
}

void WindowModel::TakeInputFile(std::string fullPath) {
    confirmedInput_ = fullPath;
    input_ = std::move(fullPath);
    SetMode(IsPackedName(input_) ? Mode::Decompress : Mode::Compress);
}

// The output follows the input and the mode until the user puts a name of
// their own there.
void WindowModel::SuggestOutput() {
    std::string suggestion = SuggestedOutput(input_, mode_);
    // A name the user put there stays. For a.txt the output follows to a.txt.zenk. Decompress then
    // suggests "", which replaces it, and Compress refills the empty field.
    if (output_.empty() || output_ == suggestedOutput_) output_ = suggestion;
    suggestedOutput_ = std::move(suggestion);
}

WindowModel::Press WindowModel::PressAction() const {
    if (mode_ == Mode::Decompress) return Press::Unpack;
    // The comparison is exact, byte for byte: "./in.txt" or "In.txt" against a confirmed "in.txt"
    // is refused.
    return !input_.empty() && input_ == confirmedInput_ ? Press::Pack : Press::Refuse;
}

// ---------------------------------------------------------------------------

bool JobModel::Start(Mode mode, const std::string& inputPath, Clock::time_point now) {
    if (Busy()) return false;
    state_ = State::Running;
    mode_ = mode;
    // Clears a close flag left by an earlier job.
    closeRequested_ = false;
    label_ = std::string(mode == Mode::Compress ? "Compressing " : "Decompressing ") +
             inputPath.substr(NameStart(inputPath));
    // Both times start equal, so DetailText sees no time elapsed until a report comes.
    started_ = lastReport_ = now;
    done_ = total_ = 0;
    return true;
}

void JobModel::Report(uint64_t done, uint64_t total, Clock::time_point now) {
    done_ = done;
    total_ = total;
    lastReport_ = now;
}

bool JobModel::Cancel() {
    // Only a running job moves to Cancelling; a second Cancel returns false.
    if (state_ != State::Running) return false;
    state_ = State::Cancelling;
    return true;
}

void JobModel::RequestClose() {
    if (!Busy()) return;
    closeRequested_ = true;
    // The close flag is set even when the job was already cancelling and Cancel returns false.
    Cancel();
}

std::optional<int> JobModel::PerMille() const {
    if (total_ == 0) return std::nullopt;
    // Done is clamped to the total. For example, 250 of 1000 bytes gives 250.
    return int(std::min(done_, total_) * uint64_t(kProgressSteps) / total_);
}

// The time left is the time taken so far for the bytes done, scaled to the
// bytes still to do; it is told once a second's worth of the job has been
// seen, before which the rate says little.
std::string JobModel::DetailText() const {
    std::string text = ByteText(done_);
    if (total_ == 0) return text + " done";
    text += " of " + ByteText(total_);
    // Measured up to the last report, not up to now.
    const auto elapsed = std::chrono::duration<double>(lastReport_ - started_).count();
    if (done_ > 0 && done_ < total_ && elapsed >= 1.0) {
        // For example, 2 s elapsed with 25 of 100 bytes done gives 2 × 75 / 25 = 6 s; the +0.5
        // rounds to the nearest second.
        const double left = elapsed * double(total_ - done_) / double(done_);
        text += ", " + DurationText(std::chrono::seconds(int64_t(left + 0.5))) + " left";
    }
    return text;
}

JobModel::End JobModel::Finish(std::exception_ptr error, const PackSummary& summary) {
    End end;
    // Read before the state resets to Idle.
    const bool cancelRequested = state_ == State::Cancelling;
    end.closeWindow = closeRequested_;
    state_ = State::Idle;
    closeRequested_ = false;
    std::optional<std::string> errorText;
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const ActionCancelled&) {
            end.cancelled = true;  // asked for; the files are as they were
        } catch (const std::exception& failure) {
            // A job asked to stop may fail on its way out instead (a pipe
            // that ends early); it leaves the files as they were all the
            // same, and the user asked for no more of it.
            if (cancelRequested)
                end.cancelled = true;
            else
                errorText = ErrorText(failure);
        }
    }
    // A window that is closing shows no box, not even for an error.
    if (end.closeWindow) return end;
    if (errorText)
        end.message = Message{MessageIcon::Stop, applicationTitle_, *errorText};
    else if (!end.cancelled && mode_ == Mode::Compress)
        end.message = Message{MessageIcon::Information, kSummaryTitle, SummaryBoxText(summary)};
    return end;
}

std::string ByteText(uint64_t bytes) {
    // Singular only for exactly 1.
    if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    if (bytes < (uint64_t(1) << 20)) return WithDecimal(double(bytes) / 1024, "KiB");
    if (bytes < (uint64_t(1) << 30)) return WithDecimal(double(bytes) / (1 << 20), "MiB");
    return WithDecimal(double(bytes) / (uint64_t(1) << 30), "GiB");
}

std::string DurationText(std::chrono::seconds duration) {
    // A negative duration shows as "0 s".
    const int64_t seconds = std::max<int64_t>(0, duration.count());
    if (seconds < 60) return std::to_string(seconds) + " s";
    if (seconds < 3600) return std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s";
    // Hours drop the seconds: 7500 s gives "2 h 5 min".
    return std::to_string(seconds / 3600) + " h " + std::to_string(seconds % 3600 / 60) + " min";
}
