// zenk-cli used carelessly or against itself: batches whose files feed each other or share
// an output, standard output that is the input, options that would remove or place files
// where they must not, and pipes and devices inside a batch. Each row runs the real program
// in a fresh folder and checks its status, its standard error and the tree it leaves; rows
// whose result could depend on the threads run a second time on one thread and must leave
// the same tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

#include "file_tools.h"
#include "stream_tools.h"
#include "temporary_file.h"
#include "test_data.h"

namespace fs = std::filesystem;

namespace {

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Every entry below `dir` by its path: a file's contents, a link's target, "<folder>" or
// "<other>".
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string name = entry.path().lexically_relative(dir).string();
        if (entry.is_symlink()) entries[name] = "-> " + fs::read_symlink(entry.path()).string();
        else if (entry.is_directory()) entries[name] = "<folder>";
        else if (entry.is_regular_file()) entries[name] = ReadText(entry.path());
        else entries[name] = "<other>";
    }
    return entries;
}

std::string Unpacked(const fs::path& path) {
    const TDynArr plain = UnpackWhole(ReadBytes(path));
    return std::string(plain.begin(), plain.end());
}

struct Outcome {
    int status = -1;
    std::string err;
    std::map<std::string, std::string> tree;
};

struct Row {
    const char* name;
    std::string command;  // sh in the test folder: $Z is zenk-cli, $T the thread option
    int status;
    std::string err;  // exact; DIR stands for the folder
    // The tree left, besides the base files "in" and "noise" where kept.
    std::function<void(const fs::path& dir, const std::map<std::string, std::string>& tree)> check;
    bool anyThreads = false;  // the same tree with $T as -T 4 and -T 1
};

