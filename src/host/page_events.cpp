// Events from the application to its pages: each window's pending events are sent in batches, at
// most one frame apart, a large batch's texts as a body the page fetches; small texts may pass a
// held batch. Listeners in the application hear every event at once.
#include <algorithm>
#include <charconv>
#include <optional>

#include "common/log.hpp"
#include "host/asset_scheme.hpp"
#include "host/file_drops.hpp"
#include "host/host_internal.hpp"
#include "host/main_thread.hpp"

namespace tessary::host {

namespace {

// True when a text can travel to a page as one string argument: GLib strings are UTF-8 without NUL.
bool travels_as_text(const std::string& text) {
  return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) == TRUE;
}

// Unpacks a batch in the page: the page's event hook sees each event as if it came alone. An
// event without a payload in `batch` takes the next text: from `texts` (an object keyed "0", "1",
// ...: string values of the call's arguments travel as they are, arrays are not accepted), or,
// when the batch has a body (`url`), the next of `lengths` bytes of the body decoded as UTF-8. The
// events of the names in `early` (JSON, names whose events are all small texts: a key's echo
// beside a flood) take their texts from `texts` and go first, before the body is fetched. A
// gated call ends when the page's intake hook says it can take more (a page still drawing earlier
// output holds the next batch).
constexpr const char* kDeliverBatch =
    "if (dropped > 0) console.warn(`${dropped} events were dropped: this page fell too far behind`);\n"
    "const events = JSON.parse(batch);\n"
    "const emitOne = (name, payload) => {\n"
    "  try { window.__tessaryEmit(name, payload); } catch (error) { console.error(`Failed to handle event ${name}:`, error); }\n"
    "};\n"
    "const earlyNames = new Set(JSON.parse(early));\n"
    "let earlyText = 0;\n"
    "for (const event of earlyNames.size > 0 ? events : []) {\n"
    "  if (typeof window.__tessaryEmit !== 'function') break;\n"
    "  if (earlyNames.has(event[0])) emitOne(event[0], event.length === 1 ? texts[earlyText++] : event[1]);\n"
    "}\n"
    "let body = null;\n"
    "if (url) {\n"
    "  const response = await fetch(url, {cache: 'no-store'});\n"
    "  if (!response.ok) throw new Error(`Failed to read events: status ${response.status}`);\n"
    "  body = new Uint8Array(await response.arrayBuffer());\n"
    "}\n"
    "const sizes = body ? JSON.parse(lengths) : null;\n"
    "const decoder = body ? new TextDecoder() : null;\n"
    "let text = 0;\n"
    "let offset = 0;\n"
    "const nextText = () => {\n"
    "  if (!body) return texts[text++];\n"
    "  const end = offset + sizes[text++];\n"
    "  const value = decoder.decode(body.subarray(offset, end));\n"
    "  offset = end;\n"
    "  return value;\n"
    "};\n"
    "for (const event of events) {\n"
    "  if (typeof window.__tessaryEmit !== 'function') break;\n"
    "  if (earlyNames.has(event[0])) continue;\n"
    "  emitOne(event[0], event.length === 1 ? nextText() : event[1]);\n"
    "}\n"
    "const intake = gated > 0 && typeof window.__tessaryIntake === 'function' ? window.__tessaryIntake() : undefined;\n"
    "if (intake) await intake;";

constexpr std::string_view kEventBodyPath = "event-body/";

// What a batch's answer needs to find its window again.
struct BatchTicket {
  std::weak_ptr<Host::Impl> host;
  std::string label;
  std::uint64_t serial;
  std::size_t bytes;
  bool small_texts;  // sent past a held batch
  std::uint64_t body;  // the number of the batch's body, 0 when it has none
  std::vector<std::string> names;  // each name in the batch, with its bytes
  std::vector<std::size_t> name_bytes;
};

void on_batch_done(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<BatchTicket> ticket(static_cast<BatchTicket*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value != nullptr) g_object_unref(value);
  if (error != nullptr) {
    spdlog::debug("An event batch for window {} ended with: {}", ticket->label, error->message);
    g_error_free(error);
  }
  auto host = ticket->host.lock();
  if (!host) return;
  HostWindow* window = host->find(ticket->label);
  if (window == nullptr || window->serial != ticket->serial) return;  // released when the window went
  if (ticket->small_texts) {
    window->small_texts_in_flight = std::max(0, window->small_texts_in_flight - 1);
  } else {
    window->batches_in_flight--;
    window->names_in_flight.clear();
  }
  window->bytes_in_flight -= std::min(ticket->bytes, window->bytes_in_flight);
  if (ticket->body != 0) window->event_bodies.erase(ticket->body);  // a page that never fetched it
  host->backlog.release(0, true);
  for (std::size_t i = 0; i < ticket->names.size(); ++i) host->backlog.release(ticket->name_bytes[i], true, ticket->names[i]);
  if (!window->pending_events.empty()) host->schedule_flush();
}

gboolean on_flush_due(gpointer data) {
  auto* host = static_cast<Host::Impl*>(data);
  host->flush_source = 0;
  host->flush_due();
  return G_SOURCE_REMOVE;
}

}  // namespace

