// zenk-cli in the gzip form, as the tools that call a compressor by gzip's
// conventions call it: tar -I, bare pipes, find -exec, zenkcat and unzenk,
// every spelling of the options, and gzip's silence, warnings and statuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "file_tools.h"
#include "shell_run.h"
#include "pack_whole.h"
#include "stream_tools.h"
#include "test_data.h"

namespace fs = std::filesystem;

namespace {

class GzipFormTest : public ::testing::Test {
protected:
    static constexpr char kBashCompletion[] = "/usr/share/bash-completion/bash_completion";

    void SetUp() override { dir_ = MakeTestFolder("zenk-gzip-test"); }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path Path(const std::string& name) const { return dir_ / name; }

    // Runs `command` with sh in the test folder, zenk-cli, zenkcat and
    // unzenk first on the PATH, standard input from `input`.
    Outcome Sh(const std::string& command, const TDynArr& input = {}) const {
        return RunInFolder(dir_, "PATH='" ZENK_CLI_DIR "':\"$PATH\" && export PATH && " + command, input);
    }

    // Every file below the folder, by its path there, with its bytes.
    std::map<std::string, TDynArr> Tree(const std::string& below = ".") const {
        std::map<std::string, TDynArr> files;
        for (const auto& entry : fs::recursive_directory_iterator(Path(below)))
            if (entry.is_regular_file())
                files[fs::relative(entry.path(), Path(below)).string()] = ReadBytes(entry.path());
        return files;
    }

    // What the bash completion `completion` offers for each of `lines`,
    // typed in the folder files/: the function tar or zenk-cli has
    // registered is called as bash calls it, and its offers print sorted,
    // a line each.
    Outcome Completions(const std::string& completion, const std::vector<std::string>& lines) const {
        std::string typed;
        for (const std::string& line : lines) typed += " '" + line + "'";
        const std::string script = std::string("source ") + kBashCompletion + "; source '" + completion + "'; " +
                                   R"(complete_line() {
        COMP_LINE=$1; COMP_POINT=${#COMP_LINE}
        read -ra COMP_WORDS <<<"$COMP_LINE"
        [[ $COMP_LINE == *' ' ]] && COMP_WORDS+=('')
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        COMPREPLY=()
        local registered; registered=$(complete -p "${COMP_WORDS[0]}"); registered=${registered#*-F }
        registered=${registered%% *}
        "$registered" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
        printf '%s
' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '
' ' '; echo
    }
    for line in)" + typed + R"(; do
        complete_line "$line"
    done)";
        WriteBytes(Path("complete.sh"), TDynArr(script.begin(), script.end()));
        return Sh("cd files && bash ../complete.sh");
    }

