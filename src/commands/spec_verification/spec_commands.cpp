/*
 * Connects command names to the functions in `specs`: each binding is a lambda whose parameters
 * are the command's arguments and whose return value is its answer. The store commands call
 * straight through. The slower ones wrap their call in a second lambda and give it to one helper,
 * which hands it to the runtime, waits for the result and turns an exception into a failed answer.
 */
#include "commands/spec_verification/spec_commands.hpp"

#include "agent_tracker/claude_code.hpp"
#include "app/router.hpp"
#include "commands/spec_verification/spec_store.hpp"
#include "commands/spec_verification/verification_data.hpp"
#include "commands/spec_verification/verification_run.hpp"

namespace tessary::commands {
namespace {

// Runs `work` on the blocking pool and waits for it; a task that ends abnormally answers
// "Task join error: " and why.
template <typename Work>
auto on_blocking_pool(app::Runtime& runtime, Work work) -> decltype(work()) {
  try {
    // The calling thread waits in `get`, where an exception from the task comes out again and
    // reaches the handlers below. They answer with `fail`, so `work` has to return a type that a
    // failure converts to.
    return runtime.spawn_blocking(std::move(work)).get();
  } catch (const std::exception& error) {
    return fail(std::string("Task join error: ") + error.what());
  } catch (...) {
    // Something thrown that is not a std::exception carries no message to pass on, so the text is
    // fixed.
    return fail("Task join error: the task ended abnormally");
  }
}

}  // namespace

void bind_spec_verification_commands(app::Router& router) {
  router.bind("create_spec", [](std::string session_id, std::string content_md, std::optional<std::string> project_path,
                                std::optional<std::string> title, std::optional<std::string> source) {
    // The braces fill the request by position. Project path, title and source have the same type
    // here, so swapping two of them would still compile and store them in the wrong fields.
    return specs::create_spec({std::move(session_id), std::move(content_md), std::move(project_path), std::move(title),
                               std::move(source)});
  });
  router.bind("update_spec",
              [](std::string spec_id, std::string content_md) { return specs::update_spec(spec_id, content_md); });
  router.bind("rename_spec", [](std::string spec_id, std::string title) { return specs::rename_spec(spec_id, title); });
  router.bind("list_specs", [](std::string project_path) { return specs::list_specs(project_path); });
  router.bind("get_spec_by_session", [](std::string session_id, std::optional<std::string> project_path) {
    return specs::get_spec_by_session(session_id, project_path);
  });
  router.bind("get_verification_by_spec", [](std::string spec_id) { return specs::get_verification_by_spec(spec_id); });
  router.bind("save_status_overrides", [](std::string verification_id, std::string overrides_json) {
    return specs::save_status_overrides(verification_id, overrides_json);
  });
  router.bind("list_design_docs", [](std::string project_slug) { return specs::list_design_docs(project_slug); });

  // The handlers below keep this reference after the function has returned, so the runtime has to
  // outlive them.
  app::Runtime& runtime = router.runtime();
  router.bind("collect_verification_data",
              [&runtime](std::string spec_id, std::string session_file, std::optional<std::string> project_path,
                         std::optional<std::string> language) {
                // The inner lambda copies the arguments, so the task owns what it reads on the
                // other thread.
                return on_blocking_pool(runtime, [=] {
                  // The base path is asked for inside the task, so it is determined on each call
                  // and not when the command is bound.
                  return specs::collect_verification_data(spec_id, session_file, project_path, language,
                                                          agent_tracker::claude_code::default_base_path());
                });
              });
  router.bind("run_verification", [&runtime](std::string spec_id, std::string session_id, std::string prompt) {
    return on_blocking_pool(runtime, [=] { return specs::run_verification(spec_id, session_id, prompt); });
  });
  router.bind("optimize_spec", [&runtime](std::string content, std::optional<std::string> language) {
    return on_blocking_pool(runtime, [=] { return specs::optimize_spec(content, language); });
  });
}

}  // namespace tessary::commands
