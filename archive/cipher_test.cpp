#include "archive/cipher.h"

#include <gtest/gtest.h>

#include "archive/pe_image.h"

namespace orv {
namespace {

// Published Blowfish vectors (key, plain text, cipher text; all big-endian
// as published). This format reads key bytes as little-endian words, so the
// published key is given with each 4-byte group reversed.
struct Vector {
  uint64_t key, plain, cipher;
};
constexpr Vector kVectors[] = {
    {0x0000000000000000ull, 0x0000000000000000ull, 0x4EF997456198DD78ull},
    {0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull, 0x51866FD5B85ECB8Aull},
    {0x3000000000000000ull, 0x1000000000000001ull, 0x7D856F9A613063F2ull},
    {0x1111111111111111ull, 0x1111111111111111ull, 0x2466DD878B963C9Dull},
    {0x0123456789ABCDEFull, 0x1111111111111111ull, 0x61F9C3802281B096ull},
    {0xFEDCBA9876543210ull, 0x0123456789ABCDEFull, 0x0ACEAB0FC6A0A28Dull},
};

void KeyBytesForLittleEndianWords(uint64_t published, uint8_t out[8]) {
  StoreU32(out, static_cast<uint32_t>(published >> 32));
  StoreU32(out + 4, static_cast<uint32_t>(published));
}

TEST(BlowfishTest, PublishedVectorsWithLittleEndianKeyWords) {
  for (const Vector& v : kVectors) {
    uint8_t key[8];
    KeyBytesForLittleEndianWords(v.key, key);
    Blowfish bf;
    ASSERT_TRUE(bf.SetKey(key, 8));
    uint32_t l = uint32_t(v.plain >> 32), r = uint32_t(v.plain);
    bf.EncipherHalves(l, r);
    EXPECT_EQ((uint64_t(l) << 32) | r, v.cipher) << std::hex << "key " << v.key;
    bf.DecipherHalves(l, r);
    EXPECT_EQ((uint64_t(l) << 32) | r, v.plain);
  }
}

TEST(BlowfishTest, BlockHalvesAreBigEndianInBytes) {
  uint8_t key[8];
  KeyBytesForLittleEndianWords(0xFEDCBA9876543210ull, key);
  Blowfish bf;
  ASSERT_TRUE(bf.SetKey(key, 8));
  uint8_t block[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  bf.EncipherBlocks(block, 8);
  const uint8_t expected[8] = {0x0A, 0xCE, 0xAB, 0x0F, 0xC6, 0xA0, 0xA2, 0x8D};
  EXPECT_EQ(0, memcmp(block, expected, 8));
}

TEST(BlowfishTest, KeyLengthRules) {
  const uint8_t key[60] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  Blowfish a, b;
  // A short key is padded with zero bytes to 8.
  ASSERT_TRUE(a.SetKey(key, 5));
  const uint8_t padded[8] = {1, 2, 3, 4, 5, 0, 0, 0};
  ASSERT_TRUE(b.SetKey(padded, 8));
  uint32_t l1 = 7, r1 = 9, l2 = 7, r2 = 9;
  a.EncipherHalves(l1, r1);
  b.EncipherHalves(l2, r2);
  EXPECT_EQ(l1, l2);
  EXPECT_EQ(r1, r2);
  // A longer one to a multiple of 4.
  const uint8_t ten[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 0};
  ASSERT_TRUE(a.SetKey(key, 10));
  ASSERT_TRUE(b.SetKey(ten, 12));
  l1 = l2 = 1; r1 = r2 = 2;
  a.EncipherHalves(l1, r1);
  b.EncipherHalves(l2, r2);
  EXPECT_EQ(l1, l2);
  EXPECT_EQ(r1, r2);
  // 448 bits at most.
  EXPECT_TRUE(a.SetKey(key, 56));
  EXPECT_FALSE(a.SetKey(key, 57));
  EXPECT_FALSE(a.keyed());
}

Blowfish TestCipher() {
  const uint8_t key[8] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
  Blowfish bf;
  bf.SetKey(key, 8);
  return bf;
}

TEST(CipherTest, EncipherThenDecipherRestoresEveryLength) {
  Blowfish bf = TestCipher();
  for (int n = 0; n <= 40; ++n) {
    String s;
    for (int i = 0; i < n; ++i) s.AppendChar(static_cast<char>(i * 37 + 1));
    String original = s;
    EncipherBuffer(bf, s);
    ASSERT_EQ(s.length() % 8, 0);
    ASSERT_GE(s.length() - n, 4);
    ASSERT_LE(s.length() - n, 11);
    ASSERT_TRUE(DecipherBuffer(bf, s)) << n;
    EXPECT_TRUE(s == original) << n;
  }
}

// Builds the enciphered form of plain bytes whose trailing length word says
// `claimed`, so the decipher rule can be probed at its edges.
String EncipheredWithClaim(const Blowfish& bf, int total, int32_t claimed) {
  String s;
  for (int i = 0; i < total - 4; ++i) s.AppendChar('a');
  s.AppendU32(static_cast<uint32_t>(claimed));
  bf.EncipherBlocks(reinterpret_cast<uint8_t*>(s.data()), static_cast<size_t>(s.length()));
  return s;
}

TEST(CipherTest, DecipherLengthRule) {
  Blowfish bf = TestCipher();
  struct Case {
    int total;
    int32_t claimed;
    bool ok;
    int result_length;
  } cases[] = {
      {24, 20, true, 20},   // no padding
      {24, 12, true, 12},   // the most padding allowed: length - 12
      {24, 11, false, 0},   // one byte more padding: emptied
      {24, 21, false, 0},   // claims more than length - 4: emptied
      {24, -1, false, 0},
      {8, 0, true, 0},
      {8, 4, true, 4},
  };
  for (const Case& c : cases) {
    String s = EncipheredWithClaim(bf, c.total, c.claimed);
    EXPECT_EQ(DecipherBuffer(bf, s), c.ok) << c.total << " " << c.claimed;
    EXPECT_EQ(s.length(), c.result_length) << c.total << " " << c.claimed;
  }
  // Not a multiple of 8, or shorter than 8: left as it was.
  for (int n : {0, 4, 7, 9, 23}) {
    String s;
    for (int i = 0; i < n; ++i) s.AppendChar('x');
    EXPECT_FALSE(DecipherBuffer(bf, s));
    EXPECT_EQ(s.length(), n);
    EXPECT_EQ(s.view(), std::string(n, 'x'));
  }
}

TEST(CipherTest, UnscrambleFiveBytes) {
  uint8_t data[5] = {0x11, 0x22, 0x33, 0x44, 0x55};
  Unscramble(data, 5, 0xA1B2C3D4);
  // The first four as one little-endian word, the fifth with the low byte.
  const uint8_t expected[5] = {0x11 ^ 0xD4, 0x22 ^ 0xC3, 0x33 ^ 0xB2, 0x44 ^ 0xA1, 0x55 ^ 0xD4};
  EXPECT_EQ(0, memcmp(data, expected, 5));
  uint8_t tail[7] = {0, 0, 0, 0, 0, 0, 0};
  Unscramble(tail, 7, 0xA1B2C3D4);
  const uint8_t expected_tail[7] = {0xD4, 0xC3, 0xB2, 0xA1, 0xD4, 0xC3, 0xB2};
  EXPECT_EQ(0, memcmp(tail, expected_tail, 7));
}

}  // namespace
}  // namespace orv
