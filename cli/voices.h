// What zenk-cli says of each job, and the exit status it gives: one voice
// for the gzip form (silent on success, gzip's lines with -v, warnings exit
// 2) and one for the command forms (the summary, a line per file of a
// batch with -v), chosen once from the form.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "options.h"
#include "plan.h"
#include "zenk_files.h"

// What one job has to say, printed in the order of the jobs whatever order
// they ran in.
struct Report {
    int status = 0;   // 0, 1 (failed) or 2 (a warning of the gzip form)
    std::string out;  // for standard output
    std::string err;  // for standard error
};

// "1 byte", "2 bytes": a count as the messages say it.
std::string ByteCount(uint64_t count);

// Exit statuses together: an error (1) over a warning (2) over success.
int CombinedStatus(int a, int b);

class Voice {
public:
    explicit Voice(const Arguments& arguments) : arguments_(arguments) {}
    virtual ~Voice() = default;

    virtual void Packed(const Job& job, const PackSummary& summary, Report& report) const = 0;
    // `packedRead` is the input's bytes read, those after the stream included.
    virtual void Unpacked(const Job& job, const UnpackResult& result, uint64_t packedRead, Report& report) const = 0;
    virtual void Tested(const Job& job, const UnpackResult& result, Report& report) const = 0;
    virtual void Warned(const Job& job, const std::string& warning, Report& report) const = 0;
    // A job the plan left alone with a warning (job.problem).
    virtual void Skipped(const Job& job, Report& report) const = 0;

    void Failed(const Job& job, const std::exception& error, Report& report) const;

    // -l: gzip's heading, a row per file, and the totals of several.
    void ListHeading(Report& report) const;
    void Listed(const std::string& packedName, const UnpackResult& result, Report& report) const;
    void ListTotals(uint64_t packed, uint64_t plain, Report& report) const;

protected:
    // What starts a job's lines: the program, and the input's name where
    // several files may be named.
    std::string Prefix(const Job& job) const;

    const Arguments& arguments_;
};

std::unique_ptr<Voice> VoiceOf(const Arguments& arguments);
