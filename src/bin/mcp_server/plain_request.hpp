// The two requests a client sends most and whose replies need nothing but the request's id (ping,
// tools/list), recognised by a scan of the text instead of a parsed JSON value. Only a shape whose
// reply is certain is taken: everything else, valid or not, is left to the general path, which
// answers it the same.
#pragma once

#include <optional>
#include <string_view>

namespace tessary::mcp {

struct PlainRequest {
  enum class Method { ping, tools_list };
  Method method;
  std::string_view id;  // the id as it stands in the request, which is how the reply writes it
};

// `body` as a plain request: one JSON object holding "id" and "method", and "jsonrpc" at most
// besides, each once, in any order, with JSON white space anywhere between tokens. Strings carry no
// escape and only printable ASCII; the id is such a string or an integer of at most 18 digits
// (no "-0"), the forms the general path writes back unchanged.
std::optional<PlainRequest> read_plain_request(std::string_view body);

}  // namespace tessary::mcp
