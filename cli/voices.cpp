/*
 * Turns each job's outcome into text and an exit status, gathered in a Report, through one of two
 * Voice subclasses that VoiceOf picks from the form. For each job the runner calls one of Packed,
 * Unpacked, Tested, Warned or Skipped. Failed, the listing rows and Prefix are shared in the base
 * class. GzipVoice writes only to standard error and raises the status to 2 on a warning;
 * CommandVoice also writes summaries and test lines to standard output and leaves the status alone
 * on warnings. Statuses merge through CombinedStatus.
 */
#include "voices.h"

#include <algorithm>
#include <cstdio>

namespace {

// The tail after the last complete stream, left out of the output.
std::string BytesAfterWarning(const UnpackResult& result) {
    return ByteCount(result.bytesAfter) + " after the end of the packed stream, left out";
}

// The space saved, as gzip prints it: " 57.2%", "-66.7%".
std::string SavedPercent(uint64_t plainSize, uint64_t packedSize) {
    // A zero plain size gives 0.0 rather than dividing by zero. Plain 1000 and packed 428 give
    // 57.2, printed " 57.2%"; plain 300 and packed 500 give -66.7, printed "-66.7%".
    const double saved = plainSize == 0 ? 0.0 : 100.0 * (double(plainSize) - double(packedSize)) / double(plainSize);
    char text[32];
    std::snprintf(text, sizeof text, "%5.1f%%", saved);
    return text;
}

std::string ListRow(uint64_t packed, uint64_t plain, const std::string& name) {
    char sizes[64];
    // Each count is right-aligned in 19 columns, to sit under the %19s headings of ListHeading.
    std::snprintf(sizes, sizeof sizes, "%19llu %19llu ", static_cast<unsigned long long>(packed),
                  static_cast<unsigned long long>(plain));
    return sizes + SavedPercent(plain, packed) + " " + name + "\n";
}

// An output of "-" is standard output, and messages name it in words.
std::string Where(const Job& job) { return job.output == "-" ? "standard output" : job.output; }

// Silent on success; -v prints gzip's line for each file, and a warning
// makes the exit status 2 where nothing failed, -q or not.
class GzipVoice final : public Voice {
public:
    using Voice::Voice;

    void Packed(const Job& job, const PackSummary& summary, Report& report) const override {
        if (arguments_.verbose) report.err += DoneLine(job, summary.plainSize, summary.packedSize);
    }

    void Unpacked(const Job& job, const UnpackResult& result, uint64_t, Report& report) const override {
        if (arguments_.verbose) report.err += DoneLine(job, result.plainSize, result.streamSize);
        // This warning comes even without -v, and through Warned it also raises the status to 2.
        if (result.bytesAfter > 0) Warned(job, BytesAfterWarning(result), report);
    }

    void Tested(const Job& job, const UnpackResult& result, Report& report) const override {
        if (arguments_.verbose) report.err += job.input + ":\t OK\n";
        if (result.bytesAfter > 0) Warned(job, BytesAfterWarning(result), report);
    }

    void Warned(const Job& job, const std::string& warning, Report& report) const override {
        // CombinedStatus keeps a 1 already set, so a warning never hides a failure.
        report.status = CombinedStatus(report.status, 2);
        if (!arguments_.quiet) report.err += Prefix(job) + "warning: " + WithClosingPeriod(warning) + "\n";
    }

    void Skipped(const Job& job, Report& report) const override {
        report.status = CombinedStatus(report.status, 2);
        if (!arguments_.quiet) report.err += std::string(kProgram) + ": " + job.problem + "\n";
    }

private:
    // gzip's line for a file done: "NAME:\t 57.2% -- created NAME.zenk".
    std::string DoneLine(const Job& job, uint64_t plainSize, uint64_t packedSize) const {
        // Standard output is checked before removeInputs, so "-" always wins over "replaced with".
        const std::string done = job.output == "-"          ? "written to standard output"
                                 : arguments_.removeInputs ? "replaced with " + job.output
                                                           : "created " + job.output;
        return job.input + ":\t" + SavedPercent(plainSize, packedSize) + " -- " + done + "\n";
    }
};

// Compress of one file prints the summary, test each file's plain size; a
// batch is silent unless -v, which prints a line per file. Warnings are
// printed, -q or not, and leave the exit status as it is.
class CommandVoice final : public Voice {
public:
    using Voice::Voice;

