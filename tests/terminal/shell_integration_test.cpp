/*
 * Checks the zsh start-up script and the installer that writes it as .zshenv below a home folder.
 * The installer tests work in a temporary home of their own and read the result back from disk,
 * through one helper for a file's bytes and one for its permission bits. They cover a fresh
 * install, a stale or symlinked target, a redirected parent folder and a missing home.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "support/temp_home.hpp"
#include "terminal/shell_integration.hpp"

namespace tessary::terminal {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// lstat looks at the path itself, so a symlink would show its own mode and not its target's. The
// mask 07777 drops the file type but keeps setuid, setgid and sticky, so a stray special bit also
// breaks the comparison with 0700.
mode_t mode_of(const fs::path& path) {
  struct stat info{};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(ZshIntegrationScript, LoadsTheDatetimeModuleForDurations) {
  std::string_view script = zsh_integration_script();
  EXPECT_NE(script.find("zmodload zsh/datetime\n"), std::string_view::npos);
  // A missing guard also fails here, because find then returns npos, the largest value.
  EXPECT_LT(script.find("[[ -n \"$TESSARY_SHELL_INTEGRATION\" ]] && return"), script.find("zmodload"));
  EXPECT_TRUE(script.ends_with("printf '\\e]133;A\\a'\n"));
}

TEST(InstallZshIntegration, CreatesPrivateFoldersAndWritesTheFile) {
  testing::TempHome home;
  ::umask(022);
  // Under umask 022 a folder made with the usual 0777 would end up as 0755, so finding 0700 below
  // shows that the installer narrows the mode itself.
  auto dir = install_zsh_integration(home.home());
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, home.home() / ".tessary/shell-integration/zsh");
  for (const auto& folder : {home.home() / ".tessary", home.home() / ".tessary/shell-integration", *dir}) {
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
  }
  EXPECT_EQ(read_file(*dir / ".zshenv"), zsh_integration_script());
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(*dir)) ++entries;
  EXPECT_EQ(entries, 1u) << "no temporary file is left behind";
}

TEST(InstallZshIntegration, ReplacesAStaleFileAndASymlinkWithoutWritingThroughIt) {
  testing::TempHome home;
  const fs::path dir = zsh_integration_dir(home.home());
  fs::create_directories(dir);
  const fs::path outside = home.root() / "victim";
  { std::ofstream(outside) << "keep me"; }
  fs::create_symlink(outside, dir / ".zshenv");

  ASSERT_TRUE(install_zsh_integration(home.home()));
  EXPECT_EQ(read_file(outside), "keep me");
  EXPECT_FALSE(fs::is_symlink(dir / ".zshenv"));
  EXPECT_EQ(read_file(dir / ".zshenv"), zsh_integration_script());

  { std::ofstream(dir / ".zshenv") << "edited"; }
  ASSERT_TRUE(install_zsh_integration(home.home()));
  EXPECT_EQ(read_file(dir / ".zshenv"), zsh_integration_script());
}

TEST(InstallZshIntegration, RefusesAFolderRedirectedBySymlink) {
  testing::TempHome home;
  const fs::path elsewhere = home.root() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_symlink(elsewhere, home.home() / ".tessary");
  auto dir = install_zsh_integration(home.home());
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error(), "Not a directory");
  // The refusal has to come before anything is created, or files would land in the folder behind
  // the link.
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST(InstallZshIntegration, MissingHomeIsAnError) {
  testing::TempHome home;
  auto dir = install_zsh_integration(home.root() / "nowhere");
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error(), "No such file or directory");
}

}  // namespace
}  // namespace tessary::terminal
