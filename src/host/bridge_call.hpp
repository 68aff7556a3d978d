// The call a page posts to the bridge, read from its JSON text: an object with a non-empty text
// `cmd`, when present and not null an object `args`, and optionally `replyAs: "text"`, which asks
// for the reply envelope as one JSON text instead of an object (a large list then crosses to the
// page as one string and is parsed there, instead of being rebuilt value by value), or
// `replyAs: "pieces"`: the same text, a long one handed over in pieces the page fetches one by one
// (see the page bridge). With `known`, the mark of a long reply text the page already holds for
// this call, a reply whose text is still that one is answered "same <mark>" instead of again.
// Kept apart from WebKit so that it can be read (and tested) without a page.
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
  std::string known;             // the mark of the reply text the page holds; empty for none
};

// None when the text is not such an object.
std::optional<BridgeCall> read_bridge_call(std::string_view json_text);

}  // namespace tessary::host
