// What the window tests need: a private X server for this test process, GTK started on it, an
// in-memory asset table of small pages, and a way to run page script and wait for its answer.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/embedded_files.hpp"
#include "host/host.hpp"

namespace tessary::testing {

// Starts Xvfb (once per process; it ends with the process) and initialises GTK on it.
void start_gui_session();

// A table of zstd-compressed files built at run time, sorted by key.
class AssetTableFixture {
 public:
  explicit AssetTableFixture(const std::map<std::string, std::string>& files);
  std::span<const host::EmbeddedFile> table() const { return entries_; }

 private:
  std::vector<std::string> keys_;
  std::vector<std::string> blobs_;
  std::vector<host::EmbeddedFile> entries_;
};

// Runs the main loop until `done` holds or the time runs out; answers whether it held. The default
// is generous: under a parallel test run a page's first script also waits for its web process.
bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(45));

// Runs `body` as an async function in the view with `args` as its parameters (values passed as
// JSON texts and parsed in the page) and returns its JSON result. Throws on a script error.
nlohmann::json run_page_function(WebKitWebView* view, const std::string& body,
                                 const nlohmann::json& args = nlohmann::json::object());

// Waits until the window's page has finished loading.
bool wait_for_page(WebKitWebView* view);

}  // namespace tessary::testing
