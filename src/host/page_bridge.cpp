// The page bridge: a page posts {cmd, args} to the "tessary" script message handler and awaits
// the reply, {ok: true, value} or {ok: false, error}. Calls are accepted only from pages on app://
// and only for what the calling window's permission set allows; every call is answered once.
#include <atomic>

#include "common/log.hpp"
#include "host/bridge_call.hpp"
#include "host/host_internal.hpp"
#include "host/host_services.hpp"
#include "host/main_thread.hpp"

namespace tessary::host {
namespace {

std::function<void(const std::string&)>& answer_observer() {
  static std::function<void(const std::string&)> observer;
  return observer;
}

// One pending call. Whoever answers first wins; a call dropped unanswered still gets an error,
// so no page promise waits forever.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context, std::string name, bool as_text,
               const HostWindow* window)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))),
        name_(std::move(name)),
        as_text_(as_text) {
    if (window != nullptr) {
      host_ = window->host;
      window_label_ = window->label;
    }
  }
  ~PendingReply() {
    if (!answered_.load()) answer(false, "Command \"" + name_ + "\" ended without an answer");
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void answer(bool ok, nlohmann::json value) {
    if (answered_.exchange(true)) return;
    nlohmann::json envelope = ok ? nlohmann::json{{"ok", true}, {"value", std::move(value)}}
                                 : nlohmann::json{{"ok", false}, {"error", error_text(value)}};
    std::string text = envelope.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // A text reply is one string for WebKit to copy to the page; an object reply is rebuilt here
    // and then copied value by value, which costs seconds for a list of thousands of records.
    post_to_main([reply = reply_, context = context_, text = std::move(text), name = name_, as_text = as_text_,
                  host = host_, label = window_label_]() mutable {
      auto deliver = [reply, context, text = std::move(text), name = std::move(name), as_text] {
        JSCValue* result = as_text ? jsc_value_new_string(context, text.c_str())
                                   : jsc_value_new_from_json(context, text.c_str());
        webkit_script_message_reply_return_value(reply, result);
        g_object_unref(result);
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
        if (answer_observer()) answer_observer()(name);
      };
      // Events emitted before this answer reach the page before it, as they were sent.
      if (auto impl = host.lock()) {
        if (HostWindow* window = impl->find(label)) {
          impl->answer_after_events(*window, std::move(deliver));
          return;
        }
      }
      deliver();
    });
  }

 private:
  static std::string error_text(const nlohmann::json& value) {
    if (value.is_string()) return value.get<std::string>();
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::string name_;
  bool as_text_;
  std::weak_ptr<Host::Impl> host_;
  std::string window_label_;
  std::atomic<bool> answered_{false};
};

CommandReply make_reply(WebKitScriptMessageReply* reply, JSCValue* message, std::string name, bool as_text = false,
                        const HostWindow* window = nullptr) {
  auto pending =
      std::make_shared<PendingReply>(reply, jsc_value_get_context(message), std::move(name), as_text, window);
  return [pending](bool ok, nlohmann::json value) { pending->answer(ok, std::move(value)); };
}

std::optional<BridgeCall> read_call(JSCValue* message) {
  if (!jsc_value_is_object(message)) return std::nullopt;
  char* json_text = jsc_value_to_json(message, 0);
  if (json_text == nullptr) return std::nullopt;
  auto call = read_bridge_call(json_text);
  g_free(json_text);
  return call;
}

}  // namespace

void set_answer_observer(std::function<void(const std::string& name)> observer) {
  answer_observer() = std::move(observer);
}

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* window = static_cast<HostWindow*>(data);
  auto host = window->host.lock();
  if (!host) {
    // The window outlived its host (the application is ending): the call still gets its answer.
    make_reply(reply, message, "")(false, std::string(kNoHandlerError));
    return TRUE;
  }

  if (!is_app_page(window->view)) {
    spdlog::warn("Refused a call from a foreign page in window {}", window->label);
    make_reply(reply, message, "")(false, std::string(kForeignPageError));
    return TRUE;
  }
  auto call = read_call(message);
  if (!call) {
    make_reply(reply, message, "")(false, std::string(kMalformedCallError));
    return TRUE;
  }
  CommandReply answer = make_reply(reply, message, call->name, call->reply_as_text, window);
  if (!is_bridge_service(call->name) && !host->options.permissions.allows_call(window->label, call->name)) {
    spdlog::warn("Refused \"{}\" from window {}", call->name, window->label);
    answer(false, permission_denied_text(window->label, call->name));
    return TRUE;
  }
  if (is_host_service_name(call->name)) {
    call_host_service(*host, *window, call->name, call->args, std::move(answer));
    return TRUE;
  }
  if (!host->handler) {
    answer(false, std::string(kNoHandlerError));
    return TRUE;
  }
  auto handler = host->handler;
  handler(std::move(call->name), std::move(call->args), window->label, std::move(answer));
  return TRUE;
}

}  // namespace tessary::host
