// zenk-pack-exhaustive IN OUT: packs IN like `zenk-cli compress`, but with the
// reference full scan, so that whole-process timings and outputs of the two
// searches can be compared side by side.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "zenk_files.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "Usage: zenk-pack-exhaustive IN OUT (OUT may be -)\n");
        return 2;
    }
    try {
        InputFile input = InputFile::Open(argv[1]);
        const std::string target = argv[2];
        OutputFile output = target == "-" ? OutputFile::StandardOutput()
                                          : OutputFile::Create(target, input, Replace::Always);
        PackSettings settings;
        settings.search = MatchSearch::Exhaustive;
        PackStream stream(output, settings);
        std::vector<uint8_t> piece(size_t(1) << 20);
        while (const size_t got = input.Read(piece.data(), piece.size())) stream.Write(piece.data(), got);
        stream.Finish();
        output.Commit();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "zenk-pack-exhaustive: %s\n", error.what());
        return 1;
    }
    return 0;
}
