/*
 * Runs a Python HTTP server as a child process for the life of a LoopbackServer object, and
 * creates keys and signatures by running minisign. The constructor blocks until the child has
 * printed its port, so origin() is usable as soon as construction succeeds, and the destructor
 * stops and reaps the child. The key and signature helpers pass everything through files on disk
 * and report a failed command as a test failure without stopping the caller.
 */
#include "updater/update_server.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "support/files.hpp"
#include "support/run_command.hpp"

extern char** environ;

namespace tessary::testing {

LoopbackServer::LoopbackServer(std::filesystem::path root) {
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  // Port "0" lets the system pick a free port, so parallel runs don't collide. "-u" is needed
  // because Python would otherwise buffer the line announcing the port when its output is a pipe.
  std::vector<std::string> args{"python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory",
                                root.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("cannot start python3");
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  // "Serving HTTP on 127.0.0.1 port 41234 (http://127.0.0.1:41234/) ..."
  FILE* stream = ::fdopen(out[0], "r");
  char line[512] = {};
  // This waits for the child's first line. The parent's copy of the write end is already closed,
  // so a child that exits early gives end of file here instead of a hang.
  if (std::fgets(line, sizeof line, stream) != nullptr) {
    const std::string text(line);
    const auto at = text.find(" port ");
    // " port " is six characters long, and stoi stops at the first non-digit, so "41234 (http"
    // yields 41234.
    if (at != std::string::npos) port_ = std::stoi(text.substr(at + 6));
  }
  std::fclose(stream);
  if (port_ == 0) throw std::runtime_error("the loopback server did not start");
}

LoopbackServer::~LoopbackServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::string base64(const std::string& bytes) {
  // The length macro counts the terminating NUL: 3 input bytes give 5 here and 4 after the resize.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string SigningKey::config_form() const { return base64(read_file(public_file)); }

SigningKey make_signing_key(const std::filesystem::path& dir, const std::string& name) {
  SigningKey key{dir / (name + ".pub"), dir / (name + ".key")};
  auto made = run_command({"minisign", "-G", "-W", "-p", key.public_file.string(), "-s", key.secret_file.string()});
  EXPECT_EQ(made.exit_code, 0) << made.err;
  return key;
}

std::string sign_file(const SigningKey& key, const std::filesystem::path& file, bool legacy,
                      const std::string& trusted_comment) {
  const auto signature = file.string() + ".minisig";
  std::vector<std::string> argv{"minisign", "-S", "-s", key.secret_file.string(), "-t", trusted_comment,
                                "-x", signature, "-m", file.string()};
  // Index 2 is just behind "-S", so the flag lands among the options and splits no option from its
  // value.
  if (legacy) argv.insert(argv.begin() + 2, "-l");
  auto signed_ = run_command(argv);
  EXPECT_EQ(signed_.exit_code, 0) << signed_.err;
  return read_file(signature);
}

}  // namespace tessary::testing
