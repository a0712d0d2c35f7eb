// Generated plain data of the shapes the codec meets: text, binary, runs,
// periods, noise. Deterministic for a given seed.
#pragma once

#include <cstdint>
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

