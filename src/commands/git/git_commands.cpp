/*
 * Connects five command names to the git view functions. The handlers take their arguments by
 * value, pass them straight on and return the view's answer unchanged, an error included. An
 * absent limit reaches get_git_log as an empty optional, and the default is chosen there.
 */
#include "commands/git/git_commands.hpp"

#include "app/router.hpp"
#include "commands/git/git_views.hpp"

namespace tessary::commands {

void bind_git_commands(app::Router& router) {
  router.bind("get_git_status", [](std::string path) { return git::get_git_status(path); });
  router.bind("get_git_log",
              [](std::string path, std::optional<std::uint32_t> limit) { return git::get_git_log(path, limit); });
  router.bind("get_git_diff",
              [](std::string repo_root, std::string file_path) { return git::get_git_diff(repo_root, file_path); });
  router.bind("get_commit_files", [](std::string repo_path, std::string commit_hash) {
    return git::get_commit_files(repo_path, commit_hash);
  });
  router.bind("get_commit_diff", [](std::string repo_path, std::string commit_hash, std::string file_path) {
    return git::get_commit_diff(repo_path, commit_hash, file_path);
  });
}

}  // namespace tessary::commands
