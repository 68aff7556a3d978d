// The user's own API keys for the Anthropic and OpenAI APIs, kept in the desktop's secret store,
// and one chat exchange with either provider using them. Stateless: no key, client or reply
// outlives a command. Keys are never logged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/router.hpp"
#include "common/result.hpp"
#include "db/models/chat_message.hpp"

namespace tessary::commands::byok {

struct ByokStatus {
  bool anthropic = false;
  bool openai = false;
};

struct ChatRequest {
  std::string provider;
  std::vector<models::ChatMessage> messages;
  std::optional<std::string> model;
  std::optional<std::string> system;
  std::optional<std::uint32_t> max_tokens;
  std::optional<float> temperature;
};

// Environment variables that point a provider at a test server on this computer; honoured only
// for loopback addresses.
inline constexpr const char* kAnthropicBaseVariable = "TESSARY_ANTHROPIC_BASE_URL";
inline constexpr const char* kOpenAiBaseVariable = "TESSARY_OPENAI_BASE_URL";

Status set_key(app::Runtime& runtime, const std::string& provider, const std::string& key);
Status delete_key(app::Runtime& runtime, const std::string& provider);
Result<ByokStatus> key_status(app::Runtime& runtime);
Result<std::string> chat(app::Runtime& runtime, const ChatRequest& request);

// The error text for a reply whose status is not 2xx.
std::string map_error(std::uint16_t status, std::string_view body);

// The shortest decimal text that reads back as the same 32-bit float (0.3f is "0.3").
std::string shortest_float_text(float value);

// The request bodies exactly as sent.
std::string anthropic_body(const ChatRequest& request, const std::string& model, std::uint32_t max_tokens);
std::string openai_body(const ChatRequest& request, const std::string& model, std::uint32_t max_tokens);

void bind_byok_commands(app::Router& router);

}  // namespace tessary::commands::byok

namespace tessary::models {
template <>
struct RecordTraits<commands::byok::ByokStatus> {
  static constexpr std::string_view name = "ByokStatus";
  static constexpr auto fields() {
    return std::make_tuple(field("anthropic", &commands::byok::ByokStatus::anthropic),
                           field("openai", &commands::byok::ByokStatus::openai));
  }
};
}  // namespace tessary::models