void Host::Impl::deliver_event(const std::string& event, const nlohmann::json& payload,
                               const std::string& payload_text, std::size_t size, bool as_text) {
  std::optional<nlohmann::json> text_payload;
  for (const auto& [id, entry] : std::map(listeners)) {
    if (entry.first != event) continue;
    if (as_text && !text_payload) text_payload.emplace(payload_text);
    entry.second(event, as_text ? *text_payload : payload);
  }
  bool queued = false;
  bool at_once = false;
  for (const auto& [label, window] : windows) {
    if (!queue_event(*window, event, payload_text, size, as_text)) continue;
    queued = true;
    at_once = at_once || (as_text && goes_at_once(*window, event, size));
  }
  backlog.release(size, false, event);  // what `emit` counted for this event
  if (queued) schedule_flush(at_once);
}

// A small text goes without waiting for the next frame when the flush would send it: nothing is
// in flight and little waits, or another name's flood waits before it (the next batch takes it
// along, and that batch is full already: it gathers nothing more by waiting), or its name is not
// in the held batch and another call of small texts may go. (The frame's wait gathers a flood
// into few calls, its own small texts too; a flood's own output waits on its batch anyway.)
bool Host::Impl::goes_at_once(const HostWindow& window, const std::string& name, std::size_t size) const {
  if (size > kOvertakeEventLimit) return false;
  if (window.batches_in_flight == 0) {
    return window.pending_events.bytes() <= kOvertakeByteLimit || window.pending_events.front_name() != name;
  }
  return window.small_texts_in_flight < kSmallTextCallsInFlight &&
         std::ranges::find(window.names_in_flight, name) == window.names_in_flight.end();
}

bool Host::Impl::queue_event(HostWindow& window, const std::string& event, const std::string& payload_text,
                             std::size_t size, bool as_text) {
  if (!is_app_page(window.view) || !window.listened_events.contains(event)) return false;
  if (!options.permissions.allows_receive(window.label, event)) return false;
  backlog.add(size, false, event);
  if (as_text && payload_text.size() <= kQuietTextBytes) {
    window.quiet_name = event;
    window.quiet_at = std::chrono::steady_clock::now();
  }
  const std::size_t given_up =
      as_text ? window.pending_events.push_text(event, payload_text) : window.pending_events.push(event, payload_text);
  if (given_up > 0) backlog.release(given_up, false);
  return true;
}

void Host::Impl::deliver_file_drop(HostWindow& window, const std::vector<std::string>& paths) {
  const std::string text = nlohmann::json{{"paths", paths}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  const std::string event(kFileDropEvent);
  if (queue_event(window, event, text, event.size() + text.size(), false)) schedule_flush();
}

void Host::Impl::schedule_flush(bool at_once) {
  if (flush_source != 0 && at_once && flush_is_timer) {
    g_source_remove(flush_source);
    flush_source = 0;
  }
  if (flush_source != 0) return;
  const auto now = std::chrono::steady_clock::now();
  const auto due = last_flush + kEventFrame;
  flush_is_timer = !at_once && due > now;
  if (!flush_is_timer) {
    flush_source = g_idle_add_full(G_PRIORITY_DEFAULT, on_flush_due, this, nullptr);
  } else {
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - now);
    flush_source = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(wait.count()), on_flush_due, this, nullptr);
  }
}

void Host::Impl::flush_due() {
  last_flush = std::chrono::steady_clock::now();
  for (const auto& [label, window] : windows) {
    if (window->pending_events.empty()) continue;
    if (window->batches_in_flight == 0) {
      send_batch(*window);
    } else if (window->small_texts_in_flight < kSmallTextCallsInFlight) {
      send_small_texts(*window);
    }
  }
}

