// zenk-pack-exhaustive IN OUT: packs IN like `zenk-cli compress`, but with the
// reference full scan, so that whole-process timings and outputs of the two
// searches can be compared side by side.
#include <cstdio>
#include <exception>
#include <string>

#include "ZENKCOMPRESS.h"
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
        const TDynArr plain = input.ReadAll();
        TDynArr packed;
        uint32_t count = 0;
        HS_LZSS codec;
        codec.SetMatchSearch(MatchSearch::Exhaustive);
        codec.Compress(plain, packed, uint32_t(plain.size()), count);
        output.Write(packed.data(), count);
        output.Commit();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "zenk-pack-exhaustive: %s\n", error.what());
        return 1;
    }
    return 0;
}
