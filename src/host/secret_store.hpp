// The desktop's secret store (the Secret Service over D-Bus, through libsecret): password items
// identified by the attributes "service" and "account". A missing item is told apart from every
// other failure. There is no fallback: without a Secret Service every operation fails.
#pragma once

#include <expected>
#include <string>

namespace tessary::host {

struct SecretError {
  bool not_found = false;    // no such item
  std::string description;   // the failure, as the secret store describes it
};

// A handle on one item (which may not exist yet).
class SecretItem {
 public:
  // Connects to the Secret Service; fails with its description when there is none.
  static std::expected<SecretItem, std::string> open(std::string service, std::string account);

  // The password as UTF-8 text; `not_found` when the item does not exist.
  std::expected<std::string, SecretError> read_password() const;
  // Creates the item in the default collection, or replaces its password. When the default
  // collection is missing or locked, the failure says so and what to do, not the D-Bus path.
  std::expected<void, std::string> store_password(const std::string& password) const;
  // Removes the item; `not_found` when there was none.
  std::expected<void, SecretError> remove() const;

  const std::string& service() const { return service_; }
  const std::string& account() const { return account_; }

 private:
  SecretItem(std::string service, std::string account) : service_(std::move(service)), account_(std::move(account)) {}
  std::string service_;
  std::string account_;
};

}  // namespace tessary::host
