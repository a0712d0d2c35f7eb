// A second, deliberately simple reading of the packed format for the tests:
// a token lister and a stream builder that work bit by bit, independent of
// the codec's own reader and of its two-pass encoder.
#pragma once

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ZENKCOMPRESS.h"
#include "pack_whole.h"

struct Token {
    uint32_t length = 0;  // 0 for a literal
    uint32_t distance = 0;
    uint8_t byte = 0;

    static Token Literal(uint8_t value) { return {0, 0, value}; }
    static Token Copy(uint32_t length, uint32_t distance) { return {length, distance, 0}; }
    bool IsLiteral() const { return length == 0; }
    friend bool operator==(const Token&, const Token&) = default;
};

std::string Describe(const Token& token);

// Lets GoogleTest print tokens readably.
inline void PrintTo(const Token& token, std::ostream* out) { *out << Describe(token); }

// The tokens of a packed stream, read with a reader that keeps every code
// bit it has fetched and fetches the next code word as soon as fewer than 16
// unconsumed bits remain, exactly as the format places the words. Throws
// std::runtime_error where the stream breaks off.
std::vector<Token> ListTokens(const TDynArr& packed);

// The stream of `tokens`: word j (j >= 1) placed at the match that carries
// the count of code bits across 16 * (j - 1).
TDynArr BuildStream(const std::vector<Token>& tokens);

// The plain bytes that `tokens` stand for.
TDynArr ExpandTokens(const std::vector<Token>& tokens);

TDynArr Bytes(const std::string& text);
TDynArr Hex(const std::string& hex);  // "FF 01 00"
std::string ToHex(const TDynArr& bytes);