    void Packed(const Job& job, const PackSummary& summary, Report& report) const override {
        if (!IsBatch(arguments_) && !arguments_.quiet) {
            // When the packed data itself goes to standard output, the summary goes to standard
            // error so it does not mix into the data.
            std::string& text = job.output == "-" ? report.err : report.out;
            for (const std::string& line : SummaryLines(summary)) text += line + "\n";
        } else if (arguments_.verbose) {
            report.err += job.input + ": " + std::to_string(summary.plainSize) + " -> " +
                          ByteCount(summary.packedSize) + " (" + std::to_string(RatioPercent(summary)) + "%) -> " +
                          Where(job) + "\n";
        }
    }

    void Unpacked(const Job& job, const UnpackResult& result, uint64_t packedRead, Report& report) const override {
        if (IsBatch(arguments_) && arguments_.verbose)
            report.err += job.input + ": " + std::to_string(packedRead) + " -> " + ByteCount(result.plainSize) +
                          " -> " + Where(job) + "\n";
    }

    void Tested(const Job& job, const UnpackResult& result, Report& report) const override {
        // Unlike the other calls, this line is written whatever -q or -v say, e.g. "a: 5 bytes in
        // 2 streams, then 1 byte after the end of the packed stream".
        report.out += job.input + ": " + ByteCount(result.plainSize);
        if (result.streams > 1) report.out += " in " + std::to_string(result.streams) + " streams";
        if (result.bytesAfter > 0)
            report.out += ", then " + ByteCount(result.bytesAfter) + " after the end of the packed stream";
        report.out += "\n";
    }

    void Warned(const Job& job, const std::string& warning, Report& report) const override {
        report.err += Prefix(job) + "warning: " + WithClosingPeriod(warning) + "\n";
    }

    // The command forms take every name; a job left alone is a warning all
    // the same.
    void Skipped(const Job& job, Report& report) const override { Warned(job, job.problem, report); }
};

}  // namespace

std::string ByteCount(uint64_t count) { return std::to_string(count) + (count == 1 ? " byte" : " bytes"); }

// For example, (2, 1) gives 1, (0, 2) gives 2 and (1, 0) gives 1: a failure wins in any order.
int CombinedStatus(int a, int b) { return a == 1 || b == 1 ? 1 : std::max(a, b); }

void Voice::Failed(const Job& job, const std::exception& error, Report& report) const {
    // A failure sets the status outright, because 1 already outranks every other status.
    report.status = 1;
    report.err += Prefix(job) + WithClosingPeriod(ErrorMessage(error)) + "\n";
}

void Voice::ListHeading(Report& report) const {
    char heading[96];
    // The two spaces before "ratio" together fill the six characters of SavedPercent, so the
    // heading lines up with the ListRow columns.
    std::snprintf(heading, sizeof heading, "%19s %19s  ratio uncompressed_name\n", "compressed", "uncompressed");
    report.out += heading;
}

void Voice::Listed(const std::string& packedName, const UnpackResult& result, Report& report) const {
    const std::string& suffix = arguments_.suffix;
    // With the suffix ".zenk", "a.txt.zenk" lists as "a.txt", and a name without the suffix is
    // listed as it stands.
    const std::string plainName =
        HasSuffix(packedName, suffix) ? packedName.substr(0, packedName.size() - suffix.size()) : packedName;
    report.out += ListRow(result.InputSize(), result.plainSize, plainName);
}

void Voice::ListTotals(uint64_t packed, uint64_t plain, Report& report) const {
    report.out += ListRow(packed, plain, "(totals)");
}

std::string Voice::Prefix(const Job& job) const {
    // The input is named only where several files may appear; a single pack or unpack starts with
    // just the program's name.
    const bool namesFiles =
        IsBatch(arguments_) || arguments_.command == Command::Test || arguments_.command == Command::List;
    return std::string(kProgram) + ": " + (namesFiles ? job.input + ": " : "");
}

std::unique_ptr<Voice> VoiceOf(const Arguments& arguments) {
    // Every form other than the gzip form gets the command voice.
    if (arguments.form == Form::Gzip) return std::make_unique<GzipVoice>(arguments);
    return std::make_unique<CommandVoice>(arguments);
}
