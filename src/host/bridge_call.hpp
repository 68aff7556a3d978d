// The call a page posts to the bridge, read from its JSON text: an object with a non-empty text
// `cmd`, when present and not null an object `args`, and optionally `replyAs: "text"`, which asks
// for the reply envelope as one JSON text instead of an object (a large list then crosses to the
// page as one string and is parsed there, instead of being rebuilt value by value), or
// `replyAs: "pieces"`: the same text, a long one handed over in pieces the page fetches one by one
// (see the page bridge). Kept apart from WebKit so that it can be read (and tested) without a page.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::host {

struct BridgeCall {
  std::string name;
  nlohmann::json args;  // an object; empty when the page sent none
  bool reply_as_text = false;
  bool reply_in_pieces = false;  // and as text
};

// None when the text is not such an object.
std::optional<BridgeCall> read_bridge_call(std::string_view json_text);

}  // namespace tessary::host
