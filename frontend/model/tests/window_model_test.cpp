// Proves the window's behaviour without a toolkit: the mode and its caption, the path check of the
// action button, the output that follows the input, what a drop and the command line select, the
// texts of every box, and a job's life from its start to the box its end shows, with a real job
// on its own thread that packs, unpacks and, cancelled, leaves nothing behind.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>

#include "background_job.h"
#include "pack_whole.h"
#include "stream_tools.h"
#include "test_data.h"
#include "window_model.h"
#include "zenk.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string ReadText(const std::string& path) {
    std::ifstream file(PathFromUtf8(path), std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TDynArr ReadBytes(const std::string& path) {
    const std::string text = ReadText(path);
    return TDynArr(text.begin(), text.end());
}

void WriteBytes(const std::string& path, const TDynArr& data) {
    std::ofstream(PathFromUtf8(path), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// A folder of the test's own in the system's temporary folder, removed with it.
class TestFolder {
public:
    TestFolder() {
        std::random_device random;
        path_ = fs::temp_directory_path() / ("zenk-model-" + std::to_string(random()) + std::to_string(random()));
        fs::create_directories(path_);
    }
    ~TestFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    std::string operator/(const std::string& name) const { return Utf8FromPath(path_ / PathFromUtf8(name)); }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(path_)) names.push_back(Utf8FromPath(entry.path().filename()));
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    fs::path path_;
};

}  // namespace

TEST(WindowModel, ApplicationTitleIsTheNameUpToItsFirstPeriodCapitalised) {
    const std::pair<const char*, const char*> cases[] = {
        {"zenk", "zenk"},
        {"/usr/bin/Zenk.Coder.bin", "Zenk"},
        {"./ZenkCoder", "Zenkcoder"},
        {"/opt/.zenk", ""},
        {"", ""},
#if defined(_WIN32)
        {"C:\\Program Files\\ZENK Coder\\ZENK.EXE", "Zenk"},
#endif
    };
    for (const auto& [path, title] : cases) EXPECT_EQ(ApplicationTitle(path), title) << path;
}

TEST(WindowModel, StartsInCompressModeWithEmptyFields) {
    const WindowModel model("Zenk");
    EXPECT_EQ(model.CurrentMode(), Mode::Compress);
    EXPECT_STREQ(model.ActionCaption(), "Compress");
    EXPECT_EQ(model.InputText(), "");
    EXPECT_EQ(model.OutputText(), "");
    EXPECT_EQ(model.PressAction(), WindowModel::Press::Refuse);
    const Message refusal = model.SelectFileMessage();
    EXPECT_EQ(refusal.icon, MessageIcon::None);
    EXPECT_EQ(refusal.title, "Zenk");
    EXPECT_EQ(refusal.text, "Select file!!!");
}

// Compressing takes only the input the open dialog confirmed, unchanged and
// not empty; decompressing takes anything, empty too.
TEST(WindowModel, ActionButtonChecksTheInputOnlyWhenCompressing) {
    struct Case {
        Mode mode;
        const char* confirmed;  // nullptr: nothing confirmed
        const char* typed;      // nullptr: the field left as confirmed
        WindowModel::Press press;
    };
    const Case cases[] = {
        {Mode::Compress, "/d/in.txt", nullptr, WindowModel::Press::Pack},
        {Mode::Compress, nullptr, "/d/in.txt", WindowModel::Press::Refuse},
        {Mode::Compress, "/d/in.txt", "/d/In.txt", WindowModel::Press::Refuse},  // case-sensitive
        {Mode::Compress, "/d/in.txt", "/d/in.txt ", WindowModel::Press::Refuse},
        {Mode::Compress, "/d/in.txt", "/d/in.txt", WindowModel::Press::Pack},     // retyped the same
        {Mode::Compress, "/d/in.txt", "", WindowModel::Press::Refuse},
        {Mode::Decompress, nullptr, nullptr, WindowModel::Press::Unpack},
        {Mode::Decompress, nullptr, "typed.zenk", WindowModel::Press::Unpack},
    };
    for (const Case& test : cases) {
        WindowModel model("Zenk");
        if (test.confirmed) model.ConfirmInput(test.confirmed);
        if (test.typed) model.EditInput(test.typed);
        model.SetMode(test.mode);
        EXPECT_EQ(model.PressAction(), test.press)
            << (test.confirmed ? test.confirmed : "-") << " / " << (test.typed ? test.typed : "-");
    }
}

TEST(WindowModel, ModeSetsTheCaptionAndTheSuggestedOutputFollows) {
    WindowModel model("Zenk");
    model.ConfirmInput("/d/a.txt");
    EXPECT_EQ(model.OutputText(), "/d/a.txt.zenk");
    model.SetMode(Mode::Decompress);
    EXPECT_STREQ(model.ActionCaption(), "Decompress");
    EXPECT_EQ(model.OutputText(), "");  // a.txt has no .zenk to take off
    model.SetMode(Mode::Compress);
    EXPECT_STREQ(model.ActionCaption(), "Compress");
    EXPECT_EQ(model.OutputText(), "/d/a.txt.zenk");

    // A name of the user's own stays, whatever the input and the mode.
    model.EditOutput("/d/mine.zenk");
    model.ConfirmInput("/d/c.txt");
    model.SetMode(Mode::Decompress);
    EXPECT_EQ(model.OutputText(), "/d/mine.zenk");
    model.ConfirmOutput("/e/chosen");
    EXPECT_EQ(model.ConfirmedOutput(), "/e/chosen");
    EXPECT_EQ(model.OutputText(), "/e/chosen");
}

TEST(WindowModel, SuggestedOutputAddsOrTakesOffTheSuffix) {
    struct Case {
        const char* input;
        Mode mode;
        const char* output;
    };
    const Case cases[] = {
        {"/d/a.txt", Mode::Compress, "/d/a.txt.zenk"},
        {"/d/a.zenk", Mode::Compress, "/d/a.zenk.zenk"},
        {"/d/a.zenk", Mode::Decompress, "/d/a"},
        {"/d/A.ZENK", Mode::Decompress, "/d/A"},
        {"/d/a.txt", Mode::Decompress, ""},
        {"/d/.zenk", Mode::Decompress, ""},  // no name before the suffix
        {".zenk", Mode::Decompress, ""},
        {"zenk", Mode::Decompress, ""},
        {"", Mode::Compress, ""},
#if defined(_WIN32)
        {"C:\\d\\a.zenk", Mode::Decompress, "C:\\d\\a"},
        {"C:\\d\\.zenk", Mode::Decompress, ""},
        {"C:.zenk", Mode::Decompress, ""},
#endif
    };
    for (const Case& test : cases) EXPECT_EQ(SuggestedOutput(test.input, test.mode), test.output) << test.input;
}

// A drop and the command line take a file as if confirmed in the open
// dialog, the mode chosen by its name.
TEST(WindowModel, TakenFileIsConfirmedWithTheModeItsNameSuggests) {
    WindowModel model("Zenk");
    model.TakeInputFile("/d/b.Zenk");
    EXPECT_EQ(model.CurrentMode(), Mode::Decompress);
    EXPECT_EQ(model.InputText(), "/d/b.Zenk");
    EXPECT_EQ(model.ConfirmedInput(), "/d/b.Zenk");
    EXPECT_EQ(model.OutputText(), "/d/b");
    EXPECT_EQ(model.PressAction(), WindowModel::Press::Unpack);

    model.TakeInputFile("/d/c.txt");
    EXPECT_EQ(model.CurrentMode(), Mode::Compress);
    EXPECT_EQ(model.OutputText(), "/d/c.txt.zenk");
    EXPECT_EQ(model.PressAction(), WindowModel::Press::Pack);
}

TEST(WindowModel, DropCarriesOneFileAndNoFolder) {
    const TestFolder folder;
    WriteBytes(folder / "a.txt", Bytes("text"));
    EXPECT_EQ(DroppedFile({folder / "a.txt"}), folder / "a.txt");
    EXPECT_EQ(DroppedFile({folder / "not yet there"}), folder / "not yet there");
    EXPECT_EQ(DroppedFile({}), std::nullopt);
    EXPECT_EQ(DroppedFile({folder / "a.txt", folder / "a.txt"}), std::nullopt);
    EXPECT_EQ(DroppedFile({""}), std::nullopt);
    fs::create_directory(PathFromUtf8(folder / "sub"));
    EXPECT_EQ(DroppedFile({folder / "sub"}), std::nullopt);
}

TEST(WindowModel, CommandLineAsksForHelpVersionOrOneFile) {
    using Request = CommandLine::Request;
    struct Case {
        std::vector<std::string> arguments;
        Request request;
        const char* input;
    };
    const Case cases[] = {
        {{}, Request::Window, ""},
        {{"a.txt"}, Request::Window, "a.txt"},
        {{"", "a.txt"}, Request::Window, "a.txt"},
        {{"--help"}, Request::Help, ""},
        {{"-h"}, Request::Help, ""},
        {{"--version"}, Request::Version, ""},
        {{"a.txt", "--help"}, Request::Help, ""},
        {{"--", "--help"}, Request::Window, "--help"},
        {{"-"}, Request::Window, "-"},
        {{"--bogus"}, Request::Error, ""},
        {{"a", "b"}, Request::Error, ""},
    };
    for (const Case& test : cases) {
        const CommandLine line = ReadCommandLine(test.arguments);
        EXPECT_EQ(line.request, test.request) << ::testing::PrintToString(test.arguments);
        EXPECT_EQ(line.input, test.input);
        EXPECT_EQ(line.error.empty(), test.request != Request::Error);
    }
    EXPECT_NE(UsageText("zenk").find("Usage: zenk [FILE]\n"), std::string::npos);
    EXPECT_EQ(VersionText("zenk"), std::string("zenk ") + zenk_version() + "\n");
}

TEST(WindowModel, SummaryTextIsExact) {
    EXPECT_EQ(SummaryBoxText({1, 5}),
              "Compression ratio: 20%\r\nSource  file  size:   1 bts \r\nDestination file size:  5 bts ");
    EXPECT_EQ(SummaryBoxText({0, 3}),
              "Compression ratio: 0%\r\nSource  file  size:   0 bts \r\nDestination file size:  3 bts ");
    EXPECT_EQ(SummaryBoxText({5, 8}).substr(0, 23), "Compression ratio: 62%\r");  // 62.5: ties to even
}

TEST(WindowModel, ErrorTextTakesItsClosingPeriod) {
    EXPECT_EQ(ErrorText(FileError("Stream read error")), "Stream read error.");
    EXPECT_EQ(ErrorText(FileError("Done!")), "Done!");
    EXPECT_EQ(ErrorText(std::bad_alloc()), "Not enough memory.");
}

// ---------------------------------------------------------------------------

TEST(JobModel, ProgressTellsPercentBytesAndTimeLeft) {
    JobModel job("Zenk");
    const auto start = JobModel::Clock::time_point() + 10s;
    ASSERT_TRUE(job.Start(Mode::Compress, "/d/big.bin", start));
    EXPECT_FALSE(job.Start(Mode::Decompress, "/d/other", start));  // one job at a time
    EXPECT_EQ(job.Label(), "Compressing big.bin");
    EXPECT_TRUE(job.ProgressWanted());

    job.Report(0, 0, start + 2s);
    EXPECT_EQ(job.PerMille(), std::nullopt);  // no size: a busy bar
    EXPECT_EQ(job.DetailText(), "0 bytes done");

    job.Report(256 << 10, 1 << 20, start + 500ms);
    EXPECT_EQ(job.PerMille(), 250);
    EXPECT_EQ(job.DetailText(), "256.0 KiB of 1.0 MiB");  // too soon to tell the time left
    job.Report(uint64_t(1) << 30, uint64_t(5) << 30, start + 10s);
    EXPECT_EQ(job.PerMille(), 200);
    EXPECT_EQ(job.DetailText(), "1.0 GiB of 5.0 GiB, 40 s left");
    job.Report(100, 3 << 10, start + 20s);
    EXPECT_EQ(job.DetailText(), "100 bytes of 3.0 KiB, 9 min 54 s left");
    job.Report(3 << 10, 3 << 10, start + 21s);
    EXPECT_EQ(job.PerMille(), 1000);
    EXPECT_EQ(job.DetailText(), "3.0 KiB of 3.0 KiB");

    EXPECT_TRUE(job.Cancel());
    EXPECT_FALSE(job.Cancel());
    EXPECT_FALSE(job.ProgressWanted());  // a cancelled job's window goes at once
    EXPECT_TRUE(job.Busy());             // until its thread has ended
    EXPECT_EQ(DurationText(2h + 5min + 3s), "2 h 5 min");
}

// What each end shows: the summary after a pack, nothing after an unpack or
// a cancel, one error box otherwise, and nothing at all when the window is
// closing.
TEST(JobModel, EndShowsTheSummaryOrTheErrorOrNothing) {
    enum class Ask { Nothing, Cancel, Close };
    struct Case {
        Mode mode;
        std::exception_ptr error;
        Ask ask;
        std::optional<MessageIcon> icon;
        const char* text;
        bool cancelled;
    };
    const auto failure = std::make_exception_ptr(FileError("Stream write error"));
    const auto cancelled = std::make_exception_ptr(ActionCancelled());
    const Case cases[] = {
        {Mode::Compress, nullptr, Ask::Nothing, MessageIcon::Information,
         "Compression ratio: 200%\r\nSource  file  size:   10 bts \r\nDestination file size:  5 bts ", false},
        {Mode::Decompress, nullptr, Ask::Nothing, std::nullopt, "", false},
        {Mode::Compress, failure, Ask::Nothing, MessageIcon::Stop, "Stream write error.", false},
        {Mode::Decompress, failure, Ask::Nothing, MessageIcon::Stop, "Stream write error.", false},
        {Mode::Compress, cancelled, Ask::Cancel, std::nullopt, "", true},
        // A job asked to stop that fails on its way out was cancelled all the same.
        {Mode::Compress, failure, Ask::Cancel, std::nullopt, "", true},
        // One that completed before it saw the request shows what it did.
        {Mode::Compress, nullptr, Ask::Cancel, MessageIcon::Information,
         "Compression ratio: 200%\r\nSource  file  size:   10 bts \r\nDestination file size:  5 bts ", false},
        {Mode::Compress, nullptr, Ask::Close, std::nullopt, "", false},
        {Mode::Compress, failure, Ask::Close, std::nullopt, "", true},
    };
    for (const Case& test : cases) {
        JobModel job("Zenk");
        ASSERT_TRUE(job.Start(test.mode, "in", {}));
        if (test.ask == Ask::Cancel) job.Cancel();
        if (test.ask == Ask::Close) job.RequestClose();
        const JobModel::End end = job.Finish(test.error, {10, 5});
        EXPECT_EQ(end.closeWindow, test.ask == Ask::Close);
        EXPECT_EQ(end.cancelled, test.cancelled);
        ASSERT_EQ(end.message.has_value(), test.icon.has_value());
        if (end.message) {
            EXPECT_EQ(end.message->icon, *test.icon);
            EXPECT_EQ(end.message->title, *test.icon == MessageIcon::Stop ? "Zenk" : "Information");
            EXPECT_EQ(end.message->text, test.text);
        }
        EXPECT_FALSE(job.Busy());
        EXPECT_TRUE(job.Start(Mode::Compress, "next", {}));  // the window is usable again
        EXPECT_FALSE(job.CloseRequested());
    }
}

// ---------------------------------------------------------------------------

// Runs `action` on a BackgroundJob, cancelling it after `cancelAfter`
// reports (never when 0), and returns what it threw.
std::exception_ptr RunJob(BackgroundJob::Action action, size_t pieceSize, int cancelAfter = 0) {
    std::mutex lock;
    std::condition_variable ended;
    bool finished = false;
    std::atomic<int> reports{0};
    BackgroundJob* self = nullptr;
    BackgroundJob job(
        [&](uint64_t, uint64_t) {
            if (++reports == cancelAfter) self->Cancel();
        },
        [&] {
            std::lock_guard<std::mutex> hold(lock);
            finished = true;
            ended.notify_all();
        });
    self = &job;
    job.Start(std::move(action), pieceSize);
    std::unique_lock<std::mutex> hold(lock);
    ended.wait(hold, [&] { return finished; });
    hold.unlock();
    return job.Wait();
}

TEST(BackgroundJob, PacksAndUnpacksFilesOnItsThread) {
    const TestFolder folder;
    const TDynArr plain = Generate(Shape::Text, 300000);
    WriteBytes(folder / "in ü.txt", plain);
    PackSummary summary;
    ASSERT_EQ(RunJob(PackAction(folder / "in ü.txt", folder / "in ü.txt.zenk", summary), 4096), nullptr);
    const TDynArr packed = ReadBytes(folder / "in ü.txt.zenk");
    EXPECT_EQ(packed, PackWhole(plain));  // the greedy parse's bytes, on every core
    EXPECT_EQ(summary.plainSize, plain.size());
    EXPECT_EQ(summary.packedSize, packed.size());

    ASSERT_EQ(RunJob(UnpackAction(folder / "in ü.txt.zenk", folder / "back"), 4096), nullptr);
    EXPECT_EQ(ReadBytes(folder / "back"), plain);

    // An error reaches the window as the job's exception, and leaves no file.
    const std::exception_ptr error = RunJob(UnpackAction(folder / "missing.zenk", folder / "out"), 4096);
    ASSERT_NE(error, nullptr);
    EXPECT_THROW(std::rethrow_exception(error), FileError);
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"back", "in ü.txt", "in ü.txt.zenk"}));
}

TEST(BackgroundJob, CancelLeavesTheFilesAsTheyWere) {
    const TestFolder folder;
    WriteBytes(folder / "in", Generate(Shape::Noise, 1 << 20));
    WriteBytes(folder / "old.zenk", Bytes("the old output"));
    PackSummary summary;
    const std::exception_ptr error = RunJob(PackAction(folder / "in", folder / "old.zenk", summary), 4096, 3);
    ASSERT_NE(error, nullptr);
    EXPECT_THROW(std::rethrow_exception(error), ActionCancelled);
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"in", "old.zenk"}));  // no temporary file
    EXPECT_EQ(ReadText(folder / "old.zenk"), "the old output");
}
