// What the window does, written once for every toolkit: the mode and the
// action button's caption, the path check of the action button, the output
// it suggests, what a drop or the command line selects, the boxes it shows
// with their texts, and the life of a job from its start to its end.
//
// A window shows this state in its controls and tells it what the user did;
// the model calls no toolkit, and no system but through the file layer.
// Every text is UTF-8.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zenk_files.h"

enum class Mode { Compress, Decompress };

// The caption of the mode's radio button, which the action button takes.
const char* ModeCaption(Mode mode);

inline constexpr char kWindowCaption[] = "ZENK Coder  ver 1.0";
inline constexpr char kSelectFileText[] = "Select file!!!";
inline constexpr char kSummaryTitle[] = "Information";

enum class MessageIcon { None, Information, Stop };

// A box with one OK button.
struct Message {
    MessageIcon icon = MessageIcon::None;
    std::string title;
    std::string text;  // lines end in "\r\n", the last one excepted
};

// The title of the program whose file is `programPath`: the file's name up
// to its first period, every character after the first in lower case (the
// letters A to Z; others are kept as they are).
std::string ApplicationTitle(std::string_view programPath);

// The summary box's text for one compression: the ratio and both sizes, one
// per line, lines ending in "\r\n" but the last.
std::string SummaryBoxText(const PackSummary& summary);

// What an error box says of `error`: the file layer's message, with its
// closing period where it takes one.
std::string ErrorText(const std::exception& error);

// Whether `path` names a packed file: it ends in ".zenk", in any case.
bool IsPackedName(std::string_view path);

// The output suggested for `input`: beside it, `input` with ".zenk" added
// when compressing, without its ".zenk" when decompressing; empty when a
// packed input has no such ending or no name before it.
std::string SuggestedOutput(const std::string& input, Mode mode);

// The one file a drop carries, if that is what it carries: exactly one
// path, and no folder.
std::optional<std::string> DroppedFile(const std::vector<std::string>& paths);

// What the program's arguments (without its own name) ask for.
struct CommandLine {
    enum class Request { Window, Help, Version, Error };
    Request request = Request::Window;
    std::string input;  // Window: the file to take as the input, if any
    std::string error;  // Error: what is wrong, for the usage line
};
// "--help" or "-h", "--version", and at most one file, which "--" lets
// begin with a dash. Empty arguments are passed over.
CommandLine ReadCommandLine(const std::vector<std::string>& arguments);
std::string UsageText(const std::string& program);
std::string VersionText(const std::string& program);

// The form's state: the mode, the two path fields, and the file name last
// confirmed in the open and in the save dialog.
class WindowModel {
public:
    explicit WindowModel(std::string applicationTitle) : applicationTitle_(std::move(applicationTitle)) {}

    const std::string& ApplicationTitle() const { return applicationTitle_; }

    Mode CurrentMode() const { return mode_; }
    const char* ActionCaption() const { return ModeCaption(mode_); }
    const std::string& InputText() const { return input_; }
    const std::string& OutputText() const { return output_; }
    const std::string& ConfirmedInput() const { return confirmedInput_; }
    const std::string& ConfirmedOutput() const { return confirmedOutput_; }

    // The mode's radio button clicked: the output follows the new mode.
    void SetMode(Mode mode);
    // A field's text changed, typed or set by the window.
    void EditInput(std::string text) { input_ = std::move(text); }
    void EditOutput(std::string text) { output_ = std::move(text); }
    // A path confirmed in the open dialog: the input, and the output it
    // suggests.
    void ConfirmInput(std::string path);
    void ConfirmOutput(std::string path);
    // A file dropped or named on the command line, as a full path: taken as
    // if confirmed in the open dialog, the mode chosen by its name.
    void TakeInputFile(std::string fullPath);

    // What the action button does now. Compressing takes only the input the
    // open dialog confirmed, unchanged and not empty; anything else is
    // refused with "Select file!!!". Decompressing is never refused.
    enum class Press { Pack, Unpack, Refuse };
    Press PressAction() const;
    Message SelectFileMessage() const { return {MessageIcon::None, applicationTitle_, kSelectFileText}; }

private:
    void SuggestOutput();

    const std::string applicationTitle_;
    Mode mode_ = Mode::Compress;
    std::string input_;
    std::string output_;
    std::string confirmedInput_;
    std::string confirmedOutput_;
    std::string suggestedOutput_;  // the output's text while it follows the input
};

// The life of one job as the window shows it: started, its progress, a
// cancel or a close asked for, and what its end shows.
class JobModel {
public:
    using Clock = std::chrono::steady_clock;

    // A quick job ends before its progress window would be read.
    static constexpr std::chrono::milliseconds kProgressDelay{500};
    static constexpr int kProgressSteps = 1000;

    explicit JobModel(std::string applicationTitle) : applicationTitle_(std::move(applicationTitle)) {}

    bool Busy() const { return state_ != State::Idle; }
    bool CancelRequested() const { return state_ == State::Cancelling; }

    // A job of `mode` on the file `inputPath` starts at `now`; refused (false)
    // while another runs.
    bool Start(Mode mode, const std::string& inputPath, Clock::time_point now);
    // Input bytes done of `total` (0: the input reports no size) at `now`.
    void Report(uint64_t done, uint64_t total, Clock::time_point now);
    // Asks the job to stop; true when one was running and not yet asked.
    bool Cancel();
    // The window asked to close: the job is cancelled and the window closes
    // once it has ended, with no box.
    void RequestClose();
    bool CloseRequested() const { return closeRequested_; }

    // Whether a progress window, due kProgressDelay after the start, is
    // still wanted: the job runs and has not been asked to stop.
    bool ProgressWanted() const { return state_ == State::Running; }
    uint64_t Done() const { return done_; }
    uint64_t Total() const { return total_; }
    // "Compressing NAME" or "Decompressing NAME".
    const std::string& Label() const { return label_; }
    // Tenths of a percent done, 0 to kProgressSteps; nothing for an input
    // that reports no size (a busy bar).
    std::optional<int> PerMille() const;
    // "12.5 MiB of 100.0 MiB, 7 s left": bytes done, of the total where
    // known, and the time left once it can be told.
    std::string DetailText() const;

    // What the job's end shows, once its thread has ended with `error` (null
    // when it completed); `summary` is what a pack reported.
    struct End {
        bool cancelled = false;
        bool closeWindow = false;
        std::optional<Message> message;
    };
    End Finish(std::exception_ptr error, const PackSummary& summary);

private:
    enum class State { Idle, Running, Cancelling };

    const std::string applicationTitle_;
    State state_ = State::Idle;
    Mode mode_ = Mode::Compress;
    bool closeRequested_ = false;
    std::string label_;
    Clock::time_point started_;
    Clock::time_point lastReport_;
    uint64_t done_ = 0;
    uint64_t total_ = 0;
};

// "512 bytes", "3.4 KiB", "12.5 MiB", "1.2 GiB".
std::string ByteText(uint64_t bytes);
// "7 s", "3 min 20 s", "2 h 5 min".
std::string DurationText(std::chrono::seconds duration);