    fs::path dir_;
};

TEST_F(GzipFormTest, TarCreatesAndExtractsThroughZenkCli) {
    WriteBytes(Path("tree/notes.txt"), Generate(Shape::Text, 40000));
    WriteBytes(Path("tree/sub/data.bin"), Generate(Shape::Binary, 30000, 2));
    WriteBytes(Path("tree/sub/empty"), {});
    const std::map<std::string, TDynArr> tree = Tree("tree");

    // tar runs the program with no argument to pack, and with -d to unpack.
    for (const char* option : {"-I zenk-cli", "--use-compress-program=zenk-cli"}) {
        SCOPED_TRACE(option);
        fs::remove_all(Path("out"));
        fs::create_directory(Path("out"));
        const Outcome created = Sh(std::string("tar ") + option + " -cf x.tar.zenk tree");
        ASSERT_EQ(created.status, 0) << created.err;
        EXPECT_EQ(created.err, "");
        // The same bytes as the subcommand form packs the same tar stream into.
        ASSERT_EQ(Sh("tar -cf x.tar tree && zenk-cli compress -q x.tar x.tar.expected").status, 0);
        EXPECT_EQ(ReadBytes(Path("x.tar.zenk")), ReadBytes(Path("x.tar.expected")));
        fs::remove(Path("x.tar.expected"));

        const Outcome extracted = Sh(std::string("tar ") + option + " -xf x.tar.zenk -C out");
        ASSERT_EQ(extracted.status, 0) << extracted.err;
        EXPECT_EQ(Tree("out/tree"), tree);
    }

    // Through bare pipes, both ways.
    fs::remove_all(Path("out"));
    fs::create_directory(Path("out"));
    const Outcome piped = Sh("tar -cf - tree | zenk-cli | zenk-cli -d | tar -xf - -C out");
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(Tree("out/tree"), tree);
}

TEST_F(GzipFormTest, PipesZenkcatAndUnzenk) {
    const TDynArr plain = Generate(Shape::Text, 60000);
    const TDynArr packed = PackWhole(plain);
    const Outcome through = Sh("zenk-cli | zenk-cli -d", plain);
    EXPECT_EQ(through.status, 0) << through.err;
    EXPECT_EQ(Bytes(through.out), plain);
    EXPECT_EQ(Bytes(Sh("zenk-cli", plain).out), packed);

    WriteBytes(Path("a.zenk"), packed);
    WriteBytes(Path("b.zenk"), PackWhole(Bytes("second\n")));
    const Outcome cat = Sh("zenkcat a.zenk b.zenk");  // one after the other, as zcat does
    EXPECT_EQ(cat.status, 0) << cat.err;
    TDynArr both = plain;
    for (const char c : std::string("second\n")) both.push_back(uint8_t(c));
    EXPECT_EQ(Bytes(cat.out), both);
    EXPECT_EQ(Bytes(Sh("zenkcat", packed).out), plain);
    EXPECT_EQ(Bytes(Sh("zenkcat < a.zenk").out), plain);

    const Outcome unpacked = Sh("unzenk a.zenk");
    EXPECT_EQ(unpacked.status, 0) << unpacked.err;
    EXPECT_EQ(unpacked.out + unpacked.err, "");
    EXPECT_EQ(ReadBytes(Path("a")), plain);
    EXPECT_TRUE(fs::exists(Path("a.zenk")));  // kept, as zstd keeps it
}

// In the gzip form every path is an input: two files from find are two
// inputs, never IN and OUT.
TEST_F(GzipFormTest, FindExecPacksEveryFileItNames) {
    for (const int count : {2, 3}) {
        SCOPED_TRACE(count);
        fs::remove_all(Path("logs"));
        std::map<std::string, TDynArr> expected;
        for (int k = 1; k <= count; ++k) {
            const TDynArr plain = Generate(Shape::Text, 5000 + size_t(k) * 1000, uint32_t(k));
            const std::string name = std::to_string(k) + ".log";
            WriteBytes(Path("logs/" + name), plain);
            expected[name] = plain;
            expected[name + ".zenk"] = PackWhole(plain);
        }
        const Outcome found = Sh("find logs -name '*.log' -exec zenk-cli -f {} +");
        EXPECT_EQ(found.status, 0) << found.err;
        EXPECT_EQ(found.out + found.err, "");
        EXPECT_EQ(Tree("logs"), expected);
    }
}

// Every spelling of an option gives the same files as its plain form.
TEST_F(GzipFormTest, OptionSpellingsGiveTheSameResult) {
    const TDynArr plain = Generate(Shape::Text, 30000, 5);
    const TDynArr packed = PackWhole(plain);
    const TDynArr best = PackWhole(plain, Parse::Optimal);
    ASSERT_NE(best, packed);
    struct Case {
        const char* command;
        bool fromPacked;  // the folder holds f.zenk, else f
        std::map<std::string, TDynArr> files;  // the folder afterwards
        TDynArr out;
    };
    const std::vector<Case> cases = {
        {"zenk-cli f", false, {{"f", plain}, {"f.zenk", packed}}, {}},
        {"zenk-cli -z f", false, {{"f", plain}, {"f.zenk", packed}}, {}},
        {"zenk-cli --compress -k f", false, {{"f", plain}, {"f.zenk", packed}}, {}},
        {"zenk-cli --keep -1 f", false, {{"f", plain}, {"f.zenk", packed}}, {}},
        {"zenk-cli --fast -T 2 f", false, {{"f", plain}, {"f.zenk", packed}}, {}},
        {"zenk-cli -8 -T2 --threads=3 f", false, {{"f", plain}, {"f.zenk", packed}}, {}},
        {"zenk-cli -- f", false, {{"f", plain}, {"f.zenk", packed}}, {}},
        {"zenk-cli --force --quiet f", false, {{"f", plain}, {"f.zenk", packed}}, {}},
        {"zenk-cli -fq5 f", false, {{"f", plain}, {"f.zenk", packed}}, {}},
        {"zenk-cli -9 f", false, {{"f", plain}, {"f.zenk", best}}, {}},
        {"zenk-cli --best f", false, {{"f", plain}, {"f.zenk", best}}, {}},
        {"zenk-cli -S .zk f", false, {{"f", plain}, {"f.zk", packed}}, {}},
        {"zenk-cli --suffix=.zk f", false, {{"f", plain}, {"f.zk", packed}}, {}},
        {"zenk-cli --rm f", false, {{"f.zenk", packed}}, {}},
        {"zenk-cli -o out f", false, {{"f", plain}, {"out", packed}}, {}},
        {"zenk-cli --output=out f", false, {{"f", plain}, {"out", packed}}, {}},
        {"zenk-cli -c f", false, {{"f", plain}}, packed},
        {"zenk-cli --stdout f", false, {{"f", plain}}, packed},
        {"zenk-cli < f", false, {{"f", plain}}, packed},
        {"zenk-cli - < f", false, {{"f", plain}}, packed},
        {"zenk-cli -d f.zenk", true, {{"f", plain}, {"f.zenk", packed}}, {}},
        {"zenk-cli --decompress f.zenk", true, {{"f", plain}, {"f.zenk", packed}}, {}},
        {"zenk-cli --uncompress f.zenk", true, {{"f", plain}, {"f.zenk", packed}}, {}},
        {"zenk-cli -dk f.zenk", true, {{"f", plain}, {"f.zenk", packed}}, {}},
        {"zenk-cli -kd -9 f.zenk", true, {{"f", plain}, {"f.zenk", packed}}, {}},
        {"zenk-cli -d --rm f.zenk", true, {{"f", plain}}, {}},
        {"zenk-cli -do out f.zenk", true, {{"out", plain}, {"f.zenk", packed}}, {}},
        {"zenk-cli -dc f.zenk", true, {{"f.zenk", packed}}, plain},
        {"zenk-cli -cd f.zenk", true, {{"f.zenk", packed}}, plain},
        {"zenk-cli -dcf f.zenk", true, {{"f.zenk", packed}}, plain},
        {"zenk-cli --stdout --decompress f.zenk", true, {{"f.zenk", packed}}, plain},
        {"zenk-cli -d < f.zenk", true, {{"f.zenk", packed}}, plain},
        {"zenkcat f.zenk", true, {{"f.zenk", packed}}, plain},
        {"unzenk f.zenk", true, {{"f", plain}, {"f.zenk", packed}}, {}},
        {"unzenk -c f.zenk", true, {{"f.zenk", packed}}, plain},
        {"zenk-cli -t f.zenk", true, {{"f.zenk", packed}}, {}},
        // gzip's spellings that scripts use, and long options shortened.
        {"zenk-cli --to-stdout f", false, {{"f", plain}}, packed},
        {"zenk-cli -cn f", false, {{"f", plain}}, packed},
        {"zenk-cli -N --no-name --name f", false, {{"f", plain}, {"f.zenk", packed}}, {}},
        {"zenk-cli --decomp --to f.zenk", true, {{"f.zenk", packed}}, plain},
        {"zenk-cli --comp --ke f", false, {{"f", plain}, {"f.zenk", packed}}, {}},
        // Unpacking FILE reads FILE.zenk where FILE does not exist.
        {"zenk-cli -d f", true, {{"f", plain}, {"f.zenk", packed}}, {}},
        {"zenkcat f", true, {{"f.zenk", packed}}, plain},
        {"zenk-cli -t f", true, {{"f.zenk", packed}}, {}},
        {"zenk-cli --test -q f.zenk", true, {{"f.zenk", packed}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        for (const auto& entry : fs::directory_iterator(dir_)) fs::remove_all(entry.path());
        if (c.fromPacked)
            WriteBytes(Path("f.zenk"), packed);
        else
            WriteBytes(Path("f"), plain);
        const Outcome outcome = Sh(c.command);
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(outcome.err, "");
        EXPECT_EQ(Bytes(outcome.out), c.out);
        EXPECT_EQ(Tree(), c.files);
    }
}

TEST_F(GzipFormTest, SilentUnlessVerboseWithGzipsLines) {
    WriteBytes(Path("f"), Generate(Shape::Text, 5000));
    WriteBytes(Path("g"), Bytes("hi\n"));
    const Outcome quiet = Sh("zenk-cli f g");
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out + quiet.err, "");

    const uint64_t packedF = ReadBytes(Path("f.zenk")).size(), packedG = ReadBytes(Path("g.zenk")).size();
    char saved[64];
    std::snprintf(saved, sizeof saved, "%5.1f%%", 100.0 * (5000.0 - double(packedF)) / 5000.0);
    char savedG[64];
    std::snprintf(savedG, sizeof savedG, "%5.1f%%", 100.0 * (3.0 - double(packedG)) / 3.0);
    const Outcome verbose = Sh("zenk-cli -fv f g");
    EXPECT_EQ(verbose.status, 0);
    EXPECT_EQ(verbose.out, "");
    EXPECT_EQ(verbose.err, std::string("f:\t") + saved + " -- created f.zenk\ng:\t" + savedG + " -- created g.zenk\n");
    EXPECT_EQ(Sh("zenk-cli -f --verbose f g").err, verbose.err);
    EXPECT_EQ(Sh("zenk-cli -cv f").err, std::string("f:\t") + saved + " -- written to standard output\n");
    EXPECT_EQ(Sh("zenk-cli -tv f.zenk").err, "f.zenk:\t OK\n");

    // -l: gzip's columns, and a total for more than one file.
    const Outcome listed = Sh("zenk-cli -l f.zenk g.zenk");
    EXPECT_EQ(listed.status, 0) << listed.err;
    char expected[512];
    std::snprintf(expected, sizeof expected,
                  "         compressed        uncompressed  ratio uncompressed_name\n"
                  "%19llu %19llu %s f\n%19llu %19llu %s g\n%19llu %19llu %5.1f%% (totals)\n",
                  static_cast<unsigned long long>(packedF), 5000ull, saved,
                  static_cast<unsigned long long>(packedG), 3ull, savedG,
                  static_cast<unsigned long long>(packedF + packedG), 5003ull,
                  100.0 * (5003.0 - double(packedF + packedG)) / 5003.0);
    EXPECT_EQ(listed.out, expected);
    EXPECT_EQ(Sh("zenk-cli --list f.zenk g.zenk").out, expected);
}

TEST_F(GzipFormTest, RecursiveTakesTheTreeBothWays) {
    const TDynArr one = Generate(Shape::Text, 9000, 1), two = Generate(Shape::Binary, 7000, 2);
    WriteBytes(Path("tree/one"), one);
    WriteBytes(Path("tree/deeper/two"), two);
    for (const char* pack : {"zenk-cli -r --rm tree", "zenk-cli --recursive --rm tree"}) {
        SCOPED_TRACE(pack);
        ASSERT_EQ(Sh(pack).status, 0);
        EXPECT_EQ(Tree("tree"), (std::map<std::string, TDynArr>{{"deeper/two.zenk", PackWhole(two)},
                                                                {"one.zenk", PackWhole(one)}}));
        const Outcome unpacked = Sh("zenk-cli -dr --rm tree");
        ASSERT_EQ(unpacked.status, 0) << unpacked.err;
        EXPECT_EQ(Tree("tree"), (std::map<std::string, TDynArr>{{"deeper/two", two}, {"one", one}}));
    }
}

// gzip's z-suffix habit: -Sz packs F into Fz, and -d -Sz F finds Fz once
// F is gone; zstd's --exclude-compressed passes packed names over without a
// warning, and --output-dir-flat writes every output in one folder.
TEST_F(GzipFormTest, SuffixLookupExcludeCompressedAndFlatOutputs) {
    const TDynArr plain = Bytes("anything anything anything");
    WriteBytes(Path("F"), plain);
    const Outcome packed = Sh("zenk-cli --rm -Sz F && test -f Fz && zenk-cli -d -Sz F");
    EXPECT_EQ(packed.status, 0) << packed.err;
    EXPECT_EQ(Tree(), (std::map<std::string, TDynArr>{{"F", plain}, {"Fz", PackWhole(plain)}}));
    // F exists now and has no suffix: left alone, as gzip leaves it.
    const Outcome again = Sh("zenk-cli -d -Sz F");
    EXPECT_EQ(again.status, 2);
    EXPECT_EQ(again.err, "zenk-cli: F: unknown suffix -- ignored\n");

    fs::remove_all(Path("F"));
    fs::remove_all(Path("Fz"));
    WriteBytes(Path("a"), plain);
    WriteBytes(Path("b.zenk"), PackWhole(plain));
    const Outcome warned = Sh("zenk-cli -k a b.zenk");
    EXPECT_EQ(warned.status, 2);
    EXPECT_EQ(warned.err, "zenk-cli: b.zenk already has .zenk suffix -- unchanged\n");
    fs::remove(Path("a.zenk"));
    const Outcome excluded = Sh("zenk-cli -k --exclude-compressed a b.zenk");
    EXPECT_EQ(excluded.status, 0) << excluded.err;
    EXPECT_EQ(excluded.err, "");
    EXPECT_EQ(ReadBytes(Path("a.zenk")), PackWhole(plain));

    WriteBytes(Path("tree/one"), plain);
    WriteBytes(Path("tree/deeper/two"), Bytes("two"));
    WriteBytes(Path("tree/other/one"), Bytes("one again"));
    fs::create_directory(Path("flat"));
    const Outcome flat = Sh("zenk-cli -rk --output-dir-flat flat tree");
    EXPECT_EQ(flat.status, 1);
    EXPECT_NE(flat.err.find("It is the output of \"tree/one\" too"), std::string::npos) << flat.err;
    EXPECT_EQ(Tree("flat"), (std::map<std::string, TDynArr>{{"one.zenk", PackWhole(plain)},
                                                            {"two.zenk", PackWhole(Bytes("two"))}}));
}

// zenkgrep, zenkless, zenkmore, zenkdiff, zenkcmp and zenk-lessfilter read
// packed files as their plain texts, names with spaces and options passed
// through included.
TEST_F(GzipFormTest, ScriptsOverZenkcatReadPackedFiles) {
    WriteBytes(Path("my notes"), Bytes("alpha\nbeta\ngamma\n"));
    WriteBytes(Path("my notes.zenk"), PackWhole(Bytes("alpha\nbeta\ngamma\n")));
    WriteBytes(Path("other.zenk"), PackWhole(Bytes("Beta two\nit's 'quoted'\n")));
    WriteBytes(Path("changed"), Bytes("alpha\nBETA\ngamma\n"));
    WriteBytes(Path("plain.txt"), Bytes("as it is\n"));
    fs::create_directory(Path("tmp"));
    struct Case {
        const char* command;
        int status;
        const char* out;
    };
    const Case cases[] = {
        {"zenkgrep beta 'my notes.zenk'", 0, "beta\n"},
        {"zenkgrep -n -i beta 'my notes.zenk' other.zenk", 0, "my notes.zenk:2:beta\nother.zenk:1:Beta two\n"},
        {"zenkgrep -h -i -e BETA -- *.zenk", 0, "beta\nBeta two\n"},
        {"zenkgrep -c \"it's 'quoted'\" other.zenk", 0, "1\n"},
        {"zenkgrep -A 1 alpha 'my notes.zenk'", 0, "alpha\nbeta\n"},
        {"zenkegrep 'al|ga' 'my notes.zenk'", 0, "alpha\ngamma\n"},
        {"zenkfgrep 'a.' 'my notes.zenk'", 1, ""},
        {"zenkgrep gamma < 'my notes.zenk'", 0, "gamma\n"},
        {"zenkgrep two missing.zenk other.zenk", 2, "other.zenk:Beta two\n"},
        {"zenkless 'my notes.zenk' | cat", 0, "alpha\nbeta\ngamma\n"},
        {"PAGER=cat zenkmore 'my notes.zenk' other.zenk", 0,
         "------> my notes.zenk <------\nalpha\nbeta\ngamma\n------> other.zenk <------\nBeta two\nit's 'quoted'\n"},
        {"TMPDIR=tmp zenkdiff 'my notes.zenk'", 0, ""},
        {"TMPDIR=tmp zenkdiff -u 'my notes.zenk' changed", 1,
         "--- my notes.zenk\n+++ changed\n@@ -1,3 +1,3 @@\n alpha\n-beta\n+BETA\n gamma\n"},
        {"TMPDIR=tmp zenkcmp -s changed 'my notes.zenk'", 1, ""},
        {"TMPDIR=tmp zenkcmp 'my notes.zenk' 'my notes'", 0, ""},
        {"TMPDIR=tmp zenkdiff plain.txt", 2, ""},
        {"LESSOPEN='|zenk-lessfilter %s' less 'my notes.zenk' plain.txt | cat", 0, "alpha\nbeta\ngamma\nas it is\n"},
        // As lesspipe's user filter, Debian's convention.
        {"mkdir -p home && ln -sf \"$(command -v zenk-lessfilter)\" home/.lessfilter && "
         "HOME=$PWD/home && export HOME && eval \"$(lesspipe)\" && less 'my notes.zenk' | cat", 0, "alpha\nbeta\ngamma\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const Outcome outcome = Sh(c.command);
        EXPECT_EQ(outcome.status, c.status) << outcome.err;
        EXPECT_EQ(outcome.out, c.out);
    }
    // zenkdiff and zenkcmp leave nothing in the temporary folder.
    EXPECT_TRUE(fs::is_empty(Path("tmp")));
}

// gzip's statuses: 1 for an error, else 2 for a warning (a name skipped,
// bytes after the last stream that are no stream), which -q silences but
// keeps.
TEST_F(GzipFormTest, WarningsExitTwoAndErrorsOne) {
    const TDynArr plain = Bytes("plain bytes\n");
    WriteBytes(Path("p"), plain);
    WriteBytes(Path("p.zenk"), PackWhole(plain));
    TDynArr trailing = PackWhole(plain);
    trailing.push_back('x');
    WriteBytes(Path("t.zenk"), trailing);
    WriteBytes(Path("broken.zenk"), TDynArr(trailing.begin(), trailing.begin() + 3));
    struct Case {
        const char* command;
        int status;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"zenk-cli p.zenk", 2, "zenk-cli: p.zenk already has .zenk suffix -- unchanged\n"},
        {"zenk-cli -d p", 2, "zenk-cli: p: unknown suffix -- ignored\n"},
        {"zenk-cli -q -d p", 2, ""},
        {"zenk-cli -dc t.zenk", 2, "zenk-cli: t.zenk: warning: 1 byte after the end of the packed stream, left out.\n"},
        {"zenk-cli -t t.zenk", 2, "zenk-cli: t.zenk: warning: 1 byte after the end of the packed stream, left out.\n"},
        {"zenk-cli -tq t.zenk", 2, ""},
        {"zenk-cli -t broken.zenk t.zenk", 1,
         "zenk-cli: broken.zenk: Packed data ends before its end marker.\n"
         "zenk-cli: t.zenk: warning: 1 byte after the end of the packed stream, left out.\n"},
        {"zenk-cli missing p.zenk", 1,
         "zenk-cli: missing: Cannot open file \"" + Path("missing").string() + "\". No such file or directory.\n"
         "zenk-cli: p.zenk already has .zenk suffix -- unchanged\n"},
        // As gzip: a missing file is an error whatever its name, -q or not;
        // a folder without -r is left alone; a link is no regular file.
        {"zenk-cli -dq missing", 1,
         "zenk-cli: missing: Cannot open file \"" + Path("missing").string() + "\". No such file or directory.\n"},
        {"mkdir -p d && zenk-cli d", 2, "zenk-cli: d is a directory -- ignored\n"},
        {"ln -sf p lnk && zenk-cli --rm lnk", 1,
         "zenk-cli: lnk: Cannot open file \"" + Path("lnk").string() + "\". Not a regular file.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const Outcome outcome = Sh(c.command);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.err, c.err);
    }
    // The output of a stream with bytes after it is complete all the same.
    EXPECT_EQ(Sh("zenk-cli -d t.zenk").status, 2);
    EXPECT_EQ(ReadBytes(Path("t")), plain);
    // With -c a name with the suffix is packed: there is no name to make.
    EXPECT_EQ(Bytes(Sh("zenk-cli -c p.zenk").out), PackWhole(PackWhole(plain)));
    // The link named stays a link, and nothing was made from it.
    EXPECT_TRUE(fs::is_symlink(Path("lnk")));
    EXPECT_FALSE(fs::exists(Path("lnk.zenk")));
    // -T0 is every core, as with xz and zstd.
    EXPECT_EQ(Bytes(Sh("zenk-cli -T0 -c p").out), PackWhole(plain));
}

// Every stream of a file is read, by every way of reading it; zero padding is
// ignored; a tail that is no complete stream is left out of the output whole,
// warned of (exit 2 in this form), and keeps its input under --rm.
TEST_F(GzipFormTest, JoinedStreamsAreAllReadAndATailIsLeftOut) {
    const TDynArr a = Generate(Shape::Text, 3893, 1), b = Generate(Shape::Binary, 3000, 2);
    TDynArr both = a;
    both.insert(both.end(), b.begin(), b.end());
    const TDynArr packedA = PackWhole(a), packedB = PackWhole(b);
    TDynArr joined = packedA;
    joined.insert(joined.end(), packedB.begin(), packedB.end());
    TDynArr padded = joined;
    padded.insert(padded.end(), 5, 0);
    TDynArr cut = joined;
    cut.insert(cut.end(), packedB.begin(), packedB.begin() + 100);
    const std::string tailWarning =
        "zenk-cli: c.zenk: warning: 100 bytes after the end of the packed stream, left out.\n";
    const struct {
        const char* name;
        const TDynArr& packed;
        int status;
        std::string err;
    } cases[] = {{"joined", joined, 0, ""}, {"padded", padded, 0, ""}, {"cut tail", cut, 2, tailWarning}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* command : {"zenk-cli -dc c.zenk", "zenkcat c.zenk", "zenk-cli -dc < c.zenk"}) {
            WriteBytes(Path("c.zenk"), c.packed);
            const Outcome outcome = Sh(command);
            EXPECT_EQ(outcome.status, c.status) << command;
            const bool fromStdin = std::string(command).find('<') != std::string::npos;
            EXPECT_EQ(outcome.err, fromStdin && c.status != 0
                                       ? "zenk-cli: -: warning: 100 bytes after the end of the packed stream, left out.\n"
                                       : c.err)
                << command;
            EXPECT_EQ(Bytes(outcome.out), both) << command;
        }
        for (const char* command : {"zenk-cli -d --rm c.zenk", "zenk-cli decompress --rm c.zenk"}) {
            WriteBytes(Path("c.zenk"), c.packed);
            fs::remove(Path("c"));
            const Outcome outcome = Sh(command);
            const bool gzipForm = std::string(command).find("decompress") == std::string::npos;
            EXPECT_EQ(outcome.status, gzipForm ? c.status : 0) << command << outcome.err;
            EXPECT_EQ(ReadBytes(Path("c")), both) << command;
            EXPECT_EQ(fs::exists(Path("c.zenk")), c.status != 0) << command;
            EXPECT_EQ(outcome.err.find("Input \"c.zenk\" not removed: 100 bytes after its last packed stream left "
                                       "out of the output.") != std::string::npos,
                      c.status != 0)
                << outcome.err;
        }
        WriteBytes(Path("c.zenk"), c.packed);
        const Outcome listed = Sh("zenk-cli -l c.zenk");
        EXPECT_NE(listed.out.find(" " + std::to_string(c.packed.size()) + " "), std::string::npos) << listed.out;
        EXPECT_NE(listed.out.find(" " + std::to_string(both.size()) + " "), std::string::npos) << listed.out;
        EXPECT_EQ(Sh("zenk-cli -t c.zenk").status, c.status);
        EXPECT_EQ(Sh("zenk-cli test c.zenk").out,
                  "c.zenk: " + std::to_string(both.size()) + " bytes in 2 streams" +
                      (c.status != 0 ? ", then 100 bytes after the end of the packed stream" : "") + "\n");
    }
}

// After "--" a word named like a command is a FILE like the others: a
// glob that takes in a file called "compress" packs every file it names,
// and overwrites none with another's bytes.
TEST_F(GzipFormTest, DoubleDashMakesEveryWordAFile) {
    const std::vector<std::string> names = {"compress", "data", "log"};
    for (const std::string& name : names) WriteBytes(Path(name), Bytes(name + " " + name + " " + name));
    const Outcome outcome = Sh("zenk-cli -f -- *");
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out + outcome.err, "");
    for (const std::string& name : names) {
        EXPECT_EQ(ReadBytes(Path(name)), Bytes(name + " " + name + " " + name));
        EXPECT_EQ(ReadBytes(Path(name + ".zenk")), PackWhole(Bytes(name + " " + name + " " + name)));
    }
}

TEST_F(GzipFormTest, UsageErrorsExitTwo) {
    WriteBytes(Path("a"), Bytes("a"));
    WriteBytes(Path("b"), Bytes("b"));
    for (const char* command : {"zenk-cli -o x a b", "zenk-cli -c a b", "zenk-cli -o x -c a",
                                "zenk-cli -t --rm a", "zenk-cli -l -o x a", "zenk-cli -x a",
                                "zenk-cli -d --verify a.zenk", "zenk-cli --output= a",
                                "zenk-cli --force=yes a", "zenkcat compress a"}) {
        SCOPED_TRACE(command);
        const Outcome outcome = Sh(command);
        // zenkcat takes "compress" as a file: that is no usage error.
        EXPECT_EQ(outcome.status, std::string(command).rfind("zenkcat", 0) == 0 ? 1 : 2) << outcome.err;
        EXPECT_EQ(outcome.err.rfind("zenk-cli: ", 0), 0u) << outcome.err;
    }
    // The gzip form's options are unknown after a command word, as before.
    const Outcome legacy = Sh("zenk-cli compress -d a");
    EXPECT_EQ(legacy.status, 2);
    EXPECT_EQ(legacy.err, "zenk-cli: unknown option '-d'\nTry 'zenk-cli --help' for more information.\n");
    // A first word that is no command is a file: "pack" is missing.
    const Outcome unknown = Sh("zenk-cli pack a");
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.err, "zenk-cli: pack: Cannot open file \"" + Path("pack").string() + "\". No such file or directory.\n");
    EXPECT_TRUE(fs::exists(Path("a.zenk")));
    // --help leads with the gzip form; -h and -V as --help and --version.
    const Outcome help = Sh("zenk-cli --help");
    EXPECT_EQ(help.out.rfind("Usage: zenk-cli [OPTION]... [FILE]...\n", 0), 0u);
    EXPECT_EQ(Sh("zenk-cli -h").out, help.out);
    EXPECT_EQ(Sh("zenkcat -V").out, Sh("zenk-cli --version").out);
}

