// The four byok_* commands. Secret-store work and the HTTP exchange are blocking calls, so they run
// on the runtime's blocking pool while the command's task waits for them.
#include "commands/byok.hpp"

#include <charconv>
#include <cmath>
#include <exception>
#include <nlohmann/json.hpp>

#include "commands/blocking.hpp"
#include "commands/search_text.hpp"
#include "common/utf8.hpp"
#include "host/http_client.hpp"
#include "host/secret_store.hpp"

namespace tessary::commands::byok {
namespace {

using Json = nlohmann::json;

// With a provider's account name this label addresses one secret. Saving, reading and deleting
// must use the same pair, and changing either leaves earlier keys out of reach.
constexpr const char* kService = "Tessary";
constexpr std::uint32_t kDefaultMaxTokens = 1024;
constexpr std::chrono::seconds kRequestTimeout{60};
constexpr std::size_t kErrorBodyCharacters = 300;

struct Provider {
  const char* name;
  const char* account;
  const char* display;  // as the error texts name it
  const char* default_model;
};

constexpr Provider kProviders[] = {
    {"anthropic", "anthropic-api-key", "Anthropic", "claude-haiku-4-5-20251001"},
    {"openai", "openai-api-key", "OpenAI", "gpt-4o-mini"},
};

// Names match exactly, case included. The pointer goes into the static kProviders table, so it
// outlives the call and may be used by a task on another thread.
Result<const Provider*> find_provider(const std::string& name) {
  for (const Provider& provider : kProviders) {
    if (name == provider.name) return &provider;
  }
  return fail("Unknown provider: " + name);
}

// A store that cannot be opened or read gives false just like an absent key, so key_status does
// not report such failures.
bool key_exists(const std::string& account) {
  auto item = host::SecretItem::open(kService, account);
  if (!item) return false;
  return item->read_password().has_value();
}

// NO_API_KEY is kept for a store that answered without such an item; a failing store gets its own
// text, so a caller can tell the two apart.
Result<std::string> get_key_blocking(const Provider& provider) {
  auto item = host::SecretItem::open(kService, provider.account);
  if (!item) return fail("Secret Service error: " + item.error());
  auto password = item->read_password();
  if (password) return std::move(*password);
  if (password.error().not_found) return fail("NO_API_KEY");
  return fail("Secret Service error: " + password.error().description);
}

Json message_json(const std::string& role, const std::string& content) {
  return Json{{"content", content}, {"role", role}};
}

// Writes `object` (keys in alphabetical order, as nlohmann::json keeps them) and appends the
// temperature last, which is also its alphabetical place, in its shortest exact form.
std::string with_temperature(const Json& object, std::optional<float> temperature) {
  std::string text = object.dump();
  if (temperature) {
    // Takes off the closing brace and puts it back after the new member. The added text starts
    // with a comma, so the object must have a member already; both body builders set max_tokens
    // first. With 0.3f, {"model":"m"} becomes {"model":"m","temperature":0.3}, where a double
    // would be written as 0.30000001192092896.
    text.pop_back();
    text += ",\"temperature\":";
    // JSON has no NaN or infinity, and std::to_chars would write them as words that break the
    // body.
    text += std::isfinite(*temperature) ? shortest_float_text(*temperature) : "null";
    text += '}';
  }
  return text;
}

// Joins the text blocks in order with nothing between them and skips other types. A reply without
// usable content gives an empty string, not an error.
std::string anthropic_reply_text(const Json& reply) {
  std::string text;
  const auto content = reply.find("content");
  if (content == reply.end() || !content->is_array()) return text;
  for (const Json& block : *content) {
    if (!block.is_object()) continue;
    const auto type = block.find("type");
    const auto part = block.find("text");
    if (type != block.end() && type->is_string() && *type == "text" && part != block.end() && part->is_string()) {
      text += part->get<std::string>();
    }
  }
  return text;
}

// Reads the first choice only, checking each level's type before going deeper; a null content ends
// as an empty string.
std::string openai_reply_text(const Json& reply) {
  const auto choices = reply.find("choices");
  if (choices == reply.end() || !choices->is_array() || choices->empty()) return "";
  const Json& first = (*choices)[0];
  if (!first.is_object()) return "";
  const auto message = first.find("message");
  if (message == first.end() || !message->is_object()) return "";
  const auto content = message->find("content");
  if (content == message->end() || !content->is_string()) return "";
  return content->get<std::string>();
}

}  // namespace

std::string shortest_float_text(float value) {
  char buffer[64];
  // Without a format argument the shorter of fixed and exponent notation is chosen; JSON accepts
  // both. The buffer holds any float in that form.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string map_error(std::uint16_t status, std::string_view body) {
  if (status == 401 || status == 403) return "INVALID_API_KEY";
  if (status == 429) return "RATE_LIMITED";
  const std::string text = decode_utf8_lossy(body);
  // Characters, not bytes: a cut falls only before a lead byte of the (now valid) UTF-8 text.
  std::size_t cut = 0;
  for (std::size_t characters = 0; cut < text.size() && characters < kErrorBodyCharacters; ++characters) {
    // For the two bytes C3 A9 (é) this step passes C3 and the inner loop A9, so the pair counts
    // once; 300 such characters put the cut at byte 600.
    ++cut;
    while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;
  }
  return "API error (" + std::to_string(status) + "): " + text.substr(0, cut);
}

std::string anthropic_body(const ChatRequest& request, const std::string& model, std::uint32_t max_tokens) {
  Json body = Json::object();
  body["max_tokens"] = max_tokens;
  Json messages = Json::array();
  for (const auto& message : request.messages) messages.push_back(message_json(message.role, message.content));
  body["messages"] = std::move(messages);
  body["model"] = model;
  // Anthropic takes the system prompt as a top-level field, while openai_body sends it as the
  // first message.
  if (request.system) body["system"] = *request.system;
  return with_temperature(body, request.temperature);
}

std::string openai_body(const ChatRequest& request, const std::string& model, std::uint32_t max_tokens) {
  Json body = Json::object();
  body["max_tokens"] = max_tokens;
  Json messages = Json::array();
  if (request.system) messages.push_back(message_json("system", *request.system));
  for (const auto& message : request.messages) messages.push_back(message_json(message.role, message.content));
  body["messages"] = std::move(messages);
  body["model"] = model;
  return with_temperature(body, request.temperature);
}

Status set_key(app::Runtime& runtime, const std::string& provider_name, const std::string& key) {
  auto provider = find_provider(provider_name);
  if (!provider) return fail(provider.error());
  // Trimmed before the empty test, so a key of blanks alone is refused and a trailing newline is
  // not stored.
  const std::string trimmed(trim_white_space(key));
  if (trimmed.empty()) return fail("API key cannot be empty");
  return run_blocking(runtime, [account = std::string((*provider)->account), trimmed]() -> Status {
    auto item = host::SecretItem::open(kService, account);
    if (!item) return fail("Secret Service error: " + item.error());
    // The store takes C text; a key with a NUL in it would be stored cut short.
    if (trimmed.find('\0') != std::string::npos) {
      return fail("Failed to save key to the Secret Service: the key contains a NUL character");
    }
    auto stored = item->store_password(trimmed);
    if (!stored) return fail("Failed to save key to the Secret Service: " + stored.error());
    return {};
  });
}

Status delete_key(app::Runtime& runtime, const std::string& provider_name) {
  auto provider = find_provider(provider_name);
  if (!provider) return fail(provider.error());
  return run_blocking(runtime, [account = std::string((*provider)->account)]() -> Status {
    auto item = host::SecretItem::open(kService, account);
    if (!item) return fail("Secret Service error: " + item.error());
    auto removed = item->remove();
    // An absent key counts as deleted, so repeating the command succeeds.
    if (!removed && !removed.error().not_found) {
      return fail("Failed to delete key from the Secret Service: " + removed.error().description);
    }
    return {};
  });
}

Result<ByokStatus> key_status(app::Runtime& runtime) {
  return run_blocking(runtime, []() -> Result<ByokStatus> {
    ByokStatus status;
    // These names repeat the accounts in kProviders and must change with them, or the status would
    // look at other items than set_key writes.
    status.anthropic = key_exists("anthropic-api-key");
    status.openai = key_exists("openai-api-key");
    return status;
  });
}

Result<std::string> chat(app::Runtime& runtime, const ChatRequest& request) {
  auto found = find_provider(request.provider);
  if (!found) return fail(found.error());
  const Provider& provider = **found;
  // The task may hold a reference to a local, here and for http below, because run_blocking waits
  // for it to finish.
  auto key = run_blocking(runtime, [&provider] { return get_key_blocking(provider); });
  if (!key) return fail(key.error());

  // A missing or blank model falls back to the provider's default; any other is sent as given,
  // surrounding blanks included.
  const bool has_model = request.model && !trim_white_space(*request.model).empty();
  const std::string model = has_model ? *request.model : provider.default_model;
  const std::uint32_t max_tokens = request.max_tokens.value_or(kDefaultMaxTokens);
  const bool anthropic = std::string_view(provider.name) == "anthropic";

  host::HttpRequest http;
  http.method = "POST";
  http.total_timeout = kRequestTimeout;
  if (anthropic) {
    http.url = host::base_url_from_environment(kAnthropicBaseVariable, "https://api.anthropic.com") + "/v1/messages";
    http.headers = {{"x-api-key", *key}, {"anthropic-version", "2023-06-01"}, {"content-type", "application/json"}};
    http.body = anthropic_body(request, model, max_tokens);
  } else {
    http.url = host::base_url_from_environment(kOpenAiBaseVariable, "https://api.openai.com") + "/v1/chat/completions";
    http.headers = {{"Authorization", "Bearer " + *key}, {"content-type", "application/json"}};
    http.body = openai_body(request, model, max_tokens);
  }

  auto response = run_blocking(runtime, [&http] { return host::send_http_request(http); });
  if (!response) {
    // run_blocking marks its own failures with this prefix and they pass unchanged; other errors
    // get the provider's name. The match is on text, so both places must keep the same prefix.
    if (response.error().starts_with("Task error: ")) return fail(response.error());
    return fail(std::string("Request to ") + provider.display + " failed: " + response.error());
  }
  // The status is judged before the body error: a 401 whose body was lost still gives
  // INVALID_API_KEY, and a 500 gives "API error (500): " with nothing after it.
  if (response->status < 200 || response->status > 299) {
    return fail(map_error(static_cast<std::uint16_t>(response->status), response->body_error ? "" : response->body));
  }
  const std::string parse_failure = std::string("Failed to parse ") + provider.display + " response: ";
  if (response->body_error) return fail(parse_failure + *response->body_error);
  Json reply;
  try {
    reply = Json::parse(response->body);
  } catch (const Json::exception& error) {
    return fail(parse_failure + error.what());
  }
  if (!reply.is_object()) return std::string();
  return anthropic ? anthropic_reply_text(reply) : openai_reply_text(reply);
}

void bind_byok_commands(app::Router& router) {
  app::Runtime& runtime = router.runtime();
  router.bind("byok_set_key", [&runtime](std::string provider, std::string key) {
    return set_key(runtime, provider, key);
  });
  router.bind("byok_key_status", [&runtime] { return key_status(runtime); });
  router.bind("byok_delete_key", [&runtime](std::string provider) { return delete_key(runtime, provider); });
  router.bind("byok_chat", [&runtime](std::string provider, std::optional<std::string> model,
                                      std::optional<std::string> system, std::vector<models::ChatMessage> messages,
                                      std::optional<std::uint32_t> max_tokens, std::optional<float> temperature) {
    // The order follows ChatRequest's members, not the lambda's parameters. model and system share
    // a type, so exchanging them would still compile.
    return chat(runtime, ChatRequest{std::move(provider), std::move(messages), std::move(model), std::move(system),
                                     max_tokens, temperature});
  });
}

}  // namespace tessary::commands::byok
