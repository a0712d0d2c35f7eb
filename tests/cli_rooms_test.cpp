// zenk-cli's option table, its reading of a command line and the plan it
// makes of one, without starting a process: every option is named where
// users look for it, "--" ends the options, a flag takes no value, and each
// input gets the output (or the problem) it would get when run.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "file_tools.h"
#include "options.h"
#include "plan.h"

namespace fs = std::filesystem;

namespace {

std::set<std::string> WordsOf(const std::string& text) {
    std::set<std::string> words;
    std::string word;
    for (const char c : text + " ") {
        if (c == ' ' || c == '\n' || c == '\'' || c == '|' || c == ')' || c == '(') {
            if (!word.empty()) words.insert(word);
            word.clear();
        } else {
            word += c;
        }
    }
    return words;
}

// The words of the completion's list `name='...'`.
std::set<std::string> CompletionList(const std::string& script, const std::string& name) {
    const size_t start = script.find(name + "='");
    if (start == std::string::npos) return {};
    const size_t from = start + name.size() + 2;
    return WordsOf(script.substr(from, script.find('\'', from) - from));
}

// The man page writes each option in bold with its hyphens escaped; the
// completion offers in each form exactly the spellings that form takes.
TEST(OptionTableTest, ManPageAndCompletionFollowTheTable) {
    const std::string manPage = ReadText(ZENK_MAN_PAGE);
    const std::string completion = ReadText(ZENK_COMPLETION);
    std::set<std::string> gzipForm, commandForms;
    for (const Option& option : Options()) {
        std::vector<std::string> spellings;
        if (!option.longName.empty()) {
            spellings.push_back("--" + std::string(option.longName));
            if (option.forms != OptionForms::GzipOnly) commandForms.insert(spellings.back());
        }
        if (!option.letters.empty()) {
            spellings.push_back("-" + std::string(1, option.letters.front()));
            if (option.forms == OptionForms::Both) commandForms.insert(spellings.back());
        }
        for (const std::string& spelling : spellings) {
            std::string escaped;
            for (const char c : spelling) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
            EXPECT_NE(manPage.find(escaped), std::string::npos) << spelling << " is missing from the man page";
            gzipForm.insert(spelling);
        }
    }
    EXPECT_EQ(CompletionList(completion, "gzip_options"), gzipForm);
    EXPECT_EQ(CompletionList(completion, "command_options"), commandForms);
}

Arguments Parse(const std::vector<std::string>& words, Personality personality = Personality::Cli) {
    return ParseArguments(words, personality);
}

// After "--" every word is a FILE, a command word and an option's spelling
// too; only a first word before it can name a command.
TEST(OptionParseTest, DoubleDashEndsTheOptions) {
    struct Case {
        std::vector<std::string> words;
        Form form;
        Command command;
        std::vector<std::string> paths;
    };
    const Case cases[] = {
        {{"-f", "--", "compress", "data", "log"}, Form::Gzip, Command::Compress, {"compress", "data", "log"}},
        {{"--", "test", "-d"}, Form::Gzip, Command::Compress, {"test", "-d"}},
        {{"-d", "--", "--", "-"}, Form::Gzip, Command::Decompress, {"--", "-"}},
        {{"--"}, Form::Gzip, Command::Compress, {"-"}},
        {{"compress", "--", "-v", "out"}, Form::Command, Command::Compress, {"-v", "out"}},
        {{"-f", "compress", "a"}, Form::Command, Command::Compress, {"a"}},
    };
    for (const Case& c : cases) {
        const Arguments arguments = Parse(c.words);
        EXPECT_EQ(arguments.form, c.form) << c.words[1];
        EXPECT_EQ(arguments.command, c.command) << c.words[1];
        EXPECT_EQ(arguments.paths, c.paths) << c.words[1];
        EXPECT_FALSE(arguments.verbose);
    }
    EXPECT_EQ(Parse({"--", "compress"}, Personality::Unzenk).command, Command::Decompress);
}

TEST(OptionParseTest, UsageErrorsNameTheOption) {
    struct Case {
        std::vector<std::string> words;
        std::string message;
    };
    const Case cases[] = {
        {{"--force=yes", "a"}, "option '--force' doesn't allow an argument"},
        {{"--rm=", "a"}, "option '--rm' doesn't allow an argument"},
        {{"--help=all"}, "option '--help' doesn't allow an argument"},
        {{"compress", "--keep=0", "a"}, "option '--keep' doesn't allow an argument"},
        {{"--suffix"}, "option '--suffix' needs a value"},
        {{"-kS"}, "option '-kS' needs a value"},
        {{"--threads=", "a"}, "--threads takes a number from 0 (every core) to 64"},
        {{"-T65", "a"}, "--threads takes a number from 0 (every core) to 64"},
        {{"-T-1", "a"}, "--threads takes a number from 0 (every core) to 64"},
        {{"--forced", "a"}, "unknown option '--forced'"},
        // A prefix names the one option it begins, or is ambiguous.
        {{"--decomp=1", "a"}, "option '--decompress' doesn't allow an argument"},
        {{"--no", "a"}, "option '--no' is ambiguous; possibilities: '--no-progress' '--no-name'"},
        {{"--output-d=x", "a"}, "option '--output-d' is ambiguous; possibilities: '--output-dir' '--output-dir-flat'"},
        {{"compress", "--li", "a"}, "unknown option '--li'"},
        {{"-kx", "a"}, "unknown option '-x'"},
        {{"compress", "a", "-9"}, "unknown option '-9'"},
        {{"compress", "--output=o", "-d", "a"}, "unknown option '--output=o'"},
    };
    for (const Case& c : cases) {
        try {
            Parse(c.words);
            ADD_FAILURE() << c.message << ": no error";
        } catch (const UsageError& error) {
            EXPECT_EQ(error.message, c.message);
        }
    }
}

// Prefixes of long options read as the options they begin, and two names
// of one option are no ambiguity.
TEST(OptionParseTest, PrefixesReadAsTheirOptions) {
    const Arguments full = Parse({"--decompress", "--verbose", "--suffix=.z", "--threads", "3", "--output-dir-flat", "o", "a"});
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"--decomp", "--verb", "--suf=.z", "--thr", "3", "--output-dir-f", "o", "a"},
          {"--u", "--verbo", "--su", ".z", "-T3", "--output-dir-fl=o", "a"}}) {
        const Arguments arguments = Parse(words);
        EXPECT_EQ(arguments.command, full.command);
        EXPECT_TRUE(arguments.verbose);
        EXPECT_EQ(arguments.suffix, full.suffix);
        EXPECT_EQ(arguments.threads, full.threads);
        EXPECT_EQ(arguments.outputDir, full.outputDir);
        EXPECT_TRUE(arguments.outputDirFlat);
    }
    EXPECT_TRUE(Parse({"--std", "a"}).toStandardOutput);
    EXPECT_TRUE(Parse({"--to", "a"}).toStandardOutput);
    // The last of --output-dir and --output-dir-flat holds.
    EXPECT_FALSE(Parse({"--output-dir-flat", "o", "--output-dir", "p", "a"}).outputDirFlat);
}

