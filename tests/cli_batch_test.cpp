// zenk-cli for batches and scripts, as gzip, xz and zstd users expect: implicit output
// names, -m and -r with --output-dir, -c, --rm, -q and -v, the progress line, the rule that a
// terminal is never fed packed bytes (on a pseudo-terminal), the input's metadata on the
// output, parallel batches and parallel parses that write what one thread writes, and test's
// word on bytes after a stream. Standard streams are real pipes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pty.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "file_tools.h"
#include "stream_tools.h"
#include "test_data.h"

namespace fs = std::filesystem;

namespace {

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

class CliBatchTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = MakeTestFolder("zenk-cli-batch");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs `arguments` in the test folder with standard input from `input` and standard
    // output and error into pipes (cat takes them to files).
    Outcome Run(const std::string& arguments, const std::string& input = "/dev/null") const {
        const std::string script = "cd '" + dir_.string() + "' && { { '" ZENK_CLI "' " + arguments +
                                   " < " + input + "; echo $? > ..status; } 2>&1 >&3 3>&- | cat > ..err; } "
                                   "3>&1 | cat > ..out";
        std::system(("sh -c '" + Replace(script, "'", "'\\''") + "'").c_str());
        Outcome outcome;
        outcome.status = std::atoi(ReadText(dir_ / "..status").c_str());
        outcome.out = ReadText(dir_ / "..out");
        outcome.err = ReadText(dir_ / "..err");
        for (const char* name : {"..status", "..out", "..err"}) fs::remove(dir_ / name);
        return outcome;
    }

    static std::string Replace(std::string text, const std::string& from, const std::string& to) {
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
        return text;
    }

    // Every file below the folder, by its path below it.
    std::vector<std::string> Tree() const {
        std::vector<std::string> paths;
        for (const auto& entry : fs::recursive_directory_iterator(dir_))
            if (!entry.is_directory()) paths.push_back(entry.path().lexically_relative(dir_).string());
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    TDynArr Read(const std::string& name) const { return Bytes(ReadText(dir_ / name)); }

    fs::path dir_;
};

TEST_F(CliBatchTest, ImplicitNamesAndSuffixes) {
    const TDynArr plain = Generate(Shape::Text, 3000, 1);
    WriteBytes(dir_ / "in", plain);
    Outcome outcome = Run("compress in");
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out.rfind("Compression ratio: ", 0), 0u);
    EXPECT_EQ(Read("in.zenk"), PackWhole(plain));

    outcome = Run("decompress in.zenk");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "zenk-cli: Cannot create file \"" + (dir_ / "in").string() + "\". File exists.\n");
    fs::remove(dir_ / "in");
    EXPECT_EQ(Run("decompress in.zenk").status, 0);
    EXPECT_EQ(Read("in"), plain);

    outcome = Run("decompress in");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "zenk-cli: File name \"in\" does not end in .zenk.\n");

    EXPECT_EQ(Run("compress -q -S .zk in").out, "");
    EXPECT_EQ(Read("in.zk"), PackWhole(plain));
    fs::remove(dir_ / "in");
    EXPECT_EQ(Run("decompress --suffix=.zk in.zk").status, 0);
    EXPECT_EQ(Read("in"), plain);

    outcome = Run("compress -", "in");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(Bytes(outcome.out), PackWhole(plain));
    EXPECT_EQ(outcome.err.rfind("Compression ratio: ", 0), 0u);
}

// A batch goes on past a failing file and says so in its status; --rm removes only the inputs
// whose outputs are complete; -v gives one line per file, in order, whatever the threads (the
// files large enough to run three at once).
TEST_F(CliBatchTest, MultipleFilesGoOnPastFailures) {
    std::vector<TDynArr> plains;
    std::string names;
    for (int k = 0; k < 6; ++k) {
        plains.push_back(Generate(k % 2 ? Shape::Binary : Shape::Text, 60000 + 1000 * k, k));
        WriteBytes(dir_ / ("f" + std::to_string(k)), plains.back());
        names += " f" + std::to_string(k);
    }
    WriteBytes(dir_ / "f3.zenk", Bytes("in the way"));
    const Outcome outcome = Run("compress -m -v --rm -T 3" + names + " missing");
    EXPECT_EQ(outcome.status, 1);
    std::string expected;
    for (int k = 0; k < 6; ++k) {
        const std::string name = "f" + std::to_string(k);
        if (k == 3) {
            expected += "zenk-cli: f3: Cannot create file \"" + (dir_ / "f3.zenk").string() + "\". File exists.\n";
            continue;
        }
        const TDynArr packed = PackWhole(plains[size_t(k)]);
        expected += name + ": " + std::to_string(plains[size_t(k)].size()) + " -> " +
                    std::to_string(packed.size()) + " bytes (" +
                    std::to_string(std::lrint(100.0 * double(plains[size_t(k)].size()) / double(packed.size()))) +
                    "%) -> " + name + ".zenk\n";
        EXPECT_EQ(Read(name + ".zenk"), packed);
        EXPECT_FALSE(fs::exists(dir_ / name)) << name;
    }
    expected += "zenk-cli: missing: Cannot open file \"" + (dir_ / "missing").string() + "\". No such file or directory.\n";
    EXPECT_EQ(outcome.err, expected);
    EXPECT_TRUE(fs::exists(dir_ / "f3"));
    EXPECT_EQ(Read("f3.zenk"), Bytes("in the way"));
}

