/*
 * Parses minisign text into fixed-size structs and checks a file on disk against them. Both
 * parsers reduce their input to lines and accept a decoded line only at its exact byte length and
 * with known algorithm letters, which keeps the later copies into the arrays within bounds. The
 * verifier compares key ids, checks the signature over the file's hash or its content, and then
 * checks the global signature. Parsing proves nothing about origin: a parsed comment counts only
 * once verify_minisign_file has returned success.
 */
#include "commands/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

namespace tessary::commands {
namespace {

// Only the second prefix ends in a space, because it is cut off its line and what remains must be
// exactly the text that the global signature covers.
constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

bool sodium_ready() {
  // sodium_init gives 0 on a first start, 1 when the library is already running and a negative
  // value on failure. The static keeps the first answer, so a failed start is not retried.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  std::vector<std::uint8_t> out(text.size());
  std::size_t length = 0;
  const char* end = nullptr;
  // When an end pointer is passed, libsodium reports success even if it stopped at a foreign
  // character. Comparing `end` with the end of the input is what rejects valid base64 followed by
  // other text.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \r\n\t", &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// The views point into `text`, which must outlive them. A final newline adds no empty line:
// "a\r\nb\n" gives "a" and "b", while "a\n\nb" keeps its empty middle line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The text itself when it reads as a minisign file, else its base64 decoding when that does.
std::optional<std::string> minisign_file_text(std::string_view text) {
  if (text.starts_with(kUntrustedPrefix)) return std::string(text);
  if (auto decoded = decode_base64(text)) {
    std::string inner(decoded->begin(), decoded->end());
    if (std::string_view(inner).starts_with(kUntrustedPrefix)) return inner;
  }
  return std::nullopt;
}

}  // namespace

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
  const auto file = minisign_file_text(text);
  // Input that is not a whole key file is taken as the key line itself. Otherwise `key_line`
  // points into `file`, which therefore has to live until the decoding below is done.
  std::string_view key_line = text;
  std::vector<std::string_view> lines;
  if (file) {
    lines = split_lines(*file);
    if (lines.size() < 2) return fail("Invalid update public key: missing key line");
    key_line = lines[1];
  }
  auto raw = decode_base64(key_line);
  // The 42 bytes are 2 algorithm letters, 8 bytes of key id and 32 bytes of key, hence the offsets
  // 2 and 10 below.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') {
    return fail("Invalid update public key: not a minisign Ed25519 key");
  }
  MinisignPublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
  const auto file = minisign_file_text(text);
  if (!file) return fail("Invalid update signature: not a minisign signature");
  const auto lines = split_lines(*file);
  if (lines.size() < 4 || !lines[2].starts_with(kTrustedPrefix)) {
    return fail("Invalid update signature: expected a signature, a trusted comment and a global signature");
  }
  auto raw = decode_base64(lines[1]);
  // Here the layout is 2 + 8 + 64 = 74 bytes. A lower-case 'd' marks a signature over the file
  // itself, an upper-case 'D' one over its hash.
  if (!raw || raw->size() != 74 || (*raw)[0] != 'E' || ((*raw)[1] != 'd' && (*raw)[1] != 'D')) {
    return fail("Invalid update signature: unknown signature algorithm");
  }
  auto global = decode_base64(lines[3]);
  if (!global || global->size() != 64) return fail("Invalid update signature: bad global signature");
  MinisignSignature signature;
  signature.prehashed = (*raw)[1] == 'D';
  std::copy_n(raw->begin() + 2, 8, signature.key_id.begin());
  std::copy_n(raw->begin() + 10, 64, signature.signature.begin());
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  std::copy_n(global->begin(), 64, signature.global_signature.begin());
  return signature;
}

Status verify_minisign_file(const std::filesystem::path& path, const MinisignSignature& signature,
                            const MinisignPublicKey& key) {
  if (!sodium_ready()) return fail("Signature check unavailable: libsodium failed to start");
  // Comparing ids first gives a wrong key its own message instead of a general mismatch.
  if (signature.key_id != key.key_id) return fail("Update signature was made with a different key");

  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("Failed to read the update package: " + path.string());
  bool valid = false;
  if (signature.prehashed) {
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<char> buffer(1 << 16);
    // The last, short read sets the fail state but still delivers bytes, so gcount decides whether
    // they are hashed. A file of 70,000 bytes is taken as 65,536 and then 4,464; the next read
    // yields 0 and ends the loop.
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
      crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                                static_cast<unsigned long long>(in.gcount()));
    }
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash_final(&state, digest.data(), digest.size());
    valid = crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key.key.data()) == 0;
  } else {
    // The legacy form signs the whole file, so it is read whole, in one call.
    std::error_code size_error;
    const auto size = std::filesystem::file_size(path, size_error);
    if (size_error) return fail("Failed to read the update package: " + path.string());
    std::vector<unsigned char> content(size);
    if (!in.read(reinterpret_cast<char*>(content.data()), static_cast<std::streamsize>(size))) {
      return fail("Failed to read the update package: " + path.string());
    }
    valid = crypto_sign_verify_detached(signature.signature.data(), content.data(), content.size(), key.key.data()) == 0;
  }
  if (!valid) return fail("Update signature does not match the package");

  // The signed message is the 64 signature bytes followed directly by the comment, so a 20-byte
  // comment makes 84 bytes. This ties the comment to this one signature, and it cannot be moved to
  // another.
  std::vector<unsigned char> signed_comment(signature.signature.begin(), signature.signature.end());
  signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), signed_comment.data(), signed_comment.size(),
                                  key.key.data()) != 0) {
    return fail("Update signature's trusted comment has been altered");
  }
  return {};
}

}  // namespace tessary::commands
