/*
 * Pins the hashing, base64 and random helpers to fixed vectors where the output is determined, and
 * to shape and uniqueness where it is random. Base64 is checked in both directions, with the
 * decoder's optional second argument adding a stricter rule about leftover bits.
 */
#include "util/crypto.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace vellumio::crypto {
namespace {

TEST(Crypto, KnownDigests) {
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // RFC 4231, test case 2.
  EXPECT_EQ(hmac_sha256_hex("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(Crypto, Base64RoundTripAndStrictDecoding) {
  struct Case {
    // The last case needs an explicit length, because its first byte is zero and a plain C string
    // would end there.
    std::string bytes;
    const char* text;
  } cases[] = {
      {"", ""},        {"f", "Zg=="},          {"fo", "Zm8="},
      {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {std::string("\0\xFF\xFE", 3), "AP/+"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.bytes), c.text);
    EXPECT_EQ(base64_decode(c.text), c.bytes) << c.text;
  }
  for (const char* bad :
       {"Zg", "Zg=", "Zg=a", "Z===", "====", "Zg==Zg==", "Zm9v!", "Zm 9v", "Zm9v\n", "Zm-_"}) {
    EXPECT_EQ(base64_decode(bad), std::nullopt) << bad;
  }
}

// "Zh==" carries 12 bits, 011001 100001: the first eight give "f" and 0001 is left over. The
// default decoder ignores that remainder; canonical mode accepts only "Zg==", whose remainder is
// 0000.
TEST(Crypto, CanonicalBase64RefusesNonZeroTrailingBits) {
  for (const char* text : {"Zh==", "Zm9=", "QR=="}) {
    EXPECT_NE(base64_decode(text), std::nullopt) << text;
    EXPECT_EQ(base64_decode(text, true), std::nullopt) << text;
  }
  EXPECT_EQ(base64_decode("Zg==", true), "f");
  EXPECT_EQ(base64_decode("Zm8=", true), "fo");
  EXPECT_EQ(base64_decode("Zm9vYmFy", true), "foobar");
  EXPECT_EQ(base64_decode("Zg", true), std::nullopt);
}

TEST(Crypto, UuidV4Form) {
  static const std::regex kForm(
      "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  // A set drops duplicates, so a repeated id would leave fewer than 64 entries.
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    std::string id = uuid_v4();
    EXPECT_TRUE(std::regex_match(id, kForm)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 64u);
  EXPECT_EQ(random_bytes(32).size(), 32u);
}

}  // namespace
}  // namespace vellumio::crypto
