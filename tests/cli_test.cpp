// zenk-cli as a script uses it: exit status, what it prints, and the files it
// leaves behind, including on every kind of error.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "file_tools.h"
#include "shell_run.h"
#include "stream_tools.h"
#include "test_data.h"
#include "zenk.h"

namespace fs = std::filesystem;

namespace {

// Fixture for running zenk-cli as a script would. Each test gets its own folder, so Files() sees
// only what that test and the tool created there. TearDown deletes the folder.
class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = MakeTestFolder("zenk-cli-test");
    }
    // remove_all deletes the folder with every file, link and subfolder in it, so tests that fail
    // part way leave nothing behind.
    void TearDown() override { fs::remove_all(dir_); }

    fs::path Path(const std::string& name) const { return dir_ / name; }

    // Runs zenk-cli in the test folder with `arguments` (already quoted where
    // needed) and standard input from `input`.
    Outcome Run(const std::string& arguments, const TDynArr& input = {}) const {
        // Only the executable path is single-quoted, so a path with spaces stays one shell word.
        // The arguments go to the shell as given, and output names are resolved inside dir_.
        return RunInFolder(dir_, "'" ZENK_CLI "' " + arguments, input);
    }

    // Every file in the folder: nothing temporary may be left behind.
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename());
        // Sorted so the comparisons with expected name lists do not depend on directory order.
        std::sort(names.begin(), names.end());
        return names;
    }

    // The path string as the tool prints it in its messages, for example dir_/"missing" for
    // "missing".
    std::string Full(const std::string& name) const { return Path(name).string(); }

    fs::path dir_;
};

TEST_F(CliTest, CompressPrintsTheSummaryAndDecompressRestores) {
    const TDynArr plain = Generate(Shape::Text, 50000);
    WriteBytes(Path("plain"), plain);
    const TDynArr packed = PackWhole(plain);

    const Outcome compressed = Run("compress plain packed");
    EXPECT_EQ(compressed.status, 0);
    EXPECT_EQ(compressed.err, "");
    // The ratio is source size over destination size as a rounded percentage: 100 * 50000 / packed
    // size. For example, a packed size of 25000 gives 200.
    const long ratio = std::lrint(5000000.0 / double(packed.size()));
    EXPECT_EQ(compressed.out, "Compression ratio: " + std::to_string(ratio) + "%\n" +
                                  "Source  file  size:   50000 bts \n" +
                                  "Destination file size:  " + std::to_string(packed.size()) +
                                  " bts \n");
    // The file holds exactly the bytes the library's whole-buffer pack gives.
    EXPECT_EQ(ReadBytes(Path("packed")), packed);

    const Outcome decompressed = Run("decompress packed restored");
    EXPECT_EQ(decompressed.status, 0);
    EXPECT_EQ(decompressed.out + decompressed.err, "");
    EXPECT_EQ(ReadBytes(Path("restored")), plain);
    // Only the three named files remain, so no temporary file outlives either run.
    EXPECT_EQ(Files(), (std::vector<std::string>{"packed", "plain", "restored"}));
}

TEST_F(CliTest, SummaryOfTinyInputs) {
    struct Case {
        TDynArr plain;
        const char* summary;
    };
    // The empty input packs to 3 bytes, so 0 / 3 gives 0%. One byte packs to 5, so 100 * 1 / 5
    // gives 20%.
    const Case cases[] = {
        {{}, "Compression ratio: 0%\nSource  file  size:   0 bts \nDestination file size:  3 bts \n"},
        {Bytes("a"), "Compression ratio: 20%\nSource  file  size:   1 bts \nDestination file size:  5 bts \n"},
    };
    for (const Case& c : cases) {
        WriteBytes(Path("in"), c.plain);
        // The -f is needed because the second case finds "out" left by the first.
        const Outcome outcome = Run("compress -f in out");
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.out, c.summary);
    }
}

TEST_F(CliTest, StandardStreams) {
    const TDynArr plain = Generate(Shape::Binary, 20000);
    // With "-" for both, packed bytes go to standard output, so the summary moves to standard
    // error to keep the data unmixed.
    const Outcome compressed = Run("compress - -", plain);
    EXPECT_EQ(compressed.status, 0);
    EXPECT_EQ(Bytes(compressed.out), PackWhole(plain));
    // rfind(prefix, 0) == 0 checks only that the text starts with the prefix.
    EXPECT_EQ(compressed.err.rfind("Compression ratio: ", 0), 0u) << compressed.err;

    const Outcome decompressed = Run("decompress - -", Bytes(compressed.out));
    EXPECT_EQ(decompressed.status, 0);
    EXPECT_EQ(Bytes(decompressed.out), plain);
    EXPECT_EQ(decompressed.err, "");
}

TEST_F(CliTest, ExistingOutputIsReplacedOnlyWithForce) {
    WriteBytes(Path("in"), Bytes("abcabcabc"));
    WriteBytes(Path("out"), Bytes("keep me"));
    // Without a force option an existing output stops the run with status 1 before anything is
    // written to it.
    const Outcome refused = Run("compress in out");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "zenk-cli: Cannot create file \"" + Full("out") + "\". File exists.\n");
    EXPECT_EQ(ReadBytes(Path("out")), Bytes("keep me"));

    // The option works before or after the command name, and in its long form too.
    for (const char* arguments : {"compress -f in out", "-f compress in out", "compress --force in out"}) {
        SCOPED_TRACE(arguments);
        WriteBytes(Path("out"), Bytes("keep me"));
        EXPECT_EQ(Run(arguments).status, 0);
        EXPECT_EQ(ToHex(ReadBytes(Path("out"))), "40 28 E0 61 62 63 E0 3F 00");
    }
    EXPECT_EQ(Files(), (std::vector<std::string>{"in", "out"}));
}

