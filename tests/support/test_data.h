// Generated plain data of the shapes the codec meets: text, binary, runs,
// periods, noise; for the tests, the fuzz seeds and the benchmark.
// Deterministic for a given seed.
#pragma once

#include <cmath>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "ZENKCOMPRESS.h"

enum class Shape { Zeros, Noise, Text, Binary, Period3, Period7, SmallAlphabet, Sparse };

inline const char* ShapeName(Shape shape) {
    switch (shape) {
    case Shape::Zeros: return "zeros";
    case Shape::Noise: return "noise";
    case Shape::Text: return "text";
    case Shape::Binary: return "binary";
    case Shape::Period3: return "period3";
    case Shape::Period7: return "period7";
    case Shape::SmallAlphabet: return "alphabet3";
    case Shape::Sparse: return "sparse";
    }
    return "?";
}

inline TDynArr Generate(Shape shape, size_t size, uint32_t seed = 1) {
    std::mt19937 random(seed);
    TDynArr data(size);
    static const char* const kWords[] = {"the ", "packed ", "stream ", "of ", "data ", "file ",
                                         "ZENK ", "and ", "a ", "window ", "byte ", "code\n"};
    switch (shape) {
    case Shape::Zeros:
        break;
    case Shape::Noise:
        for (auto& b : data) b = uint8_t(random());
        break;
    case Shape::Text: {
        size_t i = 0;
        while (i < size) {
            const std::string word = kWords[random() % 12];
            for (size_t k = 0; k < word.size() && i < size; ++k) data[i++] = uint8_t(word[k]);
        }
        break;
    }
    case Shape::Binary:  // little-endian records with slowly changing fields
        for (size_t i = 0; i < size; ++i)
            data[i] = (i % 16 < 4) ? uint8_t(i / 16 >> (8 * (i % 4))) : (i % 16 < 12 ? 0 : uint8_t(random() % 4));
        break;
    case Shape::Period3:
        for (size_t i = 0; i < size; ++i) data[i] = uint8_t("abc"[i % 3]);
        break;
    case Shape::Period7:
        for (size_t i = 0; i < size; ++i) data[i] = uint8_t(i % 7 * 31);
        break;
    case Shape::SmallAlphabet:
        for (auto& b : data) b = uint8_t('x' + random() % 3);
        break;
    case Shape::Sparse:
        for (auto& b : data) b = random() % 64 == 0 ? uint8_t(random()) : 0;
        break;
    }
    return data;
}

inline const std::vector<Shape>& AllShapes() {
    static const std::vector<Shape> shapes = {Shape::Zeros,   Shape::Noise,   Shape::Text,
                                              Shape::Binary,  Shape::Period3, Shape::Period7,
                                              Shape::SmallAlphabet, Shape::Sparse};
    return shapes;
}

// Bytes below `alphabet` in which no two-byte sequence occurs twice: a
// prefix of the de Bruijn sequence of all pairs, built from Lyndon words.
inline TDynArr Unrepeating(size_t count, uint32_t alphabet = 250) {
    TDynArr data;
    for (uint32_t a = 0; a < alphabet && data.size() < count; ++a) {
        data.push_back(uint8_t(a));
        for (uint32_t b = a + 1; b < alphabet; ++b) data.push_back(uint8_t(a)), data.push_back(uint8_t(b));
    }
    data.resize(count);
    return data;
}

// The benchmark's data sets, larger and closer to real files.

