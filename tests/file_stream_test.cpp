// The file actions stream: through real pipes in and out they write the bytes of the whole-array
// codec, with held bytes spilled and --best and --verify holding the result until it is sure;
// they report progress, stop at a cancel leaving every file as it was (also while they wait
// on a pipe), and read files that report no size to their end.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <chrono>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "file_tools.h"
#include "stream_tools.h"
#include "test_data.h"
#include "zenk_files.h"

namespace {

namespace fs = std::filesystem;

class FileStreamTest : public testing::Test {
protected:
    void SetUp() override {
        folder_ = MakeTestFolder("zenk-stream");
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path Fifo(const char* name) const {
        const fs::path path = folder_ / name;
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
        return path;
    }

    std::set<std::string> Names() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_))
            names.insert(entry.path().filename().string());
        return names;
    }

    fs::path folder_;
};

// Runs `action` between a writer that feeds `input` into one named pipe and a reader that
// drains another; returns what the reader got.
template <typename Action>
TDynArr ThroughPipes(const fs::path& in, const fs::path& out, const TDynArr& input,
                     Action action) {
    std::thread writer([&] {
        std::ofstream(in, std::ios::binary)
            .write(reinterpret_cast<const char*>(input.data()), std::streamsize(input.size()));
    });
    TDynArr result;
    std::thread reader([&] { result = ReadBytes(out); });
    {
        InputFile source = InputFile::Open(in.string());
        OutputFile sink = OutputFile::Create(out.string(), source, Replace::Never);
        action(source, sink);
    }
    writer.join();
    reader.join();
    return result;
}

TEST_F(FileStreamTest, PipesInAndOutGiveTheWholeArrayBytes) {
    TDynArr lateMatch = Unrepeating(150000);
    lateMatch.insert(lateMatch.end(), lateMatch.begin(), lateMatch.begin() + 500);
    struct Case {
        const char* name;
        TDynArr plain;
        Parse parse;
        bool verify;
        size_t holdLimit;
    };
    const Case cases[] = {
        {"text", Generate(Shape::Text, 300000, 1), Parse::Greedy, false, size_t(4) << 20},
        {"held bytes spilled", lateMatch, Parse::Greedy, false, 1000},
        {"verified, spilled", lateMatch, Parse::Greedy, true, 100},
        {"best", Generate(Shape::Binary, 200000, 2), Parse::Optimal, false, 5000},
        {"best, verified", Generate(Shape::Zeros, 5000), Parse::Optimal, true, 1},
        {"best where greedy is smaller", Bytes("aaaaabaaababbab"), Parse::Optimal, false, 1},
        {"empty", {}, Parse::Greedy, true, 1},
    };
    const fs::path in = Fifo("in");
    const fs::path out = Fifo("out");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PackOptions options;
        options.parse = c.parse;
        options.verify = c.verify;
        options.holdLimit = c.holdLimit;
        ActionControl control;
        control.pieceSize = 4096;
        PackSummary summary;
        const TDynArr packed = ThroughPipes(in, out, c.plain, [&](InputFile& i, OutputFile& o) {
            summary = PackFile(i, o, options, control);
        });
        EXPECT_EQ(ToHex(packed), ToHex(c.parse == Parse::Optimal ? PackWhole(c.plain, Parse::Optimal) : PackWhole(c.plain)));
        EXPECT_EQ(summary.plainSize, c.plain.size());
        EXPECT_EQ(summary.packedSize, packed.size());

        uint64_t plainSize = 0;
        const TDynArr unpacked = ThroughPipes(in, out, packed, [&](InputFile& i, OutputFile& o) {
            plainSize = UnpackFile(i, o, control).plainSize;
        });
        EXPECT_EQ(unpacked, c.plain);
        EXPECT_EQ(plainSize, c.plain.size());
    }
    EXPECT_EQ(Names(), (std::set<std::string>{"in", "out"}));
}