void Host::Impl::send_batch(HostWindow& window) {
  const bool shared = !window.quiet_name.empty() && window.pending_events.front_name() != window.quiet_name &&
                      std::chrono::steady_clock::now() - window.quiet_at <= kSharedPageTime;
  PendingEvents::Batch batch = window.pending_events.take(shared ? kSharedBatchByteLimit : kBatchByteLimit);
  if (batch.count == 0) return;
  if (batch.dropped > 0) {
    spdlog::warn("Dropped {} events for window {}: its page fell too far behind", batch.dropped, window.label);
  }
  window.batches_in_flight++;
  call_page(window, std::move(batch), false);
}

void Host::Impl::send_small_texts(HostWindow& window) {
  PendingEvents::Batch batch = window.pending_events.take_small_texts(window.names_in_flight);
  if (batch.count == 0) return;
  window.small_texts_in_flight++;
  call_page(window, std::move(batch), true);
}

void Host::Impl::call_page(HostWindow& window, PendingEvents::Batch batch, bool small_texts) {
  std::size_t text_bytes = 0;
  for (const std::string& text : batch.texts) text_bytes += text.size();
  std::uint64_t body_number = 0;
  std::string lengths = "[";
  GVariantBuilder texts;
  g_variant_builder_init(&texts, G_VARIANT_TYPE("a{sv}"));
  // Small texts always travel in the call: they are handed to the page before anything is awaited.
  const bool with_body = !small_texts && text_bytes >= kEventBodyMinBytes;
  // Only a batch with a body holds names back: the page fetches the body before it hands its texts
  // on, so a later call must not overtake them. A batch without a body has handed everything on
  // before the page's intake holds it: the small texts of its names (a key's echo after the
  // previous one) go on past it. In a batch of texts alone with a body, the names whose texts are
  // all small (a key's echo taken along with another terminal's flood) travel in the call and
  // reach the page before the fetch, as they would have passed the flood's batch in a call of
  // their own: only the others wait for it, and only they are held. Other events keep their
  // order with all texts.
  nlohmann::json early = nlohmann::json::array();
  if (!small_texts) window.names_in_flight.clear();
  if (with_body) {
    const bool beside_flood = std::ranges::find(batch.name_small, false) != batch.name_small.end();
    if (!batch.texts_only || !beside_flood) std::fill(batch.name_small.begin(), batch.name_small.end(), false);
    for (std::size_t n = 0; n < batch.names.size(); ++n) {
      if (batch.name_small[n]) {
        early.push_back(batch.names[n]);
      } else {
        window.names_in_flight.push_back(batch.names[n]);
      }
    }
    std::string body;
    body.reserve(text_bytes);
    std::size_t in_call = 0;
    bool first_length = true;
    for (std::size_t i = 0; i < batch.texts.size(); ++i) {
      const std::string& text = batch.texts[i];
      if (batch.name_small[batch.text_names[i]]) {
        g_variant_builder_add(&texts, "{sv}", std::to_string(in_call++).c_str(),
                              g_variant_new_take_string(g_strndup(text.data(), text.size())));
        continue;
      }
      body += text;
      if (!first_length) lengths += ',';
      first_length = false;
      lengths += std::to_string(text.size());
    }
    body_number = next_event_body++;
    window.event_bodies.emplace(body_number, std::move(body));
  } else {
    for (std::size_t i = 0; i < batch.texts.size(); ++i) {
      const std::string& text = batch.texts[i];
      g_variant_builder_add(&texts, "{sv}", std::to_string(i).c_str(),
                            g_variant_new_take_string(g_strndup(text.data(), text.size())));
    }
  }
  lengths += ']';
  const std::string url = body_number == 0 ? std::string()
                                            : std::string(kAssetOrigin) + std::string(kHostPathPrefix) +
                                                  std::string(kEventBodyPath) + std::to_string(body_number);
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&builder, "{sv}", "batch", g_variant_new_string(batch.json.c_str()));
  g_variant_builder_add(&builder, "{sv}", "texts", g_variant_builder_end(&texts));
  g_variant_builder_add(&builder, "{sv}", "url", g_variant_new_string(url.c_str()));
  g_variant_builder_add(&builder, "{sv}", "lengths", g_variant_new_string(lengths.c_str()));
  g_variant_builder_add(&builder, "{sv}", "early", g_variant_new_string(early.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str()));
  g_variant_builder_add(&builder, "{sv}", "dropped", g_variant_new_double(static_cast<double>(batch.dropped)));
  // Small texts passing a held batch do not wait for the page's intake in turn.
  g_variant_builder_add(&builder, "{sv}", "gated", g_variant_new_double(small_texts ? 0.0 : 1.0));
  window.bytes_in_flight += batch.bytes;
  auto* ticket = new BatchTicket{weak_from_this(), window.label, window.serial, batch.bytes, small_texts, body_number,
                                 std::move(batch.names), std::move(batch.name_bytes)};
  // The batch travels as an argument and is parsed in the page: nothing is spliced into script.
  webkit_web_view_call_async_javascript_function(window.view, kDeliverBatch, -1, g_variant_builder_end(&builder),
                                                 nullptr, nullptr, nullptr, on_batch_done, ticket);
  release_answers(window);
}