TEST_F(CliTest, FileErrorsUseTheToolsMessages) {
    WriteBytes(Path("in"), Bytes("data"));
    fs::create_directory(Path("folder"));
    struct Case {
        std::string arguments;
        std::string error;
    };
    // Each message carries the absolute path and the system's error text. A directory fails as
    // input on open, and as output on create.
    const Case cases[] = {
        {"compress missing out",
         "Cannot open file \"" + Full("missing") + "\". No such file or directory."},
        {"decompress missing out",
         "Cannot open file \"" + Full("missing") + "\". No such file or directory."},
        {"compress in nowhere/out",
         "Cannot create file \"" + Full("nowhere/out") + "\". No such file or directory."},
        {"compress folder out", "Cannot open file \"" + Full("folder") + "\". Is a directory."},
        {"compress -f in folder", "Cannot create file \"" + Full("folder") + "\". Is a directory."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const Outcome outcome = Run(c.arguments);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, "zenk-cli: " + c.error + "\n");
    }
    // None of the failures leaves a partial or temporary output behind.
    EXPECT_EQ(Files(), (std::vector<std::string>{"folder", "in"}));
}

TEST_F(CliTest, SameFileAsInputAndOutputIsRefused) {
    const TDynArr plain = Bytes("abcabcabc");
    WriteBytes(Path("in"), plain);
    fs::create_hard_link(Path("in"), Path("hard"));
    fs::create_symlink(Path("in"), Path("soft"));
    // Four names for the input file: itself, a ./ path, a hard link to the same file, and a
    // symbolic link to it.
    for (const char* output : {"in", "./in", "hard", "soft"}) {
        SCOPED_TRACE(output);
        const Outcome outcome = Run(std::string("compress -f in ") + output);
        EXPECT_EQ(outcome.status, 1);
        // The name in the message is absolute and normalized, so "./in" is reported as dir_/in. A
        // link is reported by its own name, not its target's.
        EXPECT_EQ(outcome.err, "zenk-cli: Cannot create file \"" + fs::absolute(Path(output)).lexically_normal().string() +
                                   "\". It is the input file.\n");
        EXPECT_EQ(ReadBytes(Path("in")), plain);
    }
    // The refused link itself is not replaced by a regular file.
    EXPECT_TRUE(fs::is_symlink(Path("soft")));
    EXPECT_EQ(Files(), (std::vector<std::string>{"hard", "in", "soft"}));
}

TEST_F(CliTest, MalformedInputLeavesTheOldOutputAlone) {
    TDynArr truncated = PackWhole(Generate(Shape::Text, 3000));
    // Half the stream ends in the middle of its groups, before the end marker.
    truncated.resize(truncated.size() / 2);
    WriteBytes(Path("broken"), truncated);
    WriteBytes(Path("out"), Bytes("old contents"));
    const Outcome outcome = Run("decompress -f broken out");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "zenk-cli: Packed data ends before its end marker.\n");
    // The failed decode leaves the old output byte for byte, and with status 1.
    EXPECT_EQ(ReadBytes(Path("out")), Bytes("old contents"));
    EXPECT_EQ(Files(), (std::vector<std::string>{"broken", "out"}));
}

TEST_F(CliTest, WritingThroughASymbolicLinkKeepsTheLink) {
    WriteBytes(Path("in"), Bytes("aaaa"));
    WriteBytes(Path("target"), Bytes("old"));
    // The link target is relative, so it resolves to the "target" file in the same folder.
    fs::create_symlink("target", Path("link"));
    EXPECT_EQ(Run("compress -f in link").status, 0);
    EXPECT_TRUE(fs::is_symlink(Path("link")));
    // The stream for "aaaa" lands in the target, while the link stays a link.
    EXPECT_EQ(ToHex(ReadBytes(Path("target"))), "00 40 80 61 80 FF 00");
}

// A device is written to, never replaced by a file of the same name.
TEST_F(CliTest, DevicesAreWrittenDirectly) {
    WriteBytes(Path("in"), Generate(Shape::Text, 5000));
    // /dev/null accepts every write, so the run succeeds, and afterwards it must still be a
    // character device.
    const Outcome discarded = Run("compress in /dev/null");
    EXPECT_EQ(discarded.status, 0) << discarded.err;
    EXPECT_TRUE(fs::is_character_file("/dev/null"));

    // Every write to /dev/full fails with "No space left on device". The tool reports that as a
    // stream write error with status 1.
    const Outcome full = Run("compress in /dev/full");
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "zenk-cli: Stream write error. No space left on device.\n");
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
    EXPECT_EQ(Files(), std::vector<std::string>{"in"});
}

TEST_F(CliTest, UsageErrorsExitTwo) {
    // These are usage errors: no operands, one operand too many, unknown short and long options,
    // and -T values of -1 and 65.
    for (const char* arguments : {"compress", "compress a b c",
                                  "compress -x a b", "--frobnicate", "compress -T -1 a",
                                  "compress -T 65 a"}) {
        SCOPED_TRACE(arguments);
        const Outcome outcome = Run(arguments);
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.err.rfind("zenk-cli: ", 0), 0u) << outcome.err;
        // Every usage message points the user to --help.
        EXPECT_NE(outcome.err.find("--help"), std::string::npos);
    }
    const Outcome help = Run("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("\n  zenk-cli compress   [OPTION...] IN [OUT]\n"), std::string::npos);
    const Outcome version = Run("--version");
    EXPECT_EQ(version.status, 0);
    // The version line uses the library's own zenk_version string.
    EXPECT_EQ(version.out, std::string("zenk-cli ") + zenk_version() + "\n");
}

}  // namespace
