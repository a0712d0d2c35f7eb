// The shared file handling loses nothing when an action fails: it refuses an output that is
// the input itself, reports unopenable inputs and uncreatable outputs with their full path and
// the system's reason, leaves an existing output byte for byte as it was when the action fails
// midway, and never leaves a temporary file behind.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "file_tools.h"
#include "temporary_name.h"
#include "zenk_files.h"

namespace {

namespace fs = std::filesystem;

std::string Contents(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

void WriteFile(const fs::path& path, const std::string& contents) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
}

std::string Bytes(std::initializer_list<uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

std::string CannotOpen(const fs::path& path, int error) {
    return "Cannot open file \"" + path.string() + "\". " + std::strerror(error);
}

std::string CannotCreate(const fs::path& path, int error) {
    return "Cannot create file \"" + path.string() + "\". " + std::strerror(error);
}

// Each test works in a fresh folder holding one plain file, in.txt.
class FileFaultTest : public testing::Test {
protected:
    void SetUp() override {
        folder_ = MakeTestFolder("zenk-fault");
        input_ = folder_ / "in.txt";
        WriteFile(input_, kPlain);
    }

    void TearDown() override {
        for (const auto& entry : fs::recursive_directory_iterator(folder_))
            if (entry.is_directory() && !entry.is_symlink())
                fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(folder_);
    }

    // Every path below the folder with its contents (folders and links by what they are), to
    // show that a failed action changed nothing and left no temporary file.
    std::set<std::string> Snapshot() const {
        std::set<std::string> entries;
        for (const auto& entry : fs::recursive_directory_iterator(folder_)) {
            std::string line = fs::relative(entry.path(), folder_).string();
            if (entry.is_symlink()) line += " -> " + fs::read_symlink(entry.path()).string();
            else if (entry.is_directory()) line += "/";
            else line += " = " + Contents(entry.path());
            entries.insert(line);
        }
        return entries;
    }

    static constexpr const char* kPlain = "plain text, plain text, plain text\n";
    fs::path folder_;
    fs::path input_;
};

// ---------------------------------------------------------------------------
// Output and input the same file

struct SameFileCase {
    const char* name;
    std::function<fs::path(const fs::path& folder, const fs::path& input)> makeOutput;
};

void PrintTo(const SameFileCase& c, std::ostream* out) { *out << c.name; }

class SameFileTest : public FileFaultTest, public testing::WithParamInterface<SameFileCase> {};

TEST_P(SameFileTest, IsRefusedBeforeAnythingIsWritten) {
    const fs::path output = GetParam().makeOutput(folder_, input_);
    const std::set<std::string> before = Snapshot();

    InputFile input = InputFile::Open(input_.string());
    try {
        OutputFile::Create(output.string(), input, Replace::Always);
        FAIL() << "the input was accepted as the output";
    } catch (const FileError& error) {
        EXPECT_EQ(error.what(), "Cannot create file \"" + fs::absolute(output).lexically_normal().string() +
                                    "\". It is the input file");
    }
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(Contents(input_), kPlain);
}

INSTANTIATE_TEST_SUITE_P(
    Files, SameFileTest,
    testing::Values(
        SameFileCase{"SamePath", [](const fs::path&, const fs::path& input) { return input; }},
        SameFileCase{"RelativePath",
                     [](const fs::path&, const fs::path& input) {
                         return fs::relative(input, fs::current_path());
                     }},
        SameFileCase{"HardLink",
                     [](const fs::path& folder, const fs::path& input) {
                         fs::create_hard_link(input, folder / "hard.txt");
                         return folder / "hard.txt";
                     }},
        SameFileCase{"SymbolicLink",
                     [](const fs::path& folder, const fs::path&) {
                         fs::create_symlink("in.txt", folder / "soft.txt");
                         return folder / "soft.txt";
                     }},
        SameFileCase{"LinkToLink",
                     [](const fs::path& folder, const fs::path&) {
                         fs::create_symlink("in.txt", folder / "soft.txt");
                         fs::create_symlink("soft.txt", folder / "softer.txt");
                         return folder / "softer.txt";
                     }},
        SameFileCase{"LinkedFolder",
                     [](const fs::path& folder, const fs::path&) {
                         fs::create_directory_symlink(".", folder / "here");
                         return folder / "here" / "in.txt";
                     }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// An input that cannot be opened

TEST_F(FileFaultTest, InputThatCannotBeOpenedIsReportedWithItsFullPath) {
    fs::create_directory(folder_ / "sub");
    struct Case {
        fs::path path;
        fs::path shown;
        int error;
    } cases[] = {
        {folder_ / "missing.txt", folder_ / "missing.txt", ENOENT},
        {folder_ / "nofolder" / "in.txt", folder_ / "nofolder" / "in.txt", ENOENT},
        {fs::relative(folder_, fs::current_path()) / "missing.txt", folder_ / "missing.txt", ENOENT},
        {folder_ / "sub" / ".." / "missing.txt", folder_ / "missing.txt", ENOENT},
        {folder_ / "in.txt" / "inner", folder_ / "in.txt" / "inner", ENOTDIR},
        {folder_ / "sub", folder_ / "sub", EISDIR},
        {"", "", ENOENT},
    };
    const std::set<std::string> before = Snapshot();
    for (const Case& c : cases) {
        try {
            InputFile::Open(c.path.string());
            ADD_FAILURE() << c.path << " was opened";
        } catch (const FileError& error) {
            EXPECT_EQ(error.what(), CannotOpen(c.shown, c.error));
        }
    }
    EXPECT_EQ(Snapshot(), before);
}

// ---------------------------------------------------------------------------
// An output that cannot be created

struct CreateCase {
    const char* name;
    // Prepares the folder and returns the output path.
    std::function<fs::path(const fs::path& folder)> makeOutput;
    int error;
    Replace replace = Replace::Always;
};

void PrintTo(const CreateCase& c, std::ostream* out) { *out << c.name; }

class CreateFaultTest : public FileFaultTest, public testing::WithParamInterface<CreateCase> {};

TEST_P(CreateFaultTest, IsReportedWithItsFullPathAndLeavesNothing) {
    const CreateCase& c = GetParam();
    const fs::path output = c.makeOutput(folder_);
    const std::set<std::string> before = Snapshot();

    InputFile input = InputFile::Open(input_.string());
    try {
        OutputFile::Create(output.string(), input, c.replace);
        FAIL() << output << " was created";
    } catch (const FileError& error) {
        EXPECT_EQ(error.what(), CannotCreate(output, c.error));
    }
    EXPECT_EQ(Snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Files, CreateFaultTest,
    testing::Values(
        CreateCase{"MissingFolder",
                   [](const fs::path& folder) { return folder / "nofolder" / "out.zk"; }, ENOENT},
        // Refused even to root, unlike a folder without write permission.
        CreateCase{"ParentIsAFile",
                   [](const fs::path& folder) { return folder / "in.txt" / "out.zk"; }, ENOTDIR},
        CreateCase{"ExistingFolder",
                   [](const fs::path& folder) {
                       fs::create_directory(folder / "out.zk");
                       return folder / "out.zk";
                   },
                   EISDIR},
        CreateCase{"ExistingFileNotToBeReplaced",
                   [](const fs::path& folder) {
                       WriteFile(folder / "out.zk", "old");
                       return folder / "out.zk";
                   },
                   EEXIST, Replace::Never},
        CreateCase{"LinkIntoMissingFolder",
                   [](const fs::path& folder) {
                       fs::create_symlink("nofolder/out.zk", folder / "link.zk");
                       return folder / "link.zk";
                   },
                   ENOENT}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileFaultTest, OutputInReadOnlyFolderIsRefused) {
    const fs::path locked = folder_ / "locked";
    fs::create_directory(locked);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    if (access(locked.c_str(), W_OK) == 0)
        GTEST_SKIP() << "permission bits do not stop this user (root) from writing";
    const std::set<std::string> before = Snapshot();

    InputFile input = InputFile::Open(input_.string());
    try {
        OutputFile::Create((locked / "out.zk").string(), input, Replace::Always);
        FAIL() << "created a file in a read-only folder";
    } catch (const FileError& error) {
        EXPECT_EQ(error.what(), CannotCreate(locked / "out.zk", EACCES));
    }
    EXPECT_EQ(Snapshot(), before);
}

// ---------------------------------------------------------------------------
// A failure in the middle of an action

struct BrokenStream {
    const char* name;
    std::string packed;
};

void PrintTo(const BrokenStream& c, std::ostream* out) { *out << c.name; }

class MidActionFaultTest : public FileFaultTest,
                           public testing::WithParamInterface<BrokenStream> {};

TEST_P(MidActionFaultTest, LeavesTheExistingOutputAsItWas) {
    const fs::path packed = folder_ / "in.zk";
    const fs::path output = folder_ / "out.txt";
    WriteFile(packed, GetParam().packed);
    const std::string old = Bytes({'o', 'l', 'd', 0x00, 0xFF, '\n'});
    WriteFile(output, old);
    fs::permissions(output, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const std::set<std::string> before = Snapshot();

    InputFile input = InputFile::Open(packed.string());
    OutputFile out = OutputFile::Create(output.string(), input, Replace::Always);
    EXPECT_THROW(UnpackFile(input, out), MalformedStreamError);
    { OutputFile discarded = std::move(out); }  // as when the error leaves the action
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(Contents(output), old);
    EXPECT_EQ(fs::status(output).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

INSTANTIATE_TEST_SUITE_P(
    Files, MidActionFaultTest,
    testing::Values(BrokenStream{"Empty", ""},
                    BrokenStream{"OneByte", Bytes({0xFF})},
                    // four bytes 0x61 without the code word of their match and the rest
                    BrokenStream{"CutBeforeCodeWord", Bytes({0x00, 0x40, 0x80, 0x61})},
                    // a match of length 3, 1 byte back, before any byte is written
                    BrokenStream{"DistanceBeforeStart", Bytes({0x00, 0x40, 0x00, 0x80, 0xFF})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileFaultTest, FailedCommitLeavesNoTemporaryFile) {
    const fs::path output = folder_ / "out.zk";
    std::set<std::string> expected = Snapshot();
    InputFile input = InputFile::Open(input_.string());
    OutputFile out = OutputFile::Create(output.string(), input, Replace::Always);
    // The output's name is taken by a folder while the action runs.
    fs::create_directory(output);
    WriteFile(output / "kept.txt", "kept");
    expected.insert({"out.zk/", "out.zk/kept.txt = kept"});

    try {
        PackFile(input, out);
        FAIL() << "the packed file replaced a folder";
    } catch (const FileError& error) {
        EXPECT_EQ(error.what(), CannotCreate(output, EISDIR));
    }
    { OutputFile discarded = std::move(out); }
    EXPECT_EQ(Snapshot(), expected);
}

// A temporary name stays within the folder's limit, is one IsTemporaryName
// knows, and cuts NAME short at the start of a character: the two-byte 'é'
// (0xC3 0xA9) and the four-byte clef, whose cuts a byte off would fall inside.
TEST(TemporaryNameTest, StaysWithinTheLimitAndCutsAtACharacter) {
    const std::string clef = "\xF0\x9D\x84\x9E";
    std::string clefs;
    while (clefs.size() < 300) clefs += clef;
    std::mt19937_64 random(7);
    std::string accents;
    for (int k = 0; k < 130; ++k) accents += "\xC3\xA9";
    const struct {
        std::string name;
        std::string kept;
    } rows[] = {
        {"short", "short"},
        {std::string(250, 'n'), std::string(240, 'n')},
        {"a" + accents, "a" + accents.substr(0, 238)},  // 239 bytes would end inside an 'é'
        {"ab" + clefs, "ab" + clefs.substr(0, 236)},    // 240 bytes would end inside a clef
    };
    for (const auto& row : rows) {
        const std::string name = TemporaryName(row.name, 255, random);
        EXPECT_LE(name.size(), 255u);
        EXPECT_TRUE(IsTemporaryName(name)) << name;
        EXPECT_EQ(name.substr(1, row.kept.size() + 1), row.kept + ".");
    }
}

// ---------------------------------------------------------------------------

TEST_F(FileFaultTest, OutputThroughSymbolicLinkGoesToItsTargetAndKeepsTheLink) {
    fs::create_directory(folder_ / "data");
    WriteFile(folder_ / "data" / "old.zk", "old");
    fs::create_symlink("data/old.zk", folder_ / "to-old.zk");
    fs::create_symlink("data/new.zk", folder_ / "to-new.zk");  // not there yet

    for (const char* link : {"to-old.zk", "to-new.zk"}) {
        InputFile input = InputFile::Open(input_.string());
        OutputFile out = OutputFile::Create((folder_ / link).string(), input, Replace::Always);
        const PackSummary summary = PackFile(input, out);
        ASSERT_TRUE(fs::is_symlink(folder_ / link));
        EXPECT_EQ(fs::file_size(folder_ / link), summary.packedSize);
    }
    // Nothing else in either folder: no temporary file stays behind a successful action.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), {}), 4);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_ / "data"), {}), 2);
}

// Once an output is committed (a file put in place, a device closed), a further Commit does
// nothing, and a write is refused: the file stays exactly as committed, and nothing is left.
TEST_F(FileFaultTest, SecondCommitChangesNothing) {
    for (const fs::path& output : {folder_ / "out.zk", fs::path("/dev/null")}) {
        InputFile input = InputFile::Open(input_.string());
        OutputFile out = OutputFile::Create(output.string(), input, Replace::Always);
        PackFile(input, out);
        EXPECT_EQ(out.mode(), OutputFile::Mode::Committed) << output;
        const std::set<std::string> committed = Snapshot();
        EXPECT_NO_THROW(out.Commit()) << output;
        const uint8_t byte = 'x';
        EXPECT_THROW(out.Write(&byte, 1), std::logic_error) << output;
        EXPECT_EQ(Snapshot(), committed) << output;
        OutputFile moved = std::move(out);
        EXPECT_NO_THROW(moved.Commit()) << output;
    }
    EXPECT_EQ(Contents(input_), kPlain);
}

// A name of a folder reached by its descriptor never leads through a link, nor waits on a
// pipe: what was a file at the listing and is now a link (planted between the listing and
// the opening) reaches nothing outside the folder.
TEST_F(FileFaultTest, NamesInAFolderNeverLeadThroughLinks) {
    fs::create_directory(folder_ / "outside");
    WriteFile(folder_ / "outside" / "secret", "secret");
    fs::create_directory(folder_ / "tree");
    fs::create_symlink("../outside/secret", folder_ / "tree" / "file");
    fs::create_directory_symlink("../outside", folder_ / "tree" / "folder");
    ASSERT_EQ(mkfifo((folder_ / "tree" / "pipe").c_str(), 0600), 0);
    const Folder tree = Folder::Open((folder_ / "tree").string());
    const struct {
        const char* name;
        int error;  // 0: "Not a regular file"
    } cases[] = {{"file", ELOOP}, {"pipe", 0}};
    for (const auto& c : cases) {
        const std::string shown = (folder_ / "tree" / c.name).string();
        try {
            InputFile::OpenIn(tree, c.name, shown);
            ADD_FAILURE() << c.name << " was opened";
        } catch (const FileError& error) {
            EXPECT_EQ(error.what(), c.error ? CannotOpen(shown, c.error) : "Cannot open file \"" + shown +
                                                                               "\". Not a regular file")
                << c.name;
        }
    }
    EXPECT_THROW(tree.Child("folder"), FileError);
    InputFile input = InputFile::Open(input_.string());
    OutputFile out = OutputFile::CreateIn(tree.Copy(), "file", input, Replace::Always);
    PackFile(input, out);
    EXPECT_FALSE(fs::is_symlink(folder_ / "tree" / "file"));
    EXPECT_EQ(Contents(folder_ / "outside" / "secret"), "secret");
}

}  // namespace
