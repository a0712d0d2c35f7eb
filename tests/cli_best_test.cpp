// zenk-cli's compress --best and --verify and its test command: exit
// status, what goes to standard output and error, and the files left behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>

#include "file_tools.h"

namespace {

namespace fs = std::filesystem;

// Opens in binary mode so no newline is translated, and truncates any existing file; the temporary
// stream closes at the end of the statement, so the bytes are on disk before the next line runs.
void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

class CliBestTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = MakeTestFolder("zenk-cli-best");
        std::string text;
        // i * 7 % 13 yields only 13 distinct numbers (i = 2 gives 1), so the 400 lines repeat
        // often and give the compressor long matches to find.
        for (int i = 0; i < 400; ++i)
            text += "line " + std::to_string(i * 7 % 13) + " of the packed stream\n";
        WriteText(dir_ / "plain.txt", text);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs zenk-cli in the test folder; its output goes to out_ and err_.
    int Run(const std::string& arguments) {
        // ZENK_CLI is a string literal joined at compile time; the single quotes hold only while
        // the folder path has no quote of its own.
        const std::string command = "cd '" + dir_.string() + "' && '" ZENK_CLI "' " + arguments +
                                    " >stdout.txt 2>stderr.txt";
        // Each Run overwrites stdout.txt and stderr.txt in the folder before reading them back.
        const int status = std::system(command.c_str());
        out_ = ReadText(dir_ / "stdout.txt");
        err_ = ReadText(dir_ / "stderr.txt");
        // A process ended by a signal returns -1, which no expected status matches.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    fs::path dir_;
    std::string out_;
    std::string err_;
};

TEST_F(CliBestTest, BestVerifiedStreamIsSmallerAndRestoresTheInput) {
    ASSERT_EQ(Run("compress plain.txt greedy.zk"), 0) << err_;
    ASSERT_EQ(Run("compress --best --verify plain.txt best.zk"), 0) << err_;
    EXPECT_EQ(err_, "");
    EXPECT_NE(out_.find("Destination file size:  " + std::to_string(fs::file_size(dir_ / "best.zk"))),
              std::string::npos) << out_;
    // --best must beat the default stream strictly, not just tie it.
    EXPECT_LT(fs::file_size(dir_ / "best.zk"), fs::file_size(dir_ / "greedy.zk"));

    ASSERT_EQ(Run("decompress best.zk restored.txt"), 0) << err_;
    EXPECT_EQ(ReadText(dir_ / "restored.txt"), ReadText(dir_ / "plain.txt"));
}

TEST_F(CliBestTest, TestReportsEveryFileAndFailsIfAnyFails) {
    ASSERT_EQ(Run("compress plain.txt good.zk"), 0) << err_;
    const std::string good = ReadText(dir_ / "good.zk");
    WriteText(dir_ / "cut.zk", good.substr(0, good.size() / 2));
    // A three-byte file that test is expected to report as 0 bytes.
    WriteText(dir_ / "empty.zk", std::string("\xFF\x01\x00", 3));
    const std::string plainSize = std::to_string(fs::file_size(dir_ / "plain.txt"));

    EXPECT_EQ(Run("test good.zk"), 0);
    EXPECT_EQ(out_, "good.zk: " + plainSize + " bytes\n");
    EXPECT_EQ(err_, "");

    // Output keeps the argument order, failures go to standard error, and a failure stops neither
    // the later files nor the exit status of 1.
    EXPECT_EQ(Run("test cut.zk good.zk missing.zk empty.zk"), 1);
    EXPECT_EQ(out_, "good.zk: " + plainSize + " bytes\nempty.zk: 0 bytes\n");
    EXPECT_EQ(err_,
              "zenk-cli: cut.zk: Packed data ends before its end marker.\n"
              "zenk-cli: missing.zk: Cannot open file \"" + (dir_ / "missing.zk").string() +
                  "\". No such file or directory.\n");
    EXPECT_FALSE(fs::exists(dir_ / "missing.zk"));
}

TEST_F(CliBestTest, OptionsOutsideTheirCommandAreUsageErrors) {
    for (const std::string arguments : {"decompress --best a b", "test --verify good.zk",
                                        "test", "test -f good.zk"}) {
        EXPECT_EQ(Run(arguments), 2) << arguments;
        // rfind at position 0 checks only the prefix.
        EXPECT_EQ(err_.rfind("zenk-cli: ", 0), 0u) << err_;
        EXPECT_EQ(out_, "") << arguments;
    }
}

}  // namespace
