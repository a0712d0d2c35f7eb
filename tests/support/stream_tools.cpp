/*
 * Reads and writes the packed format bit by bit, apart from the codec. Each match is a length code
 * then a distance code, most significant bit first, in one bit stream cut into 16-bit
 * little-endian words that sit between the flag bytes and literals. ListTokens keeps 16 unread
 * code bits in hand after each match, and BuildStream places each word where that reader would
 * fetch it. ExpandTokens replays tokens into plain bytes.
 */
#include "stream_tools.h"

#include <cstdio>

namespace {

// Distance classes as the format lists them: range of distances, code width,
// code value of the smallest distance.
struct DistanceRange {
    uint32_t first, last, width, firstValue;
};
// Each firstValue is twice the previous class's firstValue plus its count of distances, e.g. 24 =
// 2 × (8 + 4), so no code is a prefix of a wider one; distance 5 codes as the 7-bit value 8.
constexpr DistanceRange kDistanceRanges[] = {
    {1, 4, 6, 0},          {5, 8, 7, 8},          {9, 32, 8, 24},
    {33, 128, 9, 96},      {129, 256, 10, 384},   {257, 512, 11, 1024},
    {513, 1024, 12, 2560}, {1025, 2048, 13, 6144}, {2049, 4096, 14, 14336}};

using Bits = std::vector<uint8_t>;

void Append(Bits& bits, uint32_t value, uint32_t width) {
    for (uint32_t i = width; i-- > 0;) bits.push_back((value >> i) & 1);
}

void AppendMatchCode(Bits& bits, uint32_t length, uint32_t distance) {
    // Lengths from 129 are seven zeros and length - 129 in seven bits; the value 127 in that place
    // is the end code, not a length.
    if (length > 128) {
        Append(bits, 0, 7);
        Append(bits, length - 129, 7);
    } else {
        uint32_t width = 0;
        while ((length - 1) >> width) ++width;
        Append(bits, 0, width - 1);
        Append(bits, length - 1, width);
    }
    for (const DistanceRange& range : kDistanceRanges)
        if (distance >= range.first && distance <= range.last)
            return Append(bits, distance - range.first + range.firstValue, range.width);
    throw std::invalid_argument("distance out of range");
}

}  // namespace

std::string Describe(const Token& token) {
    if (token.IsLiteral()) return "literal " + std::to_string(token.byte);
    return "match " + std::to_string(token.length) + "@" + std::to_string(token.distance);
}

std::vector<Token> ListTokens(const TDynArr& packed) {
    size_t pos = 0;
    Bits bits;
    auto fetchUntil = [&](size_t count) {
        while (bits.size() < count) {
            if (pos + 2 > packed.size()) throw std::runtime_error("stream ends inside a code word");
            Append(bits, packed[pos] | packed[pos + 1] << 8, 16);
            pos += 2;
        }
    };
    size_t cursor = 0;
    auto read = [&](uint32_t width) {
        // Fetching on demand lets a code longer than the bits in hand, such as a long match, pull
        // in further words.
        fetchUntil(cursor + width);
        uint32_t value = 0;
        for (uint32_t i = 0; i < width; ++i) value = value << 1 | bits[cursor++];
        return value;
    };

    std::vector<Token> tokens;
    fetchUntil(16);
    for (;;) {
        if (pos >= packed.size()) throw std::runtime_error("stream ends before a flag byte");
        const uint8_t flags = packed[pos++];
        for (int bit = 7; bit >= 0; --bit) {
            if (flags >> bit & 1) {
                if (pos >= packed.size()) throw std::runtime_error("stream ends inside a literal");
                tokens.push_back(Token::Literal(packed[pos++]));
                continue;
            }
            uint32_t zeros = 0;
            while (zeros < 7 && read(1) == 0) ++zeros;
            uint32_t length;
            if (zeros == 7) {
                const uint32_t value = read(7);
                // Seven zeros and then 127 end the stream; unless the end code took the top bit of
                // a fresh flag byte, a trailing byte must still follow it.
                if (value == 127) {
                    if (bit < 7 && pos >= packed.size())
                        throw std::runtime_error("stream ends before its trailing byte");
                    return tokens;
                }
                length = value + 129;
            } else {
                // The bit that stopped the count is the leading bit of length - 1: three zeros,
                // then 000, give 8 + 1 = 9.
                length = (1u << zeros | read(zeros)) + 1;
            }
            uint32_t distance = 0;
            const size_t distanceStart = cursor;
            for (const DistanceRange& range : kDistanceRanges) {
                // Each class is read from the same start, narrowest first: 0001000 reads 4 at six
                // bits, outside 0 to 3, so it fits the seven-bit class.
                cursor = distanceStart;
                const uint32_t value = read(range.width);
                if (value >= range.firstValue && value <= range.firstValue + range.last - range.first) {
                    distance = value - range.firstValue + range.first;
                    break;
                }
            }
            if (distance == 0) throw std::runtime_error("no distance code matches");
            tokens.push_back(Token::Copy(length, distance));
            // Sixteen unread bits after each match is where the encoder places the next word.
            fetchUntil(cursor + 16);
        }
    }
}

