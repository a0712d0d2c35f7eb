// zenk-cli under the faults a careful user can cause: signals, a file-size limit, closed or
// full standard streams, special files as IN or OUT, long names and link loops. Each ends in
// one line on standard error and an exit status that says so, with no temporary file left
// and no existing file replaced.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "file_tools.h"
#include "stream_tools.h"
#include "test_data.h"

namespace fs = std::filesystem;

namespace {

class CliFaultTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = MakeTestFolder("zenk-cli-fault");
        plain_ = Generate(Shape::Text, 5000, 1);
        WriteBytes(dir_ / "in", plain_);
        WriteBytes(dir_ / "in.zenk", PackWhole(plain_));
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
    TDynArr plain_;
};

struct Row {
    const char* name;
    std::function<void(const fs::path&)> setUp;  // may be empty
    std::string command;  // sh, in the test folder; $Z is zenk-cli
    int status;
    std::string err;  // DIR stands for the test folder
    std::vector<std::string> files;  // left in the folder, besides in and in.zenk
    std::function<void(const fs::path&)> check;  // may be empty
};

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

TEST_F(CliFaultTest, EachFaultEndsInOneLineAndLeavesNothingHalfDone) {
    const std::string longName(250, 'n');
    const TDynArr plain = plain_;
    auto sameAsPlain = [plain](const char* name) {
        return [plain, name](const fs::path& dir) { EXPECT_EQ(Bytes(ReadText(dir / name)), plain); };
    };
    const Row rows[] = {
        {"file-size limit", [](const fs::path& dir) { WriteBytes(dir / "noise", Generate(Shape::Noise, 200000)); },
         "ulimit -f 20; exec \"$Z\" compress noise out", 1,
         "zenk-cli: Stream write error. File too large.\n", {"noise"}, {}},
        {"standard input closed", {}, "\"$Z\" compress - out <&-", 1,
         "zenk-cli: Stream read error. Bad file descriptor.\n", {}, {}},
        {"standard output closed", {}, "\"$Z\" decompress in.zenk - >&-", 1,
         "zenk-cli: Stream write error. Bad file descriptor.\n", {}, {}},
        {"summary to a full device", {}, "\"$Z\" compress in out > /dev/full", 1,
         "zenk-cli: Cannot write to standard output. No space left on device.\n", {"out"}, {}},
        {"help to a full device", {}, "\"$Z\" --help > /dev/full", 1,
         "zenk-cli: Cannot write to standard output. No space left on device.\n", {}, {}},
        {"test results to a full device", {}, "\"$Z\" test in.zenk > /dev/full", 1,
         "zenk-cli: Cannot write to standard output. No space left on device.\n", {}, {}},
        {"write fails", {}, "\"$Z\" decompress in.zenk /dev/full", 1,
         "zenk-cli: Stream write error. No space left on device.\n", {}, {}},
        {"read fails", {}, "\"$Z\" compress /proc/self/mem out", 1,
         "zenk-cli: Stream read error. Input/output error.\n", {}, {}},
        {"size reported as 0", {}, "\"$Z\" compress /proc/version out > /dev/null", 0, "", {"out"},
         [](const fs::path& dir) {
             EXPECT_EQ(UnpackWhole(Bytes(ReadText(dir / "out"))), Bytes(ReadText("/proc/version")));
         }},
        {"/dev/stdout a pipe", {},
         "{ \"$Z\" decompress in.zenk /dev/stdout; echo $? > status; } | cat > copy", 0, "",
         {"copy", "status"}, sameAsPlain("copy")},
        {"/dev/fd/3 a pipe", {},
         "{ \"$Z\" decompress in.zenk /dev/fd/3 3>&1 >/dev/null; echo $? > status; } | cat > copy",
         0, "", {"copy", "status"}, sameAsPlain("copy")},
        {"name of 250 bytes", {}, "\"$Z\" decompress in.zenk " + longName, 0, "", {longName},
         sameAsPlain(longName.c_str())},
        {"link loop", [](const fs::path& dir) {
             fs::create_symlink("b", dir / "a");
             fs::create_symlink("a", dir / "b");
         },
         "\"$Z\" compress -f in a", 1,
         "zenk-cli: Cannot create file \"DIR/a\". Too many levels of symbolic links.\n", {"a", "b"},
         [](const fs::path& dir) {
             EXPECT_EQ(fs::read_symlink(dir / "a"), "b");
             EXPECT_EQ(fs::read_symlink(dir / "b"), "a");
         }},
        {"link to itself", [](const fs::path& dir) { fs::create_symlink("self", dir / "self"); },
         "\"$Z\" decompress -f in.zenk self", 1,
         "zenk-cli: Cannot create file \"DIR/self\". Too many levels of symbolic links.\n",
         {"self"}, [](const fs::path& dir) { EXPECT_TRUE(fs::is_symlink(dir / "self")); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        if (row.setUp) row.setUp(dir_);
        const std::string script = "cd '" + dir_.string() + "' && Z='" ZENK_CLI "' && " + row.command;
        const std::string command =
            "sh -c '" + Replace(script, "'", "'\\''") + "' 2> '" + (dir_ / "..err").string() + "'";
        const int raw = std::system(command.c_str());
        const std::string err = ReadText(dir_ / "..err");
        fs::remove(dir_ / "..err");
        ASSERT_TRUE(WIFEXITED(raw));
        EXPECT_EQ(WEXITSTATUS(raw), row.status) << err;
        EXPECT_EQ(err, Replace(row.err, "DIR", dir_.string()));
        std::vector<std::string> files = row.files;
        files.push_back("in");
        files.push_back("in.zenk");
        std::sort(files.begin(), files.end());
        EXPECT_EQ(Files(), files);
        if (fs::exists(dir_ / "status")) {
            EXPECT_EQ(ReadText(dir_ / "status"), "0\n");
        }
        if (row.check) row.check(dir_);
    }
}

// An existing block device holds a file system: written only with -f, never replaced.
TEST_F(CliFaultTest, BlockDeviceIsRefusedWithoutForce) {
    const fs::path device = dir_ / "disk";
    if (mknod(device.c_str(), S_IFBLK | 0600, makedev(7, 250)) != 0)
        GTEST_SKIP() << "cannot make a block device node here";
    const std::string command = "cd '" + dir_.string() + "' && '" ZENK_CLI "' compress in disk 2> err";
    const int raw = std::system(command.c_str());
    EXPECT_EQ(WEXITSTATUS(raw), 1);
    EXPECT_EQ(ReadText(dir_ / "err"),
              "zenk-cli: Cannot create file \"" + device.string() + "\". File exists.\n");
    EXPECT_TRUE(fs::is_block_file(device));
}

// Faults of the commit, injected by strace: a close of the temporary file that fails is no
// commit, and a signal that comes after the placeholder has taken the name (on a file system
// with neither hard links nor a rename that refuses a name) removes the placeholder too. Either
// way nothing is left at the final name, and an old file there stays.
TEST_F(CliFaultTest, FailedCommitLeavesNothingAtTheFinalName) {
    if (std::system("strace -f -qq -o /dev/null true 2> /dev/null") != 0)
        GTEST_SKIP() << "needs strace, allowed to trace";
    // A sanitizer build's leak check at exit cannot trace a traced process.
    const std::string strace = "export ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\"; exec strace -f -qq ";
    auto run = [&](const std::string& command, std::string& err) {
        const std::string script = "cd '" + dir_.string() + "' && Z='" ZENK_CLI "' && " + command + " > /dev/null";
        const int raw = std::system(
            ("sh -c '" + Replace(script, "'", "'\\''") + "' 2> '" + (dir_ / "..err").string() + "'").c_str());
        err = ReadText(dir_ / "..err");
        fs::remove(dir_ / "..err");
        return raw;
    };
    // The number of the close(2) call that closes the temporary file, counted from the start
    // of the thread that makes it, as strace counts the calls it injects into: each thread
    // (a sanitizer's own ones too) has its count.
    auto closeOfTemporary = [&](const std::string& zenk) {
        std::string err;
        run(strace + "-o ..trace -e trace=openat,close " + zenk, err);
        std::istringstream trace(ReadText(dir_ / "..trace"));
        fs::remove(dir_ / "..trace");
        std::string line, temporary;
        std::map<std::string, int> closes;  // by thread
        while (std::getline(trace, line)) {
            const std::string thread = line.substr(0, line.find(' '));
            if (line.find(" close(") != std::string::npos) {
                const int count = ++closes[thread];
                if (!temporary.empty() && line.find(" close(" + temporary + ")") != std::string::npos) return count;
            } else if (temporary.empty() && line.find("openat(") != std::string::npos &&
                       (line.find("O_TMPFILE") != std::string::npos || line.find(".tmp\", O_RDWR") != std::string::npos)) {
                temporary = line.substr(line.rfind("= ") + 2);
            }
        }
        return 0;
    };
    const std::string noLinks = "-o /dev/null -e inject=linkat:error=EPERM -e inject=renameat2:error=EINVAL ";
    const struct {
        std::string old;  // in out beforehand, or none
        std::string strace;  // CLOSE for the close of the temporary file failing
        std::string zenk;
        std::string err;  // exact; empty where the signal ends the process
    } cases[] = {
        {"", "CLOSE", "\"$Z\" compress in out", "zenk-cli: Stream write error. Input/output error.\n"},
        {"old", "CLOSE", "\"$Z\" compress -f in out", "zenk-cli: Stream write error. Input/output error.\n"},
        {"", noLinks + "-e inject=renameat:error=EIO:signal=TERM ", "\"$Z\" compress in out", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.strace + c.zenk);
        TearDown();
        SetUp();
        if (!c.old.empty()) WriteBytes(dir_ / "out", Bytes(c.old));
        std::string injected = c.strace;
        if (injected == "CLOSE") {
            const int close = closeOfTemporary(c.zenk);
            ASSERT_GT(close, 0);
            if (!c.old.empty()) WriteBytes(dir_ / "out", Bytes(c.old));
            else fs::remove(dir_ / "out");
            injected = "-o /dev/null -e inject=close:error=EIO:when=" + std::to_string(close) + " ";
        }
        std::string err;
        const int raw = run(strace + injected + c.zenk, err);
        // Ended by the signal, of which the shell tells; or exit 1 with one line.
        if (c.err.empty()) {
            EXPECT_TRUE(WIFSIGNALED(raw) || (WIFEXITED(raw) && WEXITSTATUS(raw) == 128 + SIGTERM)) << raw;
        } else {
            EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1) << raw;
            EXPECT_EQ(err, c.err);
        }
        if (c.old.empty()) {
            EXPECT_EQ(Files(), (std::vector<std::string>{"in", "in.zenk"}));
            // The name is free for the next run.
            EXPECT_EQ(run(c.zenk, err), 0) << err;
            EXPECT_EQ(UnpackWhole(ReadBytes(dir_ / "out")), plain_);
        } else {
            EXPECT_EQ(Files(), (std::vector<std::string>{"in", "in.zenk", "out"}));
            EXPECT_EQ(ReadText(dir_ / "out"), c.old);
        }
    }
}

// SIGINT, SIGTERM and SIGHUP while the output is being written: the temporary file goes, the
// old output stays, and the process ends by the signal (128 + the signal to a shell).
TEST_F(CliFaultTest, SignalsRemoveTheTemporaryFile) {
    const TDynArr plain = Generate(Shape::Text, 3 << 20, 2);
    // The feeding thread's writes fail once the child is gone.
    const auto previousPipeAction = std::signal(SIGPIPE, SIG_IGN);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        WriteBytes(dir_ / "out", Bytes("old output"));
        int feed[2];
        ASSERT_EQ(pipe(feed), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (const int s : {SIGINT, SIGTERM, SIGHUP}) std::signal(s, SIG_DFL);
            dup2(feed[0], STDIN_FILENO);
            close(feed[0]);
            close(feed[1]);
            if (chdir(dir_.c_str()) != 0) _exit(99);
            execl(ZENK_CLI, "zenk-cli", "compress", "-f", "-", "out", static_cast<char*>(nullptr));
            _exit(98);
        }
        close(feed[0]);
        // More than a piece, so that packed bytes are on their way, and the pipe left open.
        std::thread writer([&] {
            size_t done = 0;
            while (done < plain.size()) {
                const ssize_t put = write(feed[1], plain.data() + done, plain.size() - done);
                if (put <= 0) break;
                done += size_t(put);
            }
        });
        // Mid-write once the child holds a file of the folder other than its
        // files there, with bytes in it: the temporary file, unnamed
        // ("#N (deleted)") or named ".out.N.tmp".
        bool midWrite = false;
        const fs::path descriptors = "/proc/" + std::to_string(child) + "/fd";
        for (int wait = 0; wait < 500 && !midWrite; ++wait) {
            std::error_code error;
            for (const auto& entry : fs::directory_iterator(descriptors, error)) {
                const fs::path file = fs::read_symlink(entry.path(), error);
                struct stat info;
                if (!error && file.parent_path() == dir_ && file.filename() != "out" &&
                    stat(entry.path().c_str(), &info) == 0 && info.st_size > 0)
                    midWrite = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(midWrite);
        kill(child, signal);
        int status = 0;
        waitpid(child, &status, 0);
        close(feed[1]);
        writer.join();
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), signal);
        EXPECT_EQ(ReadText(dir_ / "out"), "old output");
        EXPECT_EQ(Files(), (std::vector<std::string>{"in", "in.zenk", "out"}));
    }
    std::signal(SIGPIPE, previousPipeAction);
}

}  // namespace
