// The names temporary files take beside their targets: ".NAME.N.tmp", for
// every platform's TemporaryFile (IsTemporaryName tells them).
#pragma once

#include <cstddef>
#include <random>
#include <string>

// An engine seeded from the system, for the N of a run of attempts.
std::mt19937_64 TemporaryNameRandom();

// ".NAME.N.tmp" for the target `name`, with NAME cut short, at the start of a
// character, where the whole would pass `nameMax` bytes.
std::string TemporaryName(const std::string& name, size_t nameMax, std::mt19937_64& random);
