// A private D-Bus session bus for one test process, optionally with a real gnome-keyring-daemon
// serving the Secret Service on it, its login keyring created and unlocked. The bus has no
// service activation, so without the keyring nothing answers for the Secret Service. The
// process's DBUS_SESSION_BUS_ADDRESS points at the bus while the session lives; create it before
// anything in the process touches the session bus (GLib keeps its first connection).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_command.hpp"

namespace tessary::testing {

class SecretServiceSession {
 public:
  explicit SecretServiceSession(bool with_keyring = true);
  ~SecretServiceSession();
  SecretServiceSession(const SecretServiceSession&) = delete;
  SecretServiceSession& operator=(const SecretServiceSession&) = delete;

  const std::string& bus_address() const { return bus_address_; }
  // `secret-tool` on this bus, as another client of the same store.
  CommandOutput secret_tool(const std::vector<std::string>& args, const std::string& input = "") const;

 private:
  std::filesystem::path root_;
  std::string bus_address_;
  pid_t bus_pid_ = -1;
  pid_t keyring_pid_ = -1;
  std::string old_address_;
  bool had_address_ = false;
};

}  // namespace tessary::testing
