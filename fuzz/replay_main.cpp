// Feeds every file named on the command line, or found in a folder named there, to
// LLVMFuzzerTestOneInput once, so that ctest replays the seed corpus and the regression
// inputs in any build, without libFuzzer. Files whose names start with '.' are skipped.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<std::filesystem::path> InputsIn(const std::filesystem::path& path) {
    std::vector<std::filesystem::path> inputs;
    if (!std::filesystem::is_directory(path)) {
        inputs.push_back(path);
        return inputs;
    }
    for (const auto& entry : std::filesystem::directory_iterator(path))
        if (entry.is_regular_file() && entry.path().filename().string().front() != '.')
            inputs.push_back(entry.path());
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

}  // namespace

int main(int argc, char** argv) {
    size_t replayed = 0;
    for (int i = 1; i < argc; ++i) {
        std::error_code error;
        if (!std::filesystem::exists(argv[i], error)) {
            std::fprintf(stderr, "replay: %s does not exist\n", argv[i]);
            return 1;
        }
        for (const std::filesystem::path& input : InputsIn(argv[i])) {
            // Exactly as large as the input, so that a read past its end is caught by the
            // sanitizers.
            std::vector<uint8_t> data(std::filesystem::file_size(input, error));
            std::ifstream file(input, std::ios::binary);
            file.read(reinterpret_cast<char*>(data.data()), std::streamsize(data.size()));
            if (error || !file) {
                std::fprintf(stderr, "replay: cannot read %s\n", input.c_str());
                return 1;
            }
            std::fprintf(stderr, "replay: %s (%zu bytes)\n", input.c_str(), data.size());
            LLVMFuzzerTestOneInput(data.data(), data.size());
            ++replayed;
        }
    }
    std::fprintf(stderr, "replay: %zu inputs passed\n", replayed);
    return replayed > 0 ? 0 : 1;
}
