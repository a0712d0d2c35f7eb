#include <gtest/gtest.h>
#include "ZENKCOMPRESS.h"
TEST(X, Y) {
  auto pack = [](std::string s) { TDynArr in(s.begin(), s.end()), out; uint32_t c; HS_LZSS().Compress(in, out, in.size(), c); out.resize(c); for (auto b: out) printf("%02X ", b); printf("\n"); TDynArr back; uint32_t n; HS_LZSS().Decompress(out, back, n); EXPECT_EQ(std::string(back.begin(), back.begin()+n), s); };
  pack(""); pack("a"); pack("aaaa"); pack("abcabcabc"); pack("abcdefghijabcdefghijabcdefghij");
}
