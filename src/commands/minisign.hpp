// Checks minisign signatures with libsodium: the key id, the Ed25519 signature over the file (or,
// for the prehashed form "ED", over the file's BLAKE2b-512 hash), and the global signature over
// the signature and its trusted comment. Nothing here trusts a file before all three hold.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace tessary::commands {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": the signature is over the BLAKE2b-512 hash of the file
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// A public key: the key file's text, the key line alone, or either written as base64 (the form
// the configuration carries).
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);
// A signature file's text, or that text written as base64 (the form update manifests carry).
Result<MinisignSignature> parse_minisign_signature(std::string_view text);
// Verifies the file at `path`; the error says which check failed.
Status verify_minisign_file(const std::filesystem::path& path, const MinisignSignature& signature,
                            const MinisignPublicKey& key);

}  // namespace tessary::commands