// Values in every spelling: joined, after '=', or the next word.
TEST(OptionParseTest, ValuesInEverySpelling) {
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"-S.z", "-T3", "a"}, {"-S", ".z", "-T", "3", "a"}, {"--suffix=.z", "--threads", "3", "a"},
          {"-kT3", "--suffix", ".z", "a"}}) {
        const Arguments arguments = Parse(words);
        EXPECT_EQ(arguments.suffix, ".z");
        EXPECT_EQ(arguments.threads, 3u);
        EXPECT_EQ(arguments.paths, std::vector<std::string>{"a"});
    }
    EXPECT_EQ(Parse({"-T0", "a"}).threads, 0u);  // every core, as with xz and zstd
    EXPECT_EQ(Parse({"--best", "-1", "a"}).best, false);
    EXPECT_EQ(Parse({"-1", "-9", "a"}).best, true);
    EXPECT_EQ(Parse({"compress", "--best", "a"}).best, true);
}

// The plan of a command line in a folder of fixtures.
class PlanTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = MakeTestFolder("zenk-cli-plan");
        previous_ = fs::current_path();
        fs::current_path(dir_);
        for (const char* name : {"a", "b.zenk", "tree/x", "tree/x.zenk", "tree/sub/y", "other/x"}) {
            fs::create_directories(fs::path(name).parent_path().empty() ? "." : fs::path(name).parent_path());
            WriteBytes(name, {});
        }
        ASSERT_EQ(mkfifo("fifo", 0600), 0);
    }
    void TearDown() override {
        fs::current_path(previous_);
        fs::remove_all(dir_);
    }

    // Each job as "IN > OUT", "IN ! PROBLEM" or, left alone, "IN ~ PROBLEM".
    static std::vector<std::string> Jobs(const std::vector<std::string>& words) {
        std::vector<std::string> lines;
        for (const Job& job : PlanJobs(ParseArguments(words, Personality::Cli))) {
            if (job.problem.empty()) lines.push_back(job.input + " > " + job.output);
            else lines.push_back(job.input + (job.skipped ? " ~ " : " ! ") + job.problem);
        }
        return lines;
    }

    std::string Full(const std::string& name) const { return (dir_ / name).string(); }

    fs::path dir_;
    fs::path previous_;
};

