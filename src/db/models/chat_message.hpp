// One message of a chat conversation as the chat command receives it; role and content are
// passed to the provider unchanged, other keys ignored.
#pragma once

#include <string>
#include <string_view>

#include "db/models/record_json.hpp"

namespace tessary::models {

struct ChatMessage {
  std::string role;
  std::string content;

  bool operator==(const ChatMessage&) const = default;
};

template <>
struct RecordTraits<ChatMessage> {
  static constexpr std::string_view name = "ChatMessage";
  static constexpr auto fields() {
    return std::make_tuple(field("role", &ChatMessage::role), field("content", &ChatMessage::content));
  }
};

}  // namespace tessary::models
