// libsecret's synchronous calls run their own main context, so they are safe on any thread that
// may block (the runtime's blocking pool). Passwords are wiped when freed (secret_password_free).
#include "host/secret_store.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <optional>

namespace tessary::host {
namespace {

// Items are matched by their attributes alone, so an item written by another Secret Service
// client with the same service and account is the same item.
const SecretSchema* schema() {
  static const SecretSchema kSchema = {
      "app.tessary.Secret",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &kSchema;
}

std::string take_message(GError* error) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown failure";
  if (error != nullptr) g_error_free(error);
  return text;
}

// Why a store into the default collection failed when the cause is that collection itself. The
// Secret Service's own text then names the D-Bus path the "default" alias points at ("Object does
// not exist at path …/collection/login"), which tells a user neither the cause nor the remedy.
std::optional<std::string> default_collection_problem() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (service == nullptr) {
    g_clear_error(&error);
    return std::nullopt;
  }
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  g_object_unref(service);
  g_clear_error(&error);
  if (collection == nullptr) {
    return "there is no default keyring: create a keyring and make it the default, then try again";
  }
  const bool locked = secret_collection_get_locked(collection) != FALSE;
  g_object_unref(collection);
  if (locked) return "the default keyring is locked: unlock it, then try again";
  return std::nullopt;
}

}  // namespace

std::expected<SecretItem, std::string> SecretItem::open(std::string service, std::string account) {
  GError* error = nullptr;
  // Connecting and opening a session proves that a Secret Service answers on the session bus.
  SecretService* connection = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (connection == nullptr) return std::unexpected(take_message(error));
  g_object_unref(connection);
  return SecretItem(std::move(service), std::move(account));
}

std::expected<std::string, SecretError> SecretItem::read_password() const {
  GError* error = nullptr;
  gchar* password = secret_password_lookup_sync(schema(), nullptr, &error, "service", service_.c_str(), "account",
                                                account_.c_str(), nullptr);
  if (error != nullptr) return std::unexpected(SecretError{false, take_message(error)});
  if (password == nullptr) return std::unexpected(SecretError{true, "no such item"});
  std::unique_ptr<gchar, decltype(&secret_password_free)> owner(password, &secret_password_free);
  if (!g_utf8_validate(password, -1, nullptr)) {
    return std::unexpected(SecretError{false, "the stored password is not UTF-8 text"});
  }
  return std::string(password);
}

std::expected<void, std::string> SecretItem::store_password(const std::string& password) const {
  GError* error = nullptr;
  const std::string label = service_ + " (" + account_ + ")";
  const gboolean stored =
      secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), password.c_str(), nullptr,
                                 &error, "service", service_.c_str(), "account", account_.c_str(), nullptr);
  if (!stored) {
    std::string message = take_message(error);
    if (auto problem = default_collection_problem()) return std::unexpected(std::move(*problem));
    return std::unexpected(std::move(message));
  }
  return {};
}

std::expected<void, SecretError> SecretItem::remove() const {
  GError* error = nullptr;
  const gboolean removed = secret_password_clear_sync(schema(), nullptr, &error, "service", service_.c_str(),
                                                      "account", account_.c_str(), nullptr);
  if (error != nullptr) return std::unexpected(SecretError{false, take_message(error)});
  if (!removed) return std::unexpected(SecretError{true, "no such item"});
  return {};
}

}  // namespace tessary::host