// -T sets the threads of one file's parse too: every count writes the one-thread bytes, to a
// file and to standard output.
TEST_F(CliBatchTest, ThreadsOfOneFileWriteTheSameBytes) {
    TDynArr plain = Generate(Shape::Text, 1500000, 7);
    plain.resize(plain.size() + 300000, 0);
    const TDynArr binary = Generate(Shape::Binary, 200000, 8);
    plain.insert(plain.end(), binary.begin(), binary.end());
    WriteBytes(dir_ / "in", plain);
    const TDynArr expected = PackWhole(plain);
    for (const std::string threads : {"1", "2", "3", "8", "32"}) {
        const Outcome outcome = Run("compress -q -f -T " + threads + " in");
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(Read("in.zenk"), expected) << threads << " threads";
        EXPECT_EQ(Bytes(Run("compress -q --threads=" + threads + " -", "in").out), expected)
            << threads << " threads, standard streams";
    }
}

// More threads than a batch runs files at once (files large enough to run several at once):
// the files share them out, each packed to its one-thread bytes.
TEST_F(CliBatchTest, ManyThreadsOverManyFiles) {
    std::string names;
    std::vector<std::string> files;
    for (int k = 0; k < 20; ++k) {
        files.push_back(std::string("m").append(std::to_string(k)));
        WriteBytes(dir_ / files.back(), Generate(Shape::Text, 40000 + 100 * k, uint32_t(k)));
        names.append(" ").append(files.back());
    }
    const Outcome outcome = Run("compress -m -q -T 32" + names);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    for (const std::string& file : files)
        EXPECT_EQ(Read(std::string(file).append(".zenk")), PackWhole(ReadBytes(dir_ / file))) << file;
}

// A tree goes through compress -r and decompress -r --output-dir back to the same bytes and
// times, packed files left out of compress and taken alone by decompress.
TEST_F(CliBatchTest, FolderTreeRoundTrip) {
    const std::vector<std::string> files = {"tree/a", "tree/sub/b", "tree/sub/deeper/c"};
    for (size_t k = 0; k < files.size(); ++k) {
        WriteBytes(dir_ / files[k], Generate(Shape::Text, 5000 * (k + 1), uint32_t(k)));
        const fs::file_time_type time = fs::file_time_type::clock::now() - std::chrono::hours(24 * (k + 1));
        fs::last_write_time(dir_ / files[k], time);
    }
    WriteBytes(dir_ / "tree/old.zenk", PackWhole(Bytes("packed before")));
    EXPECT_EQ(Run("compress -r -T 2 tree").status, 0);
    EXPECT_EQ(Tree(), (std::vector<std::string>{"tree/a", "tree/a.zenk", "tree/old.zenk",
                                                "tree/sub/b", "tree/sub/b.zenk",
                                                "tree/sub/deeper/c", "tree/sub/deeper/c.zenk"}));
    const Outcome back = Run("decompress -r --output-dir restored tree");
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(Read("restored/old"), Bytes("packed before"));
    for (const std::string& file : files) {
        const std::string restored = "restored/" + file.substr(5);
        EXPECT_EQ(Read(restored), Read(file)) << file;
        EXPECT_EQ(fs::last_write_time(dir_ / restored), fs::last_write_time(dir_ / file)) << file;
    }
}

TEST_F(CliBatchTest, StandardOutputTakesPlainBytesOneAfterTheOther) {
    WriteBytes(dir_ / "a.zenk", PackWhole(Bytes("first, ")));
    WriteBytes(dir_ / "b.zenk", PackWhole(Bytes("second")));
    const Outcome joined = Run("decompress -c a.zenk b.zenk");
    EXPECT_EQ(joined.status, 0) << joined.err;
    EXPECT_EQ(joined.out, "first, second");
    EXPECT_EQ(Run("decompress -c -m a.zenk b.zenk").out, "first, second");
    for (const char* refused : {"compress -c -m a b", "compress -c -r .", "compress -c a out",
                                "decompress -c --rm a.zenk", "test -r ."}) {
        const Outcome outcome = Run(refused);
        EXPECT_EQ(outcome.status, 2) << refused;
        EXPECT_EQ(outcome.err.rfind("zenk-cli: ", 0), 0u) << refused;
    }
}