class CliHostileTest : public testing::Test {
protected:
    void TearDown() override {
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    // Runs `command` in a fresh folder holding "in" (text) and "noise" (3 MB of noise).
    Outcome Run(const std::string& command, const std::string& threads) {
        TearDown();
        dir_ = MakeTestFolder("zenk-hostile");
        WriteBytes(dir_ / "in", Generate(Shape::Text, 5000, 1));
        WriteBytes(dir_ / "noise", Generate(Shape::Noise, 3000000, 2));
        const std::string script =
            "cd '" + dir_.string() + "' && Z='" ZENK_CLI "' && T='" + threads + "' && {\n" + command + "\n}";
        const std::string shell =
            "sh -c '" + Replace(script, "'", "'\\''") + "' 2> '" + (dir_ / "..err").string() + "'";
        const int raw = std::system(shell.c_str());
        Outcome outcome;
        outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        outcome.err = ReadText(dir_ / "..err");
        fs::remove(dir_ / "..err");
        outcome.tree = Snapshot(dir_);
        return outcome;
    }

    fs::path dir_;
};

const char kUsageTail[] = "Try 'zenk-cli --help' for more information.\n";

// Before a command run under strace, or at a process limit: a sanitizer build's leak check
// at exit needs to trace the process itself, and a thread to do so, which neither allows.
// Whether another user (nobody) may run zenk-cli here: root, setpriv, and a
// build folder that others can reach (a clone in a private temporary folder is
// not).
bool AnotherUserCanRun() {
    return geteuid() == 0 &&
           std::system("setpriv --reuid=65534 --regid=65534 --clear-groups test -x '" ZENK_CLI "' 2> /dev/null") == 0;
}

const char kNoLeakCheck[] = "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" ";

// A FOLDER of -r, and an --output-dir, are opened once and held: a link put in
// the place of either while the batch runs (once the first output is in
// place, while strace holds back the sync that comes before its input is
// removed by half a second) leads none of the later files outside the tree.
TEST_F(CliHostileTest, FoldersSwappedForLinksDuringABatchLeadNowhere) {
    if (std::system("command -v strace > /dev/null") != 0) GTEST_SKIP() << "strace is not installed";
    const std::string slowSyncs =
        std::string(kNoLeakCheck) + "strace -f -qq -o /dev/null -e trace=fsync,fdatasync -e inject=fsync,fdatasync:delay_enter=500000 ";
    const auto entry = [](const Outcome& outcome, const std::string& name) {
        const auto found = outcome.tree.find(name);
        return found == outcome.tree.end() ? std::string("<missing>") : found->second;
    };
    const auto names = [](const Outcome& outcome) {
        std::string text;
        for (const auto& [name, contents] : outcome.tree) text += name + " ";
        return text;
    };
    for (const std::string threads : {"1", "8"}) {
        SCOPED_TRACE("-T " + threads);
        const Outcome root = Run(
            "mkdir -p home/tree victim && cp in home/tree/a && echo mine > home/tree/secret && echo theirs > victim/secret || exit 1\n"
            "(n=0; until [ -e home/tree/a.zenk ] || [ $n -ge 1000 ]; do sleep 0.01; n=$((n + 1)); done; "
            "mv home/tree home/tree.old; ln -s ../victim home/tree) & " +
                slowSyncs + "\"$Z\" compress -r --rm -T " + threads + " home/tree; status=$?; wait; exit $status",
            "");
        EXPECT_EQ(root.status, 0) << root.err;
        EXPECT_EQ(entry(root, "victim/secret"), "theirs\n") << names(root);
        EXPECT_EQ(root.tree.count("victim/secret.zenk"), 0u);
        EXPECT_EQ(root.tree.count("home/tree.old/secret"), 0u);
        EXPECT_EQ(Unpacked(dir_ / "home/tree.old/secret.zenk"), "mine\n");

        const Outcome outputDir = Run(
            "mkdir -p in2 out guarded && \"$Z\" -c in > in2/a.zenk && echo mine | \"$Z\" -c > in2/b.zenk || exit 1\n"
            "(n=0; until [ -e out/a ] || [ $n -ge 1000 ]; do sleep 0.01; n=$((n + 1)); done; mv out out.old; ln -s guarded out) & " +
                slowSyncs + "\"$Z\" -d -r --rm -T " + threads + " --output-dir out in2; status=$?; wait; exit $status",
            "");
        EXPECT_EQ(outputDir.status, 0) << outputDir.err;
        EXPECT_EQ(outputDir.tree.count("guarded/b"), 0u);
        EXPECT_EQ(entry(outputDir, "out.old/b"), "mine\n") << names(outputDir) << outputDir.err;
        EXPECT_EQ(entry(outputDir, "out.old/a").size(), 5000u);
    }
}

TEST_F(CliHostileTest, EachRowEndsAsIfTheFilesRanInOrder) {
    const std::string noise = [] {
        const TDynArr data = Generate(Shape::Noise, 3000000, 2);
        return std::string(data.begin(), data.end());
    }();
    const Row rows[] = {
        {"one job's output is another's input, --rm",
         "cp noise x; \"$Z\" compress -q x x.zenk && echo small > s && \"$Z\" compress -q s x.zenk.zenk && rm x s && "
         "\"$Z\" decompress -m -f --rm $T x.zenk x.zenk.zenk",
         0, "",
         [&](const fs::path& dir, const std::map<std::string, std::string>& tree) {
             EXPECT_EQ(tree.at("x"), noise);
             EXPECT_EQ(tree.at("x.zenk"), "small\n");
             EXPECT_EQ(tree.count("x.zenk.zenk"), 0u);
             (void)dir;
         },
         true},
        {"an input replaced by the output of the one before",
         "echo precious > a && cp noise a.zenk && \"$Z\" compress -m -f --rm $T a a.zenk", 0, "",
         [](const fs::path& dir, const std::map<std::string, std::string>& tree) {
             EXPECT_EQ(tree.count("a"), 0u);
             EXPECT_EQ(tree.count("a.zenk"), 0u);
             const TDynArr twice = UnpackWhole(UnpackWhole(ReadBytes(dir / "a.zenk.zenk")));
             EXPECT_EQ(std::string(twice.begin(), twice.end()), "precious\n");
         },
         true},
        {"one file named twice through a folder link",
         "ln -s . dl && \"$Z\" compress -q in in.zenk && \"$Z\" compress -q in.zenk in.zenk.zenk && rm in in.zenk && "
         "\"$Z\" decompress -m --rm $T in.zenk.zenk dl/in.zenk",
         0, "",
         [](const fs::path& dir, const std::map<std::string, std::string>& tree) {
             EXPECT_EQ(tree.at("in"), ReadText(dir / "dl/in"));
             EXPECT_EQ(tree.at("in").size(), 5000u);
             EXPECT_EQ(tree.count("in.zenk") + tree.count("in.zenk.zenk"), 0u);
         },
         true},
        {"two inputs with one output",
         "mkdir d1 d2 && echo one > d1/x && echo two > d2/x && \"$Z\" compress -r -f --rm $T --output-dir out d1 d2",
         1, "zenk-cli: d2/x: Cannot create file \"DIR/out/x.zenk\". It is the output of \"d1/x\" too.\n",
         [](const fs::path& dir, const std::map<std::string, std::string>& tree) {
             EXPECT_EQ(tree.count("d1/x"), 0u);
             EXPECT_EQ(tree.at("d2/x"), "two\n");
             EXPECT_EQ(Unpacked(dir / "out/x.zenk"), "one\n");
         },
         true},
        {"a pipe and a device named in -m",
         "mkfifo ff && \"$Z\" compress -m $T ff /dev/null in", 1,
         "zenk-cli: ff: Cannot open file \"DIR/ff\". Not a regular file.\n"
         "zenk-cli: /dev/null: Cannot open file \"/dev/null\". Not a regular file.\n",
         [](const fs::path& dir, const std::map<std::string, std::string>& tree) {
             EXPECT_EQ(Unpacked(dir / "in.zenk"), tree.at("in"));
             EXPECT_EQ(tree.count("ff.zenk"), 0u);
         },
         true},
        {"a pipe inside a tree", "mkdir t && mkfifo t/ff && cp in t/a && \"$Z\" compress -r $T t", 1,
         "zenk-cli: t/ff: Cannot open file \"DIR/t/ff\". Not a regular file.\n",
         [](const fs::path& dir, const std::map<std::string, std::string>& tree) {
             EXPECT_EQ(Unpacked(dir / "t/a.zenk"), tree.at("in"));
             EXPECT_EQ(tree.at("t/ff"), "<other>");
         },
         true},
        {"a link planted at an implicit output",
         "mkdir evil && echo secret > evil/note && \"$Z\" compress -q evil/note && rm evil/note && "
         "ln -s ../outside evil/note && \"$Z\" decompress -r $T evil",
         1, "zenk-cli: evil/note.zenk: Cannot create file \"DIR/evil/note\". File exists.\n",
         [](const fs::path&, const std::map<std::string, std::string>& tree) {
             EXPECT_EQ(tree.at("evil/note"), "-> ../outside");
             EXPECT_EQ(tree.count("outside"), 0u);
         },
         true},
        {"a link planted at an implicit output, -f",
         "mkdir evil && echo secret > evil/note && \"$Z\" compress -q evil/note && rm evil/note && "
         "echo kept > outside && ln -s ../outside evil/note && \"$Z\" decompress -r -f $T evil",
         0, "",
         [](const fs::path&, const std::map<std::string, std::string>& tree) {
             EXPECT_EQ(tree.at("evil/note"), "secret\n");
             EXPECT_EQ(tree.at("outside"), "kept\n");
         },
         true},
        {"killed outright mid-write",
         "{ cat noise; sleep 3; } | \"$Z\" compress - out & sleep 1; { kill -9 $!; wait $!; } 2> /dev/null; "
         "mkdir t && cp in t/a && cp in t/.b.zenk.123.tmp && \"$Z\" compress -r $T t",
         0, "",
         [](const fs::path& dir, const std::map<std::string, std::string>& tree) {
             // in, noise and t/ with a, a.zenk and the planted name; no output, no file of its
             EXPECT_EQ(tree.size(), 2u + 4u);
             EXPECT_EQ(tree.count("t/.b.zenk.123.tmp.zenk"), 0u);
             EXPECT_EQ(Unpacked(dir / "t/a.zenk"), tree.at("in"));
         }},
        {"a link inside a tree", "mkdir t && cp in t/a && ln -s ../noise t/b && \"$Z\" compress -r $T t", 1,
         "zenk-cli: t/b: Cannot open file \"DIR/t/b\". Not a regular file.\n",
         [](const fs::path& dir, const std::map<std::string, std::string>& tree) {
             EXPECT_EQ(Unpacked(dir / "t/a.zenk"), tree.at("in"));
             EXPECT_EQ(tree.count("t/b.zenk"), 0u);
         },
         true},
        {"standard output is the input", "\"$Z\" compress -q in - >> in", 1,
         "zenk-cli: Standard output is the input file.\n",
         [](const fs::path&, const std::map<std::string, std::string>& tree) {
             EXPECT_EQ(tree.at("in").size(), 5000u);
         }},
        {"standard output is the packed input",
         "\"$Z\" compress -q in in.zenk && cp in.zenk keep && \"$Z\" decompress in.zenk - >> in.zenk", 1,
         "zenk-cli: Standard output is the input file.\n",
         [](const fs::path&, const std::map<std::string, std::string>& tree) {
             EXPECT_EQ(tree.at("in.zenk"), tree.at("keep"));
         }},
        {"--rm with OUT -", "\"$Z\" compress --rm in - > /dev/null", 2,
         std::string("zenk-cli: --rm cannot go with OUT - (standard output)\n") + kUsageTail,
         [](const fs::path&, const std::map<std::string, std::string>& tree) { EXPECT_EQ(tree.count("in"), 1u); }},
        {"--rm with OUT a device", "\"$Z\" compress --rm in /dev/null", 2,
         std::string("zenk-cli: --rm cannot go with OUT /dev/null (not a regular file)\n") + kUsageTail,
         [](const fs::path&, const std::map<std::string, std::string>& tree) { EXPECT_EQ(tree.count("in"), 1u); }},
        {"--rm with -o a pipe", "mkfifo fifo && \"$Z\" --rm -o fifo in", 2,
         std::string("zenk-cli: --rm cannot go with -o fifo (not a regular file)\n") + kUsageTail,
         [](const fs::path&, const std::map<std::string, std::string>& tree) { EXPECT_EQ(tree.count("in"), 1u); }},
        {"an empty --output-dir", "mkdir A B && cp in A/a && cp in B/b && \"$Z\" compress -r -v --output-dir=\"\" A B", 2,
         std::string("zenk-cli: --output-dir must not be empty\n") + kUsageTail,
         [](const fs::path&, const std::map<std::string, std::string>& tree) {
             EXPECT_EQ(tree.count("A/b.zenk") + tree.count("A/a.zenk") + tree.count("B/b.zenk"), 0u);
         }},
        {"an empty --suffix", "mkdir A && cp in A/a && \"$Z\" compress --suffix= A/a", 2,
         std::string("zenk-cli: --suffix must not be empty\n") + kUsageTail, {}},
        {"a suffix with a slash", "\"$Z\" compress -m -S /../../escaped --output-dir od/in in", 2,
         std::string("zenk-cli: --suffix must not contain '/'\n") + kUsageTail,
         [](const fs::path&, const std::map<std::string, std::string>& tree) {
             EXPECT_EQ(tree.count("od"), 0u);
             EXPECT_EQ(tree.count("escaped"), 0u);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Outcome outcome = Run(row.command, "-T 4");
        EXPECT_EQ(outcome.status, row.status) << outcome.err;
        EXPECT_EQ(outcome.err, Replace(row.err, "DIR", dir_.string()));
        if (row.check) row.check(dir_, outcome.tree);
        if (row.anyThreads) {
            EXPECT_EQ(Run(row.command, "-T 1").tree, outcome.tree) << "-T 1 left another tree";
        }
    }
}

// With no thread to be had beyond the first (an unprivileged user at its process limit), a
// batch and a parse on threads run on the threads they got: the same bytes, nothing left.
TEST_F(CliHostileTest, ThreadsThatCannotStartLeaveTheWorkToTheOthers) {
    if (!AnotherUserCanRun() || std::system("command -v prlimit > /dev/null") != 0)
        GTEST_SKIP() << "needs root, setpriv, prlimit and a zenk-cli that another user may run";
    const std::string asUser =
        std::string("chmod 777 . && ") + kNoLeakCheck + "setpriv --reuid=65534 --regid=65534 --clear-groups prlimit --nproc=1 ";
    const struct {
        std::string command;
        std::vector<std::string> packed;  // the inputs packed, each to INPUT.zenk
    } cases[] = {{asUser + "\"$Z\" compress -m -q -T 4 in noise", {"in", "noise"}},
                 {asUser + "\"$Z\" compress -q --best -T 8 noise", {"noise"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const Outcome outcome = Run(c.command, "");
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(outcome.err, "");
        for (const std::string& input : c.packed)
            EXPECT_EQ(UnpackWhole(ReadBytes(dir_ / (input + ".zenk"))), ReadBytes(dir_ / input)) << input;
        EXPECT_EQ(outcome.tree.size(), 2 + c.packed.size());
    }
}

// File systems that refuse a step of the commit, simulated by strace's fault injection:
// without hard links (vfat, exfat) an output that must not replace a file still refuses
// one that exists, by a rename that refuses or an exclusive create; metadata the system
// refuses, or a temporary name it does not let go, is a warning, and --rm keeps the input.
TEST_F(CliHostileTest, RefusedStepsOfTheCommit) {
    if (std::system("strace -f -qq -o /dev/null true 2> /dev/null") != 0)
        GTEST_SKIP() << "needs strace, allowed to trace";
    const std::string strace = std::string(kNoLeakCheck) + "strace -f -qq -o /dev/null ";
    const std::string noLinks = strace + "-e inject=link,linkat:error=EPERM ";
    const std::string noRenameNoReplace = "-e inject=renameat2:error=EINVAL ";
    const struct {
        std::string command;
        int status;
        std::string err;  // DIR for the folder, TMP for the one temporary name left
        std::vector<std::string> tree;  // besides in and noise
    } cases[] = {
        {noLinks + "\"$Z\" compress -q in", 0, "", {"in.zenk"}},
        {noLinks + noRenameNoReplace + "\"$Z\" compress -q in", 0, "", {"in.zenk"}},
        {"echo old > in.zenk && " + noLinks + "\"$Z\" compress -q in", 1,
         "zenk-cli: Cannot create file \"DIR/in.zenk\". File exists.\n", {"in.zenk"}},
        {"echo old > in.zenk && " + noLinks + noRenameNoReplace + "\"$Z\" compress -q in", 1,
         "zenk-cli: Cannot create file \"DIR/in.zenk\". File exists.\n", {"in.zenk"}},
        {strace + "-e inject=fchmod:error=EPERM \"$Z\" compress -q --rm in", 1,
         "zenk-cli: warning: Cannot set the permissions of \"DIR/in.zenk\". Operation not permitted.\n"
         "zenk-cli: Input \"in\" not removed: its output lacks some of its metadata.\n",
         {"in.zenk"}},
        {strace + "-e inject=utimensat:error=EPERM \"$Z\" compress -q in", 0,
         "zenk-cli: warning: Cannot set the times of \"DIR/in.zenk\". Operation not permitted.\n", {"in.zenk"}},
        {strace + "-e inject=linkat:error=EPERM:when=1 -e inject=unlinkat:error=EPERM \"$Z\" compress -q in",
         0, "zenk-cli: warning: Cannot remove the temporary file \"DIR/TMP\". Operation not permitted.\n",
         {"TMP", "in.zenk"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const Outcome outcome = Run(c.command, "");
        EXPECT_EQ(outcome.status, c.status) << outcome.err;
        std::string temporary;
        for (const auto& [name, contents] : outcome.tree)
            if (IsTemporaryName(name)) temporary = name;
        EXPECT_EQ(outcome.err, Replace(Replace(c.err, "DIR", dir_.string()), "TMP", temporary));
        std::vector<std::string> names;
        for (const auto& [name, contents] : outcome.tree)
            if (name != "in" && name != "noise") names.push_back(name == temporary ? "TMP" : name);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.tree);
        EXPECT_EQ(outcome.tree.count("in"), 1u);
        if (c.status == 0) {
            EXPECT_EQ(Unpacked(dir_ / "in.zenk"), outcome.tree.at("in"));
        }
    }
}

// A user who cannot read a folder of the tree, or look into one (mode 444: its names show,
// none can be opened): each such folder is named with its reason, and the rest of the tree
// is packed.
TEST_F(CliHostileTest, WhatAUserCannotReachIsNamed) {
    if (!AnotherUserCanRun()) GTEST_SKIP() << "needs root, setpriv and a zenk-cli that another user may run";
    const Outcome outcome = Run(
        "chmod 777 . && mkdir -p tree/a tree/b tree/c tree/ro && for d in a b c; do cp in tree/$d/f; done && cp in tree/ro/f && "
        "chmod -R a+rwX tree && chmod 000 tree/b && chmod 444 tree/ro && "
        "setpriv --reuid=65534 --regid=65534 --clear-groups \"$Z\" compress -r -v $T tree; s=$?; "
        "chmod 755 tree/b tree/ro; exit $s",
        "-T 2");
    EXPECT_EQ(outcome.status, 1);
    const std::string dir = dir_.string();
    EXPECT_EQ(outcome.err, "tree/a/f: 5000 -> " + std::to_string(PackWhole(ReadBytes(dir_ / "in")).size()) +
                               " bytes (" + std::to_string(std::lrint(5000.0 * 100 / double(PackWhole(ReadBytes(dir_ / "in")).size()))) +
                               "%) -> tree/a/f.zenk\n"
                               "zenk-cli: tree/b: Cannot open folder \"" + dir + "/tree/b\". Permission denied.\n"
                               "tree/c/f: 5000 -> " + std::to_string(PackWhole(ReadBytes(dir_ / "in")).size()) +
                               " bytes (" + std::to_string(std::lrint(5000.0 * 100 / double(PackWhole(ReadBytes(dir_ / "in")).size()))) +
                               "%) -> tree/c/f.zenk\n"
                               "zenk-cli: tree/ro: Cannot open folder \"" + dir + "/tree/ro\". Permission denied.\n");
    EXPECT_EQ(outcome.tree.count("tree/a/f.zenk") + outcome.tree.count("tree/c/f.zenk"), 2u);
    EXPECT_EQ(outcome.tree.count("tree/b/f.zenk") + outcome.tree.count("tree/ro/f.zenk"), 0u);
}

// A tree of 25 folders with names of 200 bytes: its paths are past PATH_MAX, and every file
// is reached through its folders' descriptors all the same.
TEST_F(CliHostileTest, TreeDeeperThanPathMax) {
    const std::string name(200, 'd');
    auto descend = [&](bool create) {
        int folder = open((dir_ / "deep").c_str(), O_PATH | O_DIRECTORY);
        for (int level = 0; level < 25 && folder >= 0; ++level) {
            if (create) mkdirat(folder, name.c_str(), 0755);
            const int child = openat(folder, name.c_str(), O_PATH | O_DIRECTORY);
            close(folder);
            folder = child;
        }
        return folder;
    };
    const Outcome outcome = Run("mkdir deep", "");
    ASSERT_EQ(outcome.status, 0);
    const int bottom = descend(true);
    ASSERT_GE(bottom, 0);
    const int plain = openat(bottom, "f", O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(write(plain, "bottom\n", 7), 7);
    close(plain);
    close(bottom);

    const std::string script = "cd '" + dir_.string() + "' && '" ZENK_CLI "' compress -r -T 2 deep 2> err";
    EXPECT_EQ(std::system(script.c_str()), 0) << ReadText(dir_ / "err");
    EXPECT_EQ(ReadText(dir_ / "err"), "");
    const int found = descend(false);
    ASSERT_GE(found, 0);
    const int packed = openat(found, "f.zenk", O_RDONLY);
    ASSERT_GE(packed, 0);
    TDynArr bytes(4096);
    bytes.resize(size_t(std::max<ssize_t>(0, read(packed, bytes.data(), bytes.size()))));
    close(packed);
    close(found);
    const TDynArr unpacked = UnpackWhole(bytes);
    EXPECT_EQ(std::string(unpacked.begin(), unpacked.end()), "bottom\n");
    EXPECT_EQ(std::system(("rm -rf '" + (dir_ / "deep").string() + "'").c_str()), 0);
}

// Every form syncs what a crash could lose, and no more: an output whose input is removed is
// synced with its folder before the removal; one that replaces a file is synced before it takes
// the name, and its folder once at the end; a new file is not synced at all. (The syncs are
// counted by strace, which names the folder synced last: the one the replaced file is in, at the
// end of a link.)
TEST_F(CliHostileTest, EveryFormSyncsWhatACrashCouldLose) {
    if (std::system("strace -f -qq -o /dev/null true 2> /dev/null") != 0)
        GTEST_SKIP() << "needs strace, allowed to trace";
    const std::string files = "mkdir t && for k in 1 2 3 4 5; do echo $k > t/f$k; done && ";
    const std::string packed = files + "\"$Z\" -k -q t/f1 && ";
    const std::string trace = std::string(kNoLeakCheck) + "strace -f -qq -y -e trace=fsync -o ../syncs ";
    const struct {
        std::string command;
        int syncs;
        std::string lastFolder = "";  // the end of the path of the folder synced last
    } cases[] = {
        {files + "cd t && " + trace + "\"$Z\" compress -m -T 1 f1 f2 f3 f4 f5", 0},
        {files + "cd t && " + trace + "\"$Z\" compress -r -T 1 .", 0},
        {files + "cd t && " + trace + "\"$Z\" -k f1 f2 f3 f4 f5", 0},
        {files + "cd t && " + trace + "\"$Z\" compress f1", 0},
        {packed + "cd t && " + trace + "\"$Z\" decompress f1.zenk new", 0},
        {packed + "cd t && " + trace + "\"$Z\" -d -o new f1.zenk", 0},
        {files + "touch t/f1.zenk t/f2.zenk && cd t && " + trace + "\"$Z\" compress -f -m -T 1 f1 f2 f3 f4 f5", 2 + 1},
        {files + "touch t/out && cd t && " + trace + "\"$Z\" compress -f f1 out", 1 + 1, "/t"},
        {files + "mkdir t/sub && touch t/sub/out && ln -s sub/out t/link && cd t && " + trace +
             "\"$Z\" compress -f f1 link",
         1 + 1, "/t/sub"},
        {packed + "touch t/new && cd t && " + trace + "\"$Z\" -d -f -o new f1.zenk", 1 + 1},
        {files + "cd t && " + trace + "\"$Z\" compress --rm -m -T 1 f1 f2 f3 f4 f5", 5 * 2},
        {files + "cd t && " + trace + "\"$Z\" --rm -T 1 f1 f2", 2 * 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const Outcome outcome = Run(c.command, "");
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        const std::string syncs = ReadText(dir_ / "syncs");
        EXPECT_EQ(std::count(syncs.begin(), syncs.end(), '\n'), c.syncs) << syncs;
        if (!c.lastFolder.empty()) {
            EXPECT_NE(syncs.rfind(c.lastFolder + ">)"), std::string::npos) << syncs;
        }
    }
}

}  // namespace
