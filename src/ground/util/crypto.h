// Digests, MACs, random values and encodings over OpenSSL's libcrypto.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumio::crypto {

std::array<uint8_t, 32> sha256(std::string_view data);
std::string sha256_hex(std::string_view data);
// SHA-256 of data that arrives in pieces (a large file read block by block).
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;
  void update(std::string_view data);
  // The digest of everything given; the stream is not used afterwards.
  std::array<uint8_t, 32> finish();

 private:
  void* ctx_;  // EVP_MD_CTX
};

std::array<uint8_t, 32> hmac_sha256(std::string_view key, std::string_view data);
std::string hmac_sha256_hex(std::string_view key, std::string_view data);

// Lower-case hexadecimal of bytes.
std::string to_hex(const uint8_t* data, size_t size);
template <size_t N>
std::string to_hex(const std::array<uint8_t, N>& a) {
  return to_hex(a.data(), N);
}

// Bytes from the operating system's secure generator.
std::vector<uint8_t> random_bytes(size_t n);
// A random version-4 UUID in its 36-character hyphenated lower-case form.
std::string uuid_v4();

// Standard base64 with padding; decoding refuses characters outside the alphabet and
// wrong padding. `canonical` also refuses non-zero bits after the last byte ("QR==" for
// "A"), so only the one text base64_encode would write is accepted.
std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text, bool canonical = false);

}  // namespace vellumio::crypto
