/*
 * Parses a JSON document into permission sets and answers each question about a window in two
 * wildcard steps: the label selects a set, then the asked name is tried against one of that set's
 * lists. Both steps use the same matcher, so labels and names share one pattern syntax. Parsing
 * gives up at the first malformed entry and returns an error, not a partial table.
 */
#include "host/permissions.hpp"

#include "host/host_services.hpp"

namespace tessary::host {

bool matches_pattern(std::string_view pattern, std::string_view text) {
  // Iterative wildcard match with one backtrack point.
  size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    // Tested before the literal comparison; otherwise a '*' in the text would use up the pattern's
    // star as an ordinary character.
    if (p < pattern.size() && pattern[p] == '*') {
      // Only the latest star is remembered, since it can absorb whatever an earlier one could by
      // growing.
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // The star takes one more character and matching restarts just after it. With "a*c" on
      // "abcc" the first c ends the pattern too early, so the star grows from "b" to "bc" and the
      // last c matches.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Pattern left over here needs characters the text no longer has: "ab*c" fails on "ab".
  return p == pattern.size();
}

namespace {

bool any_matches(const std::vector<std::string>& patterns, std::string_view text) {
  for (const auto& pattern : patterns) {
    if (matches_pattern(pattern, text)) return true;
  }
  return false;
}

Result<std::vector<std::string>> read_list(const nlohmann::json& set, const char* key) {
  std::vector<std::string> out;
  auto found = set.find(key);
  // A missing key gives an empty list, which matches no name, so leaving a key out denies that
  // kind of use.
  if (found == set.end()) return out;
  if (!found->is_array()) return fail(std::string("Failed to read permissions: \"") + key + "\" is not a list");
  for (const auto& item : *found) {
    if (!item.is_string()) return fail(std::string("Failed to read permissions: \"") + key + "\" holds a non-text entry");
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace

Result<PermissionTable> PermissionTable::from_json(const nlohmann::json& document) {
  if (!document.is_object() || !document.contains("windows") || !document["windows"].is_array()) {
    return fail("Failed to read permissions: no \"windows\" list");
  }
  std::vector<PermissionSet> sets;
  for (const auto& entry : document["windows"]) {
    if (!entry.is_object() || !entry.contains("label") || !entry["label"].is_string()) {
      return fail("Failed to read permissions: a set without a \"label\"");
    }
    PermissionSet set;
    set.label_pattern = entry["label"].get<std::string>();
    auto commands = read_list(entry, "commands");
    if (!commands) return fail(commands.error());
    auto services = read_list(entry, "host");
    if (!services) return fail(services.error());
    auto events = read_list(entry, "emit");
    if (!events) return fail(events.error());
    auto received = read_list(entry, "receive");
    if (!received) return fail(received.error());
    set.commands = std::move(*commands);
    set.host_services = std::move(*services);
    set.emit_events = std::move(*events);
    set.receive_events = std::move(*received);
    sets.push_back(std::move(set));
  }
  return PermissionTable(std::move(sets));
}

const PermissionSet* PermissionTable::find(std::string_view window_label) const {
  // Document order decides between overlapping patterns: a set labelled "*" hides every set after
  // it, however specific. The returned pointer refers into sets_ and lives no longer than the
  // table.
  for (const auto& set : sets_) {
    if (matches_pattern(set.label_pattern, window_label)) return &set;
  }
  return nullptr;
}

bool PermissionTable::allows_call(std::string_view window_label, std::string_view name) const {
  const PermissionSet* set = find(window_label);
  if (set == nullptr) return false;
  // A command pattern never grants a host service: "*" in commands means every command only.
  if (is_host_service_name(name)) return any_matches(set->host_services, name);
  return any_matches(set->commands, name);
}

bool PermissionTable::allows_emit(std::string_view window_label, std::string_view event) const {
  const PermissionSet* set = find(window_label);
  return set != nullptr && any_matches(set->emit_events, event);
}

bool PermissionTable::allows_receive(std::string_view window_label, std::string_view event) const {
  const PermissionSet* set = find(window_label);
  return set != nullptr && any_matches(set->receive_events, event);
}

}  // namespace tessary::host