TEST_F(CliBatchTest, OutputTakesTheInputsModeAndTimes) {
    WriteBytes(dir_ / "in", Generate(Shape::Text, 2000));
    fs::permissions(dir_ / "in", fs::perms(0640));
    const fs::file_time_type time = fs::file_time_type::clock::now() - std::chrono::hours(1000);
    fs::last_write_time(dir_ / "in", time);
    EXPECT_EQ(Run("compress in").status, 0);
    EXPECT_EQ(fs::status(dir_ / "in.zenk").permissions(), fs::perms(0640));
    EXPECT_EQ(fs::last_write_time(dir_ / "in.zenk"), time);

    // From standard input a replaced output keeps its own mode.
    fs::permissions(dir_ / "in.zenk", fs::perms(0600));
    EXPECT_EQ(Run("compress -f - in.zenk", "in").status, 0);
    EXPECT_EQ(fs::status(dir_ / "in.zenk").permissions(), fs::perms(0600));
    EXPECT_NE(fs::last_write_time(dir_ / "in.zenk"), time);
}

TEST_F(CliBatchTest, TestSaysWhatFollowsTheStream) {
    TDynArr joined = PackWhole(Bytes("one"));
    const TDynArr second = PackWhole(Bytes("two"));
    joined.insert(joined.end(), second.begin(), second.end());
    WriteBytes(dir_ / "joined.zenk", joined);
    WriteBytes(dir_ / "plain.zenk", PackWhole(Bytes("one")));
    TDynArr padded = PackWhole(Bytes("1"));
    padded.push_back(0);
    WriteBytes(dir_ / "padded.zenk", padded);
    TDynArr single = PackWhole(Bytes("1"));
    single.push_back(1);
    WriteBytes(dir_ / "single.zenk", single);
    const Outcome outcome = Run("test joined.zenk plain.zenk padded.zenk single.zenk");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "joined.zenk: 6 bytes in 2 streams\nplain.zenk: 3 bytes\npadded.zenk: 1 byte\n"
                           "single.zenk: 1 byte, then 1 byte after the end of the packed stream\n");
}

// The progress line comes once an action has run for a moment, and goes when it ends.
TEST_F(CliBatchTest, ProgressLineWhileAFileTakesAMoment) {
    const std::string command = "cd '" + dir_.string() + "' && { head -c 100000 /dev/zero; sleep 1; } | '" ZENK_CLI
                                "' compress --progress - - 2> err > /dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0);
    const std::string err = ReadText(dir_ / "err");
    EXPECT_NE(err.find("97.7 KiB"), std::string::npos) << err;
    EXPECT_NE(err.find("\r\033[K"), std::string::npos);
    EXPECT_EQ(err.substr(err.rfind("\r\033[K") + 4).rfind("Compression ratio: ", 0), 0u) << err;
}

// Runs zenk-cli with a pseudo-terminal as standard input or output; returns its status and
// what it wrote to standard error.
Outcome RunOnTerminal(const fs::path& dir, std::vector<std::string> arguments, bool terminalIn) {
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return {};
    const fs::path err = dir / "..err";
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(dir.c_str()) != 0) _exit(99);
        dup2(slave, terminalIn ? STDIN_FILENO : STDOUT_FILENO);
        const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(errFd, STDERR_FILENO);
        close(master);
        std::vector<char*> argv = {const_cast<char*>("zenk-cli")};
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        execv(ZENK_CLI, argv.data());
        _exit(98);
    }
    close(slave);
    // Drain what the terminal is given, so that the child never blocks on it.
    std::thread drain([master] {
        char buffer[4096];
        while (read(master, buffer, sizeof buffer) > 0) {
        }
    });
    int status = 0;
    waitpid(child, &status, 0);
    close(master);
    drain.join();
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, "", ReadText(err)};
}

TEST_F(CliBatchTest, TerminalIsNeverFedPackedBytes) {
    WriteBytes(dir_ / "in", Generate(Shape::Text, 2000));
    Outcome outcome = RunOnTerminal(dir_, {"compress", "in", "-"}, false);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "zenk-cli: Packed data is not written to a terminal; use -f to force.\n");
    outcome = RunOnTerminal(dir_, {"decompress", "-", "out"}, true);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "zenk-cli: Packed data is not read from a terminal; use -f to force.\n");
    EXPECT_FALSE(fs::exists(dir_ / "out"));
    outcome = RunOnTerminal(dir_, {"compress", "-f", "in", "-"}, false);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
}

}  // namespace
