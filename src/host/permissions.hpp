// Which commands, host services and events the pages of each window may use. A window gets the
// first permission set whose label pattern matches its label; a window that matches none may use
// nothing. Least privilege: a toast needs nearly nothing, only the main window reaches everything.
// Events reach a window only when its page listens to them and its set names them under "receive"
// (a set without that key receives nothing).
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace tessary::host {

// '*' matches any run of characters (possibly empty); everything else matches itself.
bool matches_pattern(std::string_view pattern, std::string_view text);

struct PermissionSet {
  std::string label_pattern;
  std::vector<std::string> commands;       // application commands
  std::vector<std::string> host_services;  // "host:..." services
  std::vector<std::string> emit_events;    // events its pages may emit
  std::vector<std::string> receive_events; // events that may reach its pages
};

class PermissionTable {
 public:
  PermissionTable() = default;
  explicit PermissionTable(std::vector<PermissionSet> sets) : sets_(std::move(sets)) {}

  // Reads config/permissions.json's form: {"windows": [{label, commands, host, emit, receive}, ...]}.
  static Result<PermissionTable> from_json(const nlohmann::json& document);

  // `name` is a command or a "host:" service.
  bool allows_call(std::string_view window_label, std::string_view name) const;
  bool allows_emit(std::string_view window_label, std::string_view event) const;
  bool allows_receive(std::string_view window_label, std::string_view event) const;

 private:
  const PermissionSet* find(std::string_view window_label) const;
  std::vector<PermissionSet> sets_;
};

}  // namespace tessary::host
