/*
 * Writes a bus configuration into a temporary folder, starts dbus-daemon with it, points the
 * process's environment at that bus and, if asked, starts gnome-keyring-daemon there. The order
 * matters: the address must be set before the keyring starts, because spawn copies the current
 * environment. Both starts are polled with a time limit and throw when it runs out. The destructor
 * stops the keyring before the bus it uses, then restores the old address and deletes the folder.
 */
#include "support/secret_service_session.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "support/temp_home.hpp"

extern char** environ;

namespace tessary::testing {
namespace {

constexpr const char* kKeyringPassword = "tessary-test-keyring";

// Starts argv with the current environment plus `overrides`; `stdin_fd` becomes its input.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& overrides, int stdin_fd) {
  std::vector<std::string> env_storage;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    bool replaced = false;
    for (const auto& override_entry : overrides) {
      // The names are compared with their equals sign, so HOME= does not match HOMEPAGE=. The
      // inherited entry is dropped because with two entries of one name it would be unclear which
      // one the child reads.
      if (text.substr(0, text.find('=') + 1) == override_entry.substr(0, override_entry.find('=') + 1)) replaced = true;
    }
    if (!replaced) env_storage.push_back(text);
  }
  env_storage.insert(env_storage.end(), overrides.begin(), overrides.end());
  std::vector<char*> env;
  // The pointers are taken once env_storage is complete, since a growing vector could move its
  // strings and leave them dangling.
  for (auto& entry : env_storage) env.push_back(entry.data());
  env.push_back(nullptr);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  // A child without an input of its own reads /dev/null and meets the end of file at once.
  posix_spawn_file_actions_adddup2(&actions, stdin_fd >= 0 ? stdin_fd : null_fd, 0);
  posix_spawn_file_actions_adddup2(&actions, null_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, null_fd, 2);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(null_fd);
  if (rc != 0) throw std::runtime_error("could not start " + argv[0]);
  return pid;
}

// Gives the process about 3 seconds after SIGTERM (300 checks, 10 ms apart), then kills it.
// waitpid also reaps it, so no zombie is left. The first check matters for a process that was not
// started: its pid is -1, and kill with -1 would signal every process the user may signal.
void stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 300; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// Checks up to 500 times with pauses of 20 ms: about 10 seconds, plus the time the condition
// itself takes.
bool wait_until(const std::function<bool()>& condition) {
  for (int i = 0; i < 500; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace

SecretServiceSession::SecretServiceSession(bool with_keyring) : root_(make_temp_dir("tessary-secrets")) {
  // Becomes the keyring's XDG_RUNTIME_DIR, which must be open to its owner alone, hence mode 0700.
  std::filesystem::create_directories(root_ / "runtime");
  ::chmod((root_ / "runtime").c_str(), 0700);
  const auto socket = root_ / "bus";
  const auto config = root_ / "session.conf";
  std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type><listen>unix:path="
                        << socket.string()
                        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                           "<allow own=\"*\"/></policy></busconfig>\n";
  // --nofork keeps the daemon under the pid that spawn returns, so stop can end and reap it. The
  // keyring's --foreground does the same.
  bus_pid_ = spawn({"dbus-daemon", "--nofork", "--config-file=" + config.string()}, {}, -1);
  if (!wait_until([&] { return std::filesystem::exists(socket); })) throw std::runtime_error("no private D-Bus");
  bus_address_ = "unix:path=" + socket.string();
  // Whether the variable was set is kept apart from its value, so the destructor can tell an unset
  // variable from an empty one.
  if (const char* value = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    had_address_ = true;
    old_address_ = value;
  }
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_address_.c_str(), 1);
  if (!with_keyring) return;

  int password[2];
  // --unlock reads the password from standard input, here a pipe. Close-on-exec keeps the write
  // end out of the daemon, which would otherwise hold its own input open and never see it end.
  if (::pipe2(password, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  keyring_pid_ = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                       {"XDG_DATA_HOME=" + (root_ / "data").string(), "XDG_RUNTIME_DIR=" + (root_ / "runtime").string(),
                        "HOME=" + root_.string()},
                       password[0]);
  ::close(password[0]);
  (void)!::write(password[1], kKeyringPassword, std::char_traits<char>::length(kKeyringPassword));
  ::close(password[1]);
  // A running process is not enough: the bus is asked until some connection owns the Secret
  // Service name.
  const bool ready = wait_until([&] {
    const auto answer = run_command({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                     "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                     "string:org.freedesktop.secrets"});
    return answer.out.find("boolean true") != std::string::npos;
  });
  if (!ready) throw std::runtime_error("gnome-keyring-daemon did not come up");
}

SecretServiceSession::~SecretServiceSession() {
  stop(keyring_pid_);
  stop(bus_pid_);
  if (had_address_) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", old_address_.c_str(), 1);
  } else {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  // With an error code, a failed removal does not throw out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

CommandOutput SecretServiceSession::secret_tool(const std::vector<std::string>& args, const std::string& input) const {
  // run_command passes on the process's environment, so the tool finds the private bus through the
  // address set in the constructor.
  std::vector<std::string> argv{"secret-tool"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_command(argv, input);
}

}  // namespace tessary::testing
