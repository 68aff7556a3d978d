// The secret-store work is blocking, so each command runs it on the runtime's blocking pool.
#include "commands/launch_secrets.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "commands/blocking.hpp"
#include "host/secret_store.hpp"

namespace tessary::commands::launch_secrets {
namespace {

using nlohmann::ordered_json;

// Service and account together name an item, so changing either text would leave items saved
// earlier unfound.
constexpr const char* kService = "Tessary";
constexpr std::size_t kMaxIdLength = 128;

}  // namespace

Result<std::string> account_for(const std::string& config_id) {
  // The ranges are spelled out in ASCII, so the result does not depend on the locale.
  const auto allowed = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  };
  // Exactly 128 characters still pass. The id is checked before any work is queued, as store(),
  // read() and remove() all get their account here first.
  if (config_id.empty() || config_id.size() > kMaxIdLength || !std::ranges::all_of(config_id, allowed)) {
    return fail("Invalid launch configuration id");
  }
  return "agent-launch-config:" + config_id;
}

Status store(app::Runtime& runtime, const std::string& config_id, const models::VariableValues& values) {
  auto account = account_for(config_id);
  if (!account) return fail(account.error());
  ordered_json object = ordered_json::object();
  // A name that occurs twice keeps its last value. The whole object replaces the stored text, so
  // names left out of `values` are gone afterwards.
  for (const auto& [name, value] : values.entries) object[name] = value;
  // The job owns the account and the finished JSON text and holds no reference to the caller's
  // arguments while it runs on the other thread.
  return run_blocking(runtime, [account = std::move(*account), text = object.dump()]() -> Status {
    auto item = host::SecretItem::open(kService, account);
    if (!item) return fail("Secret Service error: " + item.error());
    if (auto stored = item->store_password(text); !stored) {
      return fail("Failed to save variables to the Secret Service: " + stored.error());
    }
    return {};
  });
}

Result<ordered_json> read(app::Runtime& runtime, const std::string& config_id) {
  auto account = account_for(config_id);
  if (!account) return fail(account.error());
  return run_blocking(runtime, [account = std::move(*account)]() -> Result<ordered_json> {
    auto item = host::SecretItem::open(kService, account);
    if (!item) return fail("Secret Service error: " + item.error());
    auto password = item->read_password();
    if (!password) {
      // A missing item is the normal state of a configuration without saved values, so it is kept
      // apart from a real failure of the store.
      if (password.error().not_found) return ordered_json::object();
      return fail("Secret Service error: " + password.error().description);
    }
    // Only an object of texts is handed on; anything else in the item reads as no values.
    auto parsed = ordered_json::parse(*password, nullptr, false);
    ordered_json values = ordered_json::object();
    // Parsing runs with exceptions off: malformed text gives a discarded value, which is not an
    // object and ends here as well.
    if (!parsed.is_object()) return values;
    for (const auto& [name, value] : parsed.items()) {
      // Members are dropped one by one: {"A":"1","B":2} reads as {"A":"1"}.
      if (value.is_string()) values[name] = value;
    }
    return values;
  });
}

Status remove(app::Runtime& runtime, const std::string& config_id) {
  auto account = account_for(config_id);
  if (!account) return fail(account.error());
  return run_blocking(runtime, [account = std::move(*account)]() -> Status {
    auto item = host::SecretItem::open(kService, account);
    if (!item) return fail("Secret Service error: " + item.error());
    auto removed = item->remove();
    // Only errors other than a missing item are reported, so a delete can be repeated.
    if (!removed && !removed.error().not_found) {
      return fail("Failed to delete variables from the Secret Service: " + removed.error().description);
    }
    return {};
  });
}

// The handlers keep a reference to the router's runtime, which therefore has to outlive them. They
// own their arguments, taken by value.
void bind_launch_secret_commands(app::Router& router) {
  app::Runtime& runtime = router.runtime();
  router.bind("store_launch_config_secrets", [&runtime](std::string config_id, models::VariableValues values) {
    return store(runtime, config_id, values);
  });
  router.bind("read_launch_config_secrets", [&runtime](std::string config_id) { return read(runtime, config_id); });
  router.bind("delete_launch_config_secrets", [&runtime](std::string config_id) { return remove(runtime, config_id); });
}

}  // namespace tessary::commands::launch_secrets