TEST_F(PlanTest, EachInputGetsItsOutputOrItsProblem) {
    EXPECT_EQ(Jobs({"a", "b.zenk"}),
              (std::vector<std::string>{"a > a.zenk", "b.zenk ~ b.zenk already has .zenk suffix -- unchanged"}));
    EXPECT_EQ(Jobs({"-d", "a", "b.zenk"}), (std::vector<std::string>{"a ~ a: unknown suffix -- ignored", "b.zenk > b"}));
    EXPECT_EQ(Jobs({"decompress", "-m", "a"}),
              (std::vector<std::string>{"a ! File name \"a\" does not end in .zenk"}));
    EXPECT_EQ(Jobs({"compress", "-m", "b.zenk"}), (std::vector<std::string>{"b.zenk > b.zenk.zenk"}));
    EXPECT_EQ(Jobs({"compress", "a", "out"}), (std::vector<std::string>{"a > out"}));
    EXPECT_EQ(Jobs({"-o", "out", "a"}), (std::vector<std::string>{"a > out"}));
    EXPECT_EQ(Jobs({"-dc", "b.zenk", "-"}), (std::vector<std::string>{"b.zenk > -", "- > -"}));
    EXPECT_EQ(Jobs({"-t", "b.zenk", "a"}), (std::vector<std::string>{"b.zenk > ", "a > "}));
}

// A batch takes regular files only, except the gzip form to standard
// output; a single input may be anything readable.
TEST_F(PlanTest, OnlyRegularFilesInABatch) {
    const std::string notRegular = "fifo ! Cannot open file \"" + Full("fifo") + "\". Not a regular file";
    EXPECT_EQ(Jobs({"fifo"}), std::vector<std::string>{notRegular});
    EXPECT_EQ(Jobs({"compress", "-m", "fifo"}), std::vector<std::string>{notRegular});
    EXPECT_EQ(Jobs({"-c", "fifo"}), std::vector<std::string>{"fifo > -"});
    EXPECT_EQ(Jobs({"compress", "fifo", "out"}), std::vector<std::string>{"fifo > out"});
}

TEST_F(PlanTest, RecursiveWalksInNameOrderAndKeepsThePathBelow) {
    EXPECT_EQ(Jobs({"-r", "tree", "a"}),
              (std::vector<std::string>{"tree/sub/y > tree/sub/y.zenk", "tree/x > tree/x.zenk", "a > a.zenk"}));
    EXPECT_EQ(Jobs({"-dr", "--output-dir", "od", "tree"}), (std::vector<std::string>{"tree/x.zenk > od/x"}));
    const std::vector<Job> jobs = PlanJobs(ParseArguments({"-r", "--output-dir", "od", "tree"}, Personality::Cli));
    ASSERT_EQ(jobs.size(), 2u);
    ASSERT_TRUE(jobs[0].outputPlace);
    EXPECT_EQ(jobs[0].outputPlace->root, "od");
    EXPECT_EQ(jobs[0].outputPlace->folders, std::vector<std::string>{"sub"});
    EXPECT_EQ(jobs[0].outputPlace->name, "y.zenk");
}

// Two inputs with one output: the second fails, naming the first. An
// output that is another job's input makes the jobs run in order.
TEST_F(PlanTest, SharedOutputsAreRefusedAndFeedingOnesOrdered) {
    EXPECT_EQ(Jobs({"--output-dir", "od", "tree/x", "other/x"}),
              (std::vector<std::string>{"tree/x > od/x.zenk", "other/x ! Cannot create file \"" + Full("od/x.zenk") +
                                                                 "\". It is the output of \"tree/x\" too"}));
    const auto feeds = [](const std::vector<std::string>& words) {
        return OutputFeedsAnInput(PlanJobs(ParseArguments(words, Personality::Cli)));
    };
    EXPECT_TRUE(feeds({"compress", "-m", "a", "a.zenk"}));
    EXPECT_TRUE(feeds({"compress", "-m", "b.zenk.zenk", "b.zenk"}));
    EXPECT_FALSE(feeds({"compress", "-m", "a", "b.zenk"}));
}

}  // namespace