// The bash completion offers the options, packed files where unpacking,
// and the command words first.
TEST_F(GzipFormTest, BashCompletionOffersOptionsAndFiles) {
    if (!fs::exists(kBashCompletion)) GTEST_SKIP() << "bash-completion is not installed";
    WriteBytes(Path("files/a.zenk"), {});
    WriteBytes(Path("files/b"), {});
    fs::create_directory(Path("files/sub"));
    const Outcome outcome =
        Completions(ZENK_COMPLETION, {"zenk-cli --dec", "zenk-cli --b", "zenk-cli -d ", "zenk-cli -kdv ", "zenkcat ",
                                      "unzenk -f ", "zenk-cli ", "zenk-cli -c b ", "zenk-cli compress -",
                                      "zenk-cli decompress -k ", "zenk-cli -T ", "zenk-cli --output-dir-flat "});
    // -T offers 0 (every core) to the number of cores, in the sort's order.
    std::vector<std::string> counts;
    for (unsigned n = 0; n <= std::max(1u, std::thread::hardware_concurrency()); ++n) counts.push_back(std::to_string(n));
    std::sort(counts.begin(), counts.end());
    std::string threads;
    for (const std::string& count : counts) threads += count + " ";
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out,
              "--decompress \n"
              "--best \n"
              "a.zenk sub \n"
              "a.zenk sub \n"
              "a.zenk sub \n"
              "a.zenk sub \n"
              "a.zenk b compress decompress sub test \n"
              "a.zenk b sub \n"
              "--best --exclude-compressed --force --help --keep --multiple --no-progress --output-dir "
              "--output-dir-flat --progress --quiet --recursive --rm --stdout --suffix --threads "
              "--to-stdout --verbose --verify --version -S -T -V -c -f -h -k -m -q -r -v \n"
              "a.zenk sub \n" +
                  threads + "\n"
              "sub \n");
}

// tar -I zenk-cli -xf offers the archives zenk-cli packed, which tar's own
// completion does not know; everything else is tar's.
TEST_F(GzipFormTest, TarCompletionOffersPackedArchives) {
    if (!fs::exists(kBashCompletion)) GTEST_SKIP() << "bash-completion is not installed";
    for (const char* name : {"files/a.tar.zenk", "files/b.tar", "files/c.zenk"}) WriteBytes(Path(name), {});
    fs::create_directory(Path("files/sub"));
    const Outcome outcome = Completions(ZENK_TAR_COMPLETION, {"tar -I zenk-cli -xf ", "tar -xf ", "tar -I zenk-cli -xf ",
                                                              "tar --use-compress-program=zenk-cli -tvf ",
                                                              "tar -I zenk-cli -cf x.tar.zenk s"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out,
              "a.tar.zenk sub \n"
              "b.tar sub \n"
              "a.tar.zenk sub \n"
              "a.tar.zenk sub \n"
              "sub \n");
}

}  // namespace