void Host::Impl::answer_host_request(WebKitURISchemeRequest* request, std::string_view path) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  HostWindow* window = nullptr;
  for (const auto& [label, candidate] : windows) {
    if (candidate->view == view) window = candidate.get();
  }
  // Asked like a bridge call: from one of our pages, in a window of ours.
  if (window == nullptr || !is_app_page(view)) {
    spdlog::warn("Refused a request for the application's events from a foreign page");
    return refuse_scheme_request(request, std::string(kForeignPageError));
  }
  std::uint64_t number = 0;
  if (path.starts_with(kEventBodyPath)) {
    const std::string_view digits = path.substr(kEventBodyPath.size());
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error != std::errc() || end != digits.data() + digits.size()) number = 0;
  }
  // A body is answered once, to the window it was made for: another window's numbers find nothing.
  auto found = number == 0 ? window->event_bodies.end() : window->event_bodies.find(number);
  if (found == window->event_bodies.end()) {
    return refuse_scheme_request(request, "Asset not found: " + std::string(kHostPathPrefix) + std::string(path));
  }
  std::string body = std::move(found->second);
  window->event_bodies.erase(found);
  answer_scheme_request(request, std::move(body));
}

void Host::Impl::answer_after_events(HostWindow& window, std::function<void()> answer) {
  if (window.pending_events.empty() && window.waiting_answers.empty()) {
    answer();
    return;
  }
  window.waiting_answers.emplace_back(window.pending_events.pushed(), std::move(answer));
  schedule_flush();
}

void Host::Impl::release_answers(HostWindow& window) {
  while (!window.waiting_answers.empty() && !window.pending_events.waits_for(window.waiting_answers.front().first)) {
    std::function<void()> answer = std::move(window.waiting_answers.front().second);
    window.waiting_answers.pop_front();
    answer();
  }
}

void Host::Impl::forget_events(HostWindow& window, bool in_flight_too) {
  std::size_t forgotten = window.pending_events.clear();
  release_answers(window);
  if (in_flight_too) {
    forgotten += window.bytes_in_flight;
    window.bytes_in_flight = 0;
    window.batches_in_flight = 0;
    window.names_in_flight.clear();
    window.small_texts_in_flight = 0;
    window.event_bodies.clear();
    window.serial = 0;  // answers still on their way find no window
  }
  backlog.release(forgotten, false);
}

void Host::emit(std::string event, nlohmann::json payload) {
  // The payload's text is made here, off the main thread, once for every page. A text payload
  // (terminal output) travels as it is when a script string can hold it.
  std::string text;
  const bool as_text = payload.is_string() && travels_as_text(payload.get_ref<const std::string&>());
  if (as_text) {
    text = std::move(payload.get_ref<std::string&>());
    payload = nullptr;
  } else {
    text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  const std::size_t size = event.size() + text.size();
  impl_->backlog.add(size, !on_main_thread(), event);
  post_to_main([weak = std::weak_ptr<Impl>(impl_), event = std::move(event), payload = std::move(payload),
                text = std::move(text), size, as_text] {
    if (auto impl = weak.lock()) impl->deliver_event(event, payload, text, size, as_text);
  });
}

int Host::listen(std::string event, EventListener listener) {
  const int id = impl_->next_listener_id++;
  impl_->listeners.emplace(id, std::make_pair(std::move(event), std::move(listener)));
  return id;
}

void Host::unlisten(int id) { impl_->listeners.erase(id); }

}  // namespace tessary::host
