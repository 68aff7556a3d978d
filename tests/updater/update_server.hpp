// A loopback HTTP server for update tests (Python's http.server over a folder) and the signing
// side of updates made at test time with Debian's minisign.
#pragma once

#include <filesystem>
#include <string>

namespace tessary::testing {

class LoopbackServer {
 public:
  explicit LoopbackServer(std::filesystem::path root);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int pid_ = -1;
  int port_ = 0;
};

struct SigningKey {
  std::filesystem::path public_file;
  std::filesystem::path secret_file;
  // The public key file written as base64, the form the configuration carries.
  std::string config_form() const;
};

// A fresh key pair without a password in `dir`.
SigningKey make_signing_key(const std::filesystem::path& dir, const std::string& name);
// Signs `file` (prehashed, or the legacy form) and answers the signature file's text.
std::string sign_file(const SigningKey& key, const std::filesystem::path& file, bool legacy,
                      const std::string& trusted_comment = "timestamp:1 file:package tessary 1.17.0");
std::string base64(const std::string& bytes);

}  // namespace tessary::testing
