// Claude Code's configuration file as a symbolic link, the ways a dotfiles repository makes it:
// a link to a file, a link to nothing, a link into a folder that cannot be written, and a chain of
// two links. Each case is built in a folder of its own and can tell what it looked like before.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "support/files.hpp"
#include "support/run_command.hpp"

namespace tessary::testing {

enum class ConfigLink { to_file, to_missing_file, into_read_only_folder, chain_of_two };

struct ConfigLinkCase {
  const char* name;
  ConfigLink kind;
};

class LinkedConfig {
 public:
  // Makes `file` a link of `kind` into `dotfiles` (created), the final file holding `text`.
  LinkedConfig(std::filesystem::path file, std::filesystem::path dotfiles, ConfigLink kind, const std::string& text)
      : file_(std::move(file)), dotfiles_(std::move(dotfiles)), kind_(kind) {
    namespace fs = std::filesystem;
    fs::create_directories(dotfiles_);
    fs::create_directories(file_.parent_path());
    const fs::path folder = kind == ConfigLink::into_read_only_folder ? dotfiles_ / "locked" : dotfiles_;
    fs::create_directories(folder);
    target_ = folder / "config.json";
    if (kind == ConfigLink::to_missing_file) {
      target_ = dotfiles_ / "missing.json";
    } else {
      write_file(target_, text);
      ::chmod(target_.c_str(), 0640);
    }
    if (kind == ConfigLink::chain_of_two) {
      fs::create_symlink(target_, dotfiles_ / "hop.json");
      fs::create_symlink(dotfiles_ / "hop.json", file_);
    } else {
      fs::create_symlink(target_, file_);
    }
    if (kind == ConfigLink::into_read_only_folder) {
      // The owner may write anything; an immutable folder stops root as well.
      if (::geteuid() == 0) {
        run_command({"chattr", "+i", folder.string()});
      } else {
        ::chmod(folder.c_str(), 0555);
      }
      locked_ = folder;
    }
    before_ = snapshot();
  }
  ~LinkedConfig() {
    if (locked_.empty()) return;
    if (::geteuid() == 0) run_command({"chattr", "-i", locked_.string()});
    ::chmod(locked_.c_str(), 0755);
  }

  const std::filesystem::path& target() const { return target_; }
  bool writable() const { return kind_ == ConfigLink::to_file || kind_ == ConfigLink::chain_of_two; }
  // The folder with the link and the dotfiles folder, entry by entry: a link's text, a file's
  // mode and bytes.
  std::map<std::string, std::string> snapshot() const {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> entries;
    for (const fs::path& folder : {file_.parent_path(), dotfiles_}) {
      for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const auto& path = entry.path();
        if (fs::is_symlink(entry.symlink_status())) {
          entries[path.string()] = "-> " + fs::read_symlink(path).string();
        } else if (entry.is_regular_file()) {
          struct stat info {};
          ::stat(path.c_str(), &info);
          entries[path.string()] = std::to_string(info.st_mode & 07777) + " " + read_file(path);
        }
      }
    }
    return entries;
  }
  const std::map<std::string, std::string>& before() const { return before_; }

 private:
  std::filesystem::path file_, dotfiles_, target_, locked_;
  ConfigLink kind_;
  std::map<std::string, std::string> before_;
};

inline const ConfigLinkCase kConfigLinkCases[] = {
    {"LinkToAFile", ConfigLink::to_file},
    {"LinkToAMissingFile", ConfigLink::to_missing_file},
    {"LinkIntoAReadOnlyFolder", ConfigLink::into_read_only_folder},
    {"ChainOfTwoLinks", ConfigLink::chain_of_two},
};

}  // namespace tessary::testing
