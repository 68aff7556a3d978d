/*
 * Turns the JSON text a page posts into a BridgeCall, or into nothing as soon as one field has the
 * wrong form. For the optional fields, null counts as absent.
 */
#include "host/bridge_call.hpp"

namespace tessary::host {

std::optional<BridgeCall> read_bridge_call(std::string_view json_text) {
  // With exceptions off, malformed text gives a discarded value, which fails the object test
  // below.
  nlohmann::json document = nlohmann::json::parse(json_text, nullptr, false);
  if (!document.is_object()) return std::nullopt;
  auto cmd = document.find("cmd");
  if (cmd == document.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty()) return std::nullopt;
  BridgeCall call{cmd->get<std::string>(), nlohmann::json::object()};
  if (auto args = document.find("args"); args != document.end() && !args->is_null()) {
    if (!args->is_object()) return std::nullopt;
    call.args = std::move(*args);
  }
  if (auto form = document.find("replyAs"); form != document.end() && !form->is_null()) {
    if (!form->is_string()) return std::nullopt;
    const std::string& name = form->get_ref<const std::string&>();
    if (name != "text" && name != "pieces") return std::nullopt;
    // "pieces" sets both flags, "text" only this one.
    call.reply_as_text = true;
    call.reply_in_pieces = name == "pieces";
  }
  if (auto known = document.find("known"); known != document.end() && !known->is_null()) {
    // Read after replyAs because a mark is accepted only together with "pieces".
    if (!known->is_string() || !call.reply_in_pieces) return std::nullopt;
    call.known = known->get<std::string>();
  }
  return call;
}

}  // namespace tessary::host
