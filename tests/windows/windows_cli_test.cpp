// zenk-cli.exe as a Windows user runs it: names in any script, paths past
// MAX_PATH, outputs that exist, hard links, devices, binary pipes, and the
// exact bytes it prints.
#include <gtest/gtest.h>

#include "pack_whole.h"
#include "test_data.h"
#include "windows_tools.h"

namespace {

class WindowsCliTest : public ::testing::Test {
protected:
    const fs::path& Here() const { return folder_.path(); }
    fs::path At(const std::wstring& name) const { return Here() / name; }
    Outcome Run(const std::vector<std::wstring>& arguments, const TDynArr& input = {}) const {
        return RunCli(arguments, Here(), input);
    }
    bool NoTemporaryFiles() const {
        for (const std::wstring& name : Names(Here()))
            if (name.size() > 4 && name.compare(name.size() - 4, 4, L".tmp") == 0) return false;
        return true;
    }

private:
    TestFolder folder_;
};

// Names a code page holds, and names only UTF-16 does (letters of several
// scripts, one outside the Basic Multilingual Plane): each packed to the
// codec's bytes, unpacked back and listed under its own name.
TEST_F(WindowsCliTest, NamesInAnyScriptPackAndUnpack) {
    const TDynArr plain = Generate(Shape::Text, 20000);
    const TDynArr packed = PackWhole(plain);
    for (const std::wstring name : {L"plain.txt", L"\u00fcn\u00efc\u00f6d\u00e9 \u20ac.txt",
                                    L"\u65e5\u672c\u8a9e \u0416 \U0001D11E.bin"}) {
        SCOPED_TRACE(Utf8(name));
        WriteBytes(At(name), plain);
        const Outcome compressed = Run({L"-v", name});
        EXPECT_EQ(compressed.status, 0u) << compressed.err;
        EXPECT_EQ(ReadBytes(At(name + L".zenk")), packed);
        EXPECT_NE(compressed.err.find(Utf8(name) + ".zenk"), std::string::npos) << compressed.err;

        const Outcome restored = Run({L"-dc", name + L".zenk"});
        EXPECT_EQ(restored.status, 0u) << restored.err;
        EXPECT_EQ(Bytes(restored.out), plain);

        fs::remove(Long(At(name)));
        EXPECT_EQ(Run({L"-d", name + L".zenk"}).status, 0u);
        EXPECT_EQ(ReadBytes(At(name)), plain);
        const Outcome listed = Run({L"-l", name + L".zenk"});
        EXPECT_NE(listed.out.find(Utf8(name) + "\n"), std::string::npos) << listed.out;
    }
    EXPECT_TRUE(NoTemporaryFiles());
}

// A path of more than 260 characters, relative and absolute, both ways and
// with -r.
TEST_F(WindowsCliTest, PathsPastMaxPath) {
    fs::path deep = L"deep";
    for (int level = 0; level < 6; ++level) deep /= std::wstring(60, wchar_t(L'a' + level));
    fs::create_directories(Long(At(deep)));
    ASSERT_GT(At(deep).wstring().size(), 300u);
    const TDynArr plain = Generate(Shape::Binary, 5000);
    const fs::path file = deep / L"file.bin";
    WriteBytes(At(file), plain);

    const Outcome relative = Run({L"-k", file.wstring()});
    EXPECT_EQ(relative.status, 0u) << relative.err;
    EXPECT_EQ(ReadBytes(At(file.wstring() + L".zenk")), PackWhole(plain));

    const fs::path absolute = At(file.wstring() + L".zenk");
    const Outcome restored = Run({L"decompress", absolute.wstring(), (At(deep) / L"back.bin").wstring()});
    EXPECT_EQ(restored.status, 0u) << restored.err;
    EXPECT_EQ(ReadBytes(At(deep / L"back.bin")), plain);

    const Outcome tree = Run({L"compress", L"-r", L"-f", L"deep"});
    EXPECT_EQ(tree.status, 0u) << tree.err;
    EXPECT_EQ(ReadBytes(At(deep / L"back.bin.zenk")), PackWhole(plain));
}

// Without -f an existing output stays as it was; with -f it is replaced.
// Either way no temporary file is left.
TEST_F(WindowsCliTest, ExistingOutputRefusedWithoutForceReplacedWithIt) {
    const TDynArr plain = Generate(Shape::Text, 3000);
    WriteBytes(At(L"in.txt"), plain);
    WriteBytes(At(L"out.zenk"), Bytes("old"));

    const Outcome refused = Run({L"compress", L"in.txt", L"out.zenk"});
    EXPECT_EQ(refused.status, 1u);
    EXPECT_NE(refused.err.find("Cannot create file \"" + Utf8(At(L"out.zenk").wstring()) + "\". "),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(ReadBytes(At(L"out.zenk")), Bytes("old"));

    const Outcome replaced = Run({L"compress", L"-f", L"in.txt", L"out.zenk"});
    EXPECT_EQ(replaced.status, 0u) << replaced.err;
    EXPECT_EQ(ReadBytes(At(L"out.zenk")), PackWhole(plain));
    EXPECT_TRUE(NoTemporaryFiles());
}

// IN and OUT one file through a hard link: refused before anything is
// written, also with -f.
TEST_F(WindowsCliTest, OutputThatIsTheInputThroughAHardLinkIsRefused) {
    const TDynArr plain = Generate(Shape::Text, 3000);
    WriteBytes(At(L"in.txt"), plain);
    ASSERT_TRUE(CreateHardLinkW(Long(At(L"link.txt")).c_str(), Long(At(L"in.txt")).c_str(), nullptr));
    const Outcome refused = Run({L"compress", L"-f", L"in.txt", L"link.txt"});
    EXPECT_EQ(refused.status, 1u);
    EXPECT_NE(refused.err.find("It is the input file"), std::string::npos) << refused.err;
    EXPECT_EQ(ReadBytes(At(L"in.txt")), plain);
    EXPECT_TRUE(NoTemporaryFiles());
}

// An output whose folder is a file: the system's reason, nothing left. (A
// folder that refuses new files cannot be made here: Wine, run as root,
// keeps no access rights on folders; this takes the same path of the code.)
TEST_F(WindowsCliTest, OutputTheSystemRefusesLeavesNothing) {
    WriteBytes(At(L"in.txt"), Generate(Shape::Text, 3000));
    WriteBytes(At(L"file"), Bytes("a file"));
    const Outcome refused = Run({L"compress", L"in.txt", L"file\\out.zenk"});
    EXPECT_EQ(refused.status, 1u);
    const std::string start = "zenk-cli: Cannot create file \"" + Utf8(At(L"file\\out.zenk").wstring()) + "\". ";
    ASSERT_EQ(refused.err.rfind(start, 0), 0u) << refused.err;
    EXPECT_GT(refused.err.size(), start.size() + 2) << "no reason: " << refused.err;
    EXPECT_EQ(Names(Here()), (std::vector<std::wstring>{L"file", L"in.txt"}));
}

// The summary and the messages: LF line ends, byte for byte as on Linux (a
// console shows an LF as a new line); a missing input is named by its full
// path, with the system's reason.
TEST_F(WindowsCliTest, SummaryAndMessagesExactBytes) {
    WriteBytes(At(L"in"), Bytes("a"));
    const Outcome summary = Run({L"compress", L"in", L"out"});
    EXPECT_EQ(summary.status, 0u) << summary.err;
    EXPECT_EQ(summary.out, "Compression ratio: 20%\nSource  file  size:   1 bts \nDestination file size:  5 bts \n");

    const Outcome missing = Run({L"compress", L"missing", L"out2"});
    EXPECT_EQ(missing.status, 1u);
    const std::string start = "zenk-cli: Cannot open file \"" + Utf8(At(L"missing").wstring()) + "\". ";
    ASSERT_EQ(missing.err.rfind(start, 0), 0u) << missing.err;
    EXPECT_GT(missing.err.size(), start.size() + 2) << "no reason: " << missing.err;
    EXPECT_EQ(missing.err.back(), '\n');
    EXPECT_EQ(missing.err.find('\r'), std::string::npos);
}

// Standard input and output carry bytes as they are: CR LF, a lone LF and
// Ctrl+Z (the end of a text stream) pass unchanged both ways.
TEST_F(WindowsCliTest, StandardStreamsAreBinary) {
    TDynArr plain = Bytes("line\r\nline\n\x1a after Ctrl+Z\r\n");
    const TDynArr more = Generate(Shape::Binary, 70000);
    plain.insert(plain.end(), more.begin(), more.end());
    const Outcome packed = Run({L"-c"}, plain);
    EXPECT_EQ(packed.status, 0u) << packed.err;
    EXPECT_EQ(Bytes(packed.out), PackWhole(plain));
    const Outcome unpacked = Run({L"-dc"}, Bytes(packed.out));
    EXPECT_EQ(unpacked.status, 0u) << unpacked.err;
    EXPECT_EQ(Bytes(unpacked.out), plain);
}

// Names that Windows's own path rules would change: a trailing dot or space
// ("x." opens "x") and the devices' names, also with an extension. Each is
// the file it names, in a folder walked by -r and given by name, packed and
// unpacked in place, and never another file's bytes.
TEST_F(WindowsCliTest, NamesWindowsWouldChangeAreTheFilesTheyName) {
    const std::wstring names[] = {L"x.", L"x ", L"con.txt", L"aux.txt", L"COM1", L"nul"};
    const fs::path here = Long(Here());
    fs::create_directory(here / L"td");
    std::vector<std::wstring> left = {L"x", L"x.zenk"};
    for (const fs::path folder : {here, here / L"td"}) {
        WriteBytes(folder / L"x", Bytes("x itself"));
        for (const std::wstring& name : names) WriteBytes(folder / name, Bytes("the file " + Utf8(name)));
    }
    const Outcome tree = Run({L"-r", L"-k", L"td"});
    EXPECT_EQ(tree.status, 0u) << tree.err;
    EXPECT_EQ(tree.err, "");
    for (const std::wstring& name : names) {
        SCOPED_TRACE(Utf8(name));
        EXPECT_EQ(ReadBytes(here / L"td" / (name + L".zenk")), PackWhole(Bytes("the file " + Utf8(name))));
        const Outcome packed = Run({L"--rm", name});
        EXPECT_EQ(packed.status, 0u) << packed.err;
        const Outcome unpacked = Run({L"-d", name + L".zenk"});
        EXPECT_EQ(unpacked.status, 0u) << unpacked.err;
        EXPECT_EQ(ReadBytes(here / name), Bytes("the file " + Utf8(name)));
        left.push_back(name);
        left.push_back(name + L".zenk");
    }
    EXPECT_EQ(ReadBytes(here / L"x"), Bytes("x itself"));
    EXPECT_EQ(ReadBytes(here / L"td" / L"x.zenk"), PackWhole(Bytes("x itself")));
    std::sort(left.begin(), left.end());
    EXPECT_EQ(Names(here / L"td"), left);
}

// An existing device is written directly: nothing named NUL is made, and no
// temporary file is left beside it.
TEST_F(WindowsCliTest, DeviceOutputIsWrittenDirectly) {
    WriteBytes(At(L"in.txt"), Generate(Shape::Text, 3000));
    const Outcome outcome = Run({L"compress", L"in.txt", L"NUL"});
    EXPECT_EQ(outcome.status, 0u) << outcome.err;
    EXPECT_EQ(Names(Here()), std::vector<std::wstring>{L"in.txt"});
}

}  // namespace

namespace {

// Names that differ only in case are one name in a Windows folder: two
// inputs whose outputs are such names share one output, and the second is
// refused with its input kept, on any number of threads.
TEST_F(WindowsCliTest, OutputsThatDifferOnlyInCaseAreOneOutput) {
    for (const wchar_t* threads : {L"1", L"8"}) {
        SCOPED_TRACE(Utf8(threads));
        fs::create_directories(At(L"d1"));
        fs::create_directories(At(L"d2"));
        WriteBytes(At(L"d1\\A.txt"), Bytes("first"));
        WriteBytes(At(L"d2\\a.txt"), Bytes("second"));
        const Outcome outcome =
            Run({L"-T", threads, L"-f", L"--rm", L"--output-dir", L"out", L"d1\\A.txt", L"d2\\a.txt"});
        EXPECT_EQ(outcome.status, 1u);
        EXPECT_NE(outcome.err.find("d2\\a.txt: Cannot create file"), std::string::npos) << outcome.err;
        EXPECT_NE(outcome.err.find("It is the output of \"d1\\A.txt\" too."), std::string::npos) << outcome.err;
        EXPECT_FALSE(fs::exists(At(L"d1\\A.txt")));
        EXPECT_EQ(ReadBytes(At(L"d2\\a.txt")), Bytes("second"));
        EXPECT_EQ(ReadBytes(At(L"out\\A.txt.zenk")), PackWhole(Bytes("first")));
        fs::remove_all(At(L"out"));
        fs::remove_all(At(L"d1"));
        fs::remove_all(At(L"d2"));
    }
}

// A suffix that leads out of its name (another folder, another stream of the
// same file) is a usage error, and nothing is written.
TEST_F(WindowsCliTest, SuffixThatLeadsOutOfItsNameIsRefused) {
    WriteBytes(At(L"data"), Bytes("data"));
    for (const wchar_t* suffix : {L"\\..\\b", L"/x", L":strm"}) {
        SCOPED_TRACE(Utf8(suffix));
        const Outcome outcome = Run({L"-f", L"-S", suffix, L"data"});
        EXPECT_EQ(outcome.status, 2u);
        EXPECT_EQ(outcome.err.rfind("zenk-cli: --suffix must not contain '", 0), 0u) << outcome.err;
    }
    EXPECT_EQ(Names(Here()), std::vector<std::wstring>{L"data"});
}

}  // namespace