TDynArr BuildStream(const std::vector<Token>& tokens) {
    Bits bits;
    std::vector<std::pair<size_t, size_t>> codeSpans;  // code bits before and after each match
    for (const Token& token : tokens) {
        if (token.IsLiteral()) continue;
        const size_t before = bits.size();
        AppendMatchCode(bits, token.length, token.distance);
        codeSpans.emplace_back(before, bits.size());
    }
    Append(bits, 0x01FF, 16);
    while (bits.size() % 16) bits.push_back(0);

    TDynArr out;
    size_t nextWord = 0;
    auto putWord = [&] {
        uint32_t word = 0;
        for (size_t i = 0; i < 16; ++i) word = word << 1 | bits.at(16 * nextWord + i);
        out.push_back(uint8_t(word));
        out.push_back(uint8_t(word >> 8));
        ++nextWord;
    };
    putWord();
    size_t match = 0;
    for (size_t start = 0; start < tokens.size(); start += 8) {
        const size_t end = std::min(tokens.size(), start + 8);
        uint8_t flags = 0;
        for (size_t i = start; i < end; ++i)
            if (tokens[i].IsLiteral()) flags |= uint8_t(0x80 >> (i - start));
        out.push_back(flags);
        for (size_t i = start; i < end; ++i) {
            if (tokens[i].IsLiteral()) {
                out.push_back(tokens[i].byte);
                continue;
            }
            const auto [before, after] = codeSpans[match++];
            while (16 * (nextWord - 1) < after && 16 * (nextWord - 1) >= before) putWord();
        }
    }
    // This is the end code's flag byte when the tokens fill whole groups, none included; otherwise
    // it is the trailing byte the reader checks for.
    out.push_back(0x00);
    return out;
}

TDynArr ExpandTokens(const std::vector<Token>& tokens) {
    TDynArr plain;
    for (const Token& token : tokens) {
        if (token.IsLiteral()) {
            plain.push_back(token.byte);
            continue;
        }
        if (token.distance > plain.size()) throw std::runtime_error("reference before the start");
        // Copying byte by byte makes overlapping copies work: distance 1, length 4 repeats the
        // last byte four times.
        for (uint32_t k = 0; k < token.length; ++k) plain.push_back(plain[plain.size() - token.distance]);
    }
    return plain;
}

TDynArr Bytes(const std::string& text) { return TDynArr(text.begin(), text.end()); }

TDynArr Hex(const std::string& hex) {
    TDynArr bytes;
    for (size_t i = 0; i < hex.size(); ++i) {
        if (hex[i] == ' ') continue;
        bytes.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
        ++i;
    }
    return bytes;
}

std::string ToHex(const TDynArr& bytes) {
    std::string text;
    char piece[4];
    for (const uint8_t b : bytes) {
        std::snprintf(piece, sizeof piece, text.empty() ? "%02X" : " %02X", b);
        text += piece;
    }
    return text;
}