// Progress comes after each piece with the file's size; a cancel between pieces stops the
// action with the old output and the folder as they were.
TEST_F(FileStreamTest, ProgressAndCancelLeaveTheFilesAsTheyWere) {
    const TDynArr plain = Generate(Shape::Text, 300000, 3);
    const fs::path input = folder_ / "in";
    const fs::path packedPath = folder_ / "in.zenk";
    const fs::path output = folder_ / "out";
    WriteBytes(input, plain);
    WriteBytes(packedPath, PackWhole(plain));
    WriteBytes(output, Bytes("old output"));
    const std::set<std::string> before = Names();

    using Run = std::function<void(InputFile&, OutputFile&, const ActionControl&)>;
    const std::pair<fs::path, Run> actions[] = {
        {input, [](InputFile& i, OutputFile& o, const ActionControl& c) { PackFile(i, o, {}, c); }},
        {packedPath, [](InputFile& i, OutputFile& o, const ActionControl& c) { UnpackFile(i, o, c); }},
    };
    for (const auto& [from, run] : actions) {
        SCOPED_TRACE(from.filename().string());
        CancelSignal cancel;
        std::vector<std::pair<uint64_t, uint64_t>> reports;
        ActionControl control;
        control.pieceSize = 10000;
        control.cancel = &cancel;
        control.report = [&](uint64_t done, uint64_t total) {
            reports.emplace_back(done, total);
            if (reports.size() == 3) cancel.Request();
        };
        InputFile source = InputFile::Open(from.string());
        {
            OutputFile sink = OutputFile::Create(output.string(), source, Replace::Always);
            EXPECT_THROW(run(source, sink, control), ActionCancelled);
        }
        ASSERT_EQ(reports.size(), 3u);
        for (size_t k = 0; k < reports.size(); ++k)
            EXPECT_EQ(reports[k], std::make_pair(uint64_t(10000 * (k + 1)), uint64_t(fs::file_size(from))));
        EXPECT_EQ(ReadBytes(output), Bytes("old output"));
        EXPECT_EQ(Names(), before);
    }
}

// /proc files report a size of 0 but have bytes: all of them are packed.
TEST_F(FileStreamTest, FilesThatReportNoSizeAreReadToTheirEnd) {
    const TDynArr version = ReadBytes("/proc/version");
    ASSERT_FALSE(version.empty());
    InputFile source = InputFile::Open("/proc/version");
    EXPECT_EQ(source.SizeHint(), 0u);
    const fs::path output = folder_ / "version.zenk";
    OutputFile sink = OutputFile::Create(output.string(), source, Replace::Never);
    const PackSummary summary = PackFile(source, sink);
    EXPECT_EQ(summary.plainSize, version.size());
    EXPECT_EQ(UnpackWhole(ReadBytes(output)), version);
}

// A cancel reaches an action that waits on a named pipe, whether no writer has come (the
// open would wait) or the writer sends nothing: the action ends at once, with its files as
// they were.
TEST_F(FileStreamTest, CancelEndsAWaitOnAPipe) {
    for (const bool writerComes : {false, true}) {
        SCOPED_TRACE(writerComes ? "a writer that sends nothing" : "no writer");
        const fs::path pipe = Fifo(writerComes ? "silent.fifo" : "lonely.fifo");
        const fs::path output = folder_ / "out";
        CancelSignal cancel;
        ActionControl control;
        control.cancel = &cancel;
        std::thread action([&] {
            InputFile source = InputFile::Open(pipe.string());
            OutputFile sink = OutputFile::Create(output.string(), source, Replace::Always);
            EXPECT_THROW(UnpackFile(source, sink, control), ActionCancelled);
        });
        int writer = -1;
        if (writerComes) {
            for (int wait = 0; wait < 500 && writer < 0; ++wait) {
                writer = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
                if (writer < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            ASSERT_GE(writer, 0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        cancel.Request();
        action.join();  // would hang here if the wait did not end
        if (writer >= 0) close(writer);
        EXPECT_FALSE(fs::exists(output));
        fs::remove(pipe);
    }
}

}  // namespace
