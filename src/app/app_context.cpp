/*
 * Builds the application context from the files embedded in the program, or ends the process when
 * that fails. tessary.json is read and parsed first, then permissions.json, then the page table is
 * checked for its index page, and the first failure is passed up as text. The caller stays blocked
 * in the join while the second thread builds, so the job on its stack can carry the result without
 * a lock.
 */
#include "app/app_context.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace tessary::app {
namespace {

Result<nlohmann::json> read_json(std::span<const host::EmbeddedFile> files, std::string_view key) {
  const host::EmbeddedFile* file = host::find_embedded_file(files, key);
  if (file == nullptr) return fail("Failed to read configuration: " + std::string(key) + " is missing");
  auto text = host::decompress_embedded_file(*file);
  if (!text) return fail(text.error());
  // With exceptions turned off, malformed text yields a discarded value, which the next check
  // turns into an error.
  auto document = nlohmann::json::parse(*text, nullptr, false);
  if (document.is_discarded()) return fail("Failed to read configuration: " + std::string(key) + " is not JSON");
  return document;
}

struct ContextJob {
  // Empty until the thread has stored an outcome, which keeps "no result" apart from a build that
  // failed.
  std::optional<Result<AppContext>> result;
};

void* build_on_thread(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  job->result = build_app_context(host::embedded_config(), host::embedded_assets());
  return nullptr;
}

}  // namespace

Result<AppContext> build_app_context(std::span<const host::EmbeddedFile> config_files,
                                     std::span<const host::EmbeddedFile> assets) {
  auto config_json = read_json(config_files, "tessary.json");
  if (!config_json) return fail(config_json.error());
  auto config = host::parse_app_config(*config_json);
  if (!config) return fail(config.error());
  auto permissions_json = read_json(config_files, "permissions.json");
  if (!permissions_json) return fail(permissions_json.error());
  auto permissions = host::PermissionTable::from_json(*permissions_json);
  if (!permissions) return fail(permissions.error());
  if (host::find_embedded_file(assets, "/index.html") == nullptr) {
    return fail("Failed to read the embedded pages: /index.html is missing");
  }
  // The assets are only a view, so the embedded table must outlive the context.
  return AppContext{std::move(*config), std::move(*permissions), assets};
}

AppContext build_app_context_on_large_stack() {
  ContextJob job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextThreadStackBytes);
  pthread_t thread;
  // pthread_create returns its error number instead of setting errno, hence strerror(started)
  // below.
  const int started = pthread_create(&thread, &attributes, build_on_thread, &job);
  pthread_attr_destroy(&attributes);
  if (started != 0) {
    std::fprintf(stderr, "failed to spawn the context thread with an 8 MiB stack: %s\n", std::strerror(started));
    std::abort();
  }
  pthread_join(thread, nullptr);
  if (!job.result || !*job.result) {
    std::fprintf(stderr, "the generated application context failed during creation: %s\n",
                 job.result ? job.result->error().c_str() : "no result");
    std::exit(101);
  }
  return std::move(**job.result);
}

}  // namespace tessary::app