// Prose of pseudo-words drawn with a Zipf-like skew, in lines of ~70 columns.
inline TDynArr ZipfText(size_t size) {
    std::mt19937 random(1);
    static const char* const kSyllables[] = {"the", "an", "ing", "er", "re", "on", "at", "es",
                                             "st", "ed", "nd", "to", "or", "ea", "ti", "is",
                                             "ou", "ar", "te", "co", "de", "ra", "et", "me"};
    std::vector<std::string> words(3000);
    for (std::string& word : words) {
        const size_t syllables = 1 + random() % 3;
        for (size_t k = 0; k < syllables; ++k) word += kSyllables[random() % std::size(kSyllables)];
    }
    TDynArr text;
    text.reserve(size + 32);
    size_t column = 0;
    bool sentenceStart = true;
    while (text.size() < size) {
        // Rank r comes with probability about 1 / r.
        const double u = std::uniform_real_distribution<double>(0, 1)(random);
        std::string word = words[size_t(std::pow(double(words.size()), u)) - 1];
        if (sentenceStart) word[0] = char(word[0] - 'a' + 'A');
        sentenceStart = random() % 12 == 0;
        if (sentenceStart) word += random() % 3 == 0 ? "," : ".";
        text.insert(text.end(), word.begin(), word.end());
        column += word.size() + 1;
        if (column > 70) {
            text.push_back('\n');
            column = 0;
        } else {
            text.push_back(' ');
        }
    }
    text.resize(size);
    return text;
}

// Something like an executable: code of a few common opcodes with small
// immediates, tables of ascending pointers, zero padding and symbol names.
inline TDynArr ExecutableLike(size_t size) {
    std::mt19937 random(2);
    static const uint8_t kOpcodes[] = {0x48, 0x89, 0x8B, 0xE8, 0x0F, 0x85, 0x84, 0x74,
                                       0x75, 0xC3, 0x83, 0xFF, 0x41, 0x4C, 0x31, 0xC0};
    TDynArr data;
    data.reserve(size + 4096);
    uint64_t pointer = 0x401000;
    while (data.size() < size) {
        switch (random() % 8) {
        case 0: case 1: case 2: case 3: {  // code
            for (int k = 0, n = 200 + int(random() % 2000); k < n; ++k) {
                data.push_back(kOpcodes[random() % std::size(kOpcodes)]);
                if (random() % 3 == 0) {
                    const uint32_t immediate = random() % 4 == 0 ? random() : random() % 256;
                    for (int b = 0; b < 4; ++b) data.push_back(uint8_t(immediate >> (8 * b)));
                }
            }
            break;
        }
        case 4: case 5:  // pointer table
            for (int k = 0, n = 16 + int(random() % 256); k < n; ++k) {
                pointer += 8 + random() % 64;
                for (int b = 0; b < 8; ++b) data.push_back(uint8_t(pointer >> (8 * b)));
            }
            break;
        case 6:  // padding
            data.insert(data.end(), 16 + random() % 1024, uint8_t(0));
            break;
        default: {  // symbol names
            static const char* const kParts[] = {"_Z", "N", "St", "vector", "alloc", "init",
                                                 "get", "set", "E", "v", "_impl", "basic_"};
            for (int k = 0, n = 10 + int(random() % 100); k < n; ++k) {
                for (int p = 0, m = 2 + int(random() % 4); p < m; ++p) {
                    const std::string part = kParts[random() % std::size(kParts)];
                    data.insert(data.end(), part.begin(), part.end());
                }
                data.push_back(0);
            }
        }
        }
    }
    data.resize(size);
    return data;
}

inline TDynArr RandomBytes(size_t size, uint32_t alphabet, uint32_t seed) {
    std::mt19937 random(seed);
    TDynArr data(size);
    for (uint8_t& byte : data) byte = uint8_t(random() % alphabet);
    return data;
}

inline TDynArr Periodic(size_t size, uint32_t period) {
    TDynArr data(size);
    for (size_t i = 0; i < size; ++i) data[i] = uint8_t('a' + i % period);
    return data;
}

// Four zero bytes then one random byte, over and over: every start shares its
// prefix with a thousand others in the window, and matches stay short.
inline TDynArr EqualPrefixes(size_t size) {
    std::mt19937 random(3);
    TDynArr data;
    data.reserve(size + 5);
    while (data.size() < size) {
        data.insert(data.end(), 4, uint8_t(0));
        data.push_back(uint8_t(1 + random() % 255));
    }
    data.resize(size);
    return data;
}
