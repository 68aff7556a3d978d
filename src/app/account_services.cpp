// Secret Service calls block (up to the bus time-out when the keyring hangs), so the sign-in
// store runs them on one worker thread of its own, in the order the page made them: a read that
// follows a write must see it.
#include "app/account_services.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "common/data_paths.hpp"
#include "common/log.hpp"
#include "host/secret_store.hpp"

namespace tessary::app {
namespace {

// Answers the page's requests for configuration, sign-in storage and performance logging, which
// install_account_services registers on the host. The configuration answer is built once, at
// registration. Storage requests are copied into jobs that one SerialWorker runs in the order
// posted, replying from its thread, while log lines are written within the handler itself.
// Arguments are checked before anything is stored or written, and failures travel as texts in a
// Result until a handler passes them to the reply.
constexpr std::size_t kMaxKeyLength = 128;
constexpr std::size_t kMaxStoredBytes = 256 * 1024;
constexpr std::size_t kMaxLogLines = 1000;
constexpr std::size_t kMaxLogLineBytes = 8 * 1024;

// Runs jobs one at a time, first in, first out, on a detached thread. run() never returns, so the
// object must never be destroyed. A job must not throw, since an exception leaving the thread
// function ends the process.
class SerialWorker {
 public:
  // The members are initialised before this body runs, so the new thread finds the mutex and the
  // queue ready.
  SerialWorker() {
    std::thread([this] { run(); }).detach();
  }
  void post(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
  }

 private:
  void run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        // The condition is tested under the lock, so a job posted before the wait began is not
        // missed and a spurious wake-up goes back to waiting.
        wake_.wait(lock, [this] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      // Runs after the lock is released, so post() does not wait behind a slow job.
      job();
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
};

SerialWorker& secret_worker() {
  static auto* worker = new SerialWorker();  // lives as long as the process, like the host
  return *worker;
}

bool is_storage_key(const std::string& key) {
  if (key.empty() || key.size() > kMaxKeyLength) return false;
  // The unsigned type matters: std::isalnum is undefined for negative values, which a plain char
  // may hold for bytes from 0x80 up.
  for (unsigned char c : key) {
    if (!std::isalnum(c) && c != '-' && c != '_' && c != '.') return false;
  }
  return true;
}

Result<std::string> text_argument(const nlohmann::json& args, const char* key, std::string_view service) {
  auto found = args.find(key);
  if (found == args.end() || !found->is_string()) {
    return fail("Invalid arguments for " + std::string(service) + ": \"" + key + "\" must be text");
  }
  return found->get<std::string>();
}

// A real folder of this user (never a link), created when missing.
Status ensure_private_folder(const std::filesystem::path& folder) {
  // An existing entry is accepted for now; the check below decides whether it will do. mkdir
  // creates one level, so the parent folder must exist.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail("Failed to write the performance log: cannot create " + folder.string() + ": " + std::strerror(errno));
  }
  struct stat info {};
  // lstat looks at the link itself, so a symbolic link fails the folder test even when it points
  // to a folder.
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    return fail("Failed to write the performance log: " + folder.string() + " is not a folder of this user");
  }
  return {};
}

}  // namespace

nlohmann::json services_config_json(const host::AppConfig& config) {
  // The last three values start as null and are filled in where a lookup succeeds, so each key is
  // present in the answer.
  nlohmann::json answer = {
      {"backendUrl", config.backend_url},
      {"backendAnonKey", config.backend_anon_key},
      {"authCallbackUrl", config.auth_callback_url},
      {"crashReportUrl", config.crash_endpoint},
      {"crashReportEnvironment", config.crash_environment},
      {"homeFolder", nullptr},
      {"perfLogFolder", nullptr},
      {"osVersion", nullptr},
  };
  if (struct utsname system {}; ::uname(&system) == 0) {
    answer["osVersion"] = std::string(system.sysname) + " " + system.release;
  }
  if (auto home = home_dir()) answer["homeFolder"] = home->string();
  if (auto data = app_data_dir()) answer["perfLogFolder"] = (*data / "perf-logs").string();
  return answer;
}

Result<nlohmann::json> answer_auth_storage(std::string_view window_label, std::string_view operation,
                                           const nlohmann::json& args) {
  const std::string service = "host:auth.storage." + std::string(operation);
  if (window_label != "main") return fail("Failed to use the sign-in store: only the main window may");
  if (!args.is_object()) return fail("Invalid arguments for " + service + ": expected an object");
  auto key = text_argument(args, "key", service);
  if (!key) return fail(key.error());
  if (!is_storage_key(*key)) return fail("Invalid arguments for " + service + ": \"key\" is not a storage key");
  auto item = host::SecretItem::open(kAuthSecretService, kAuthSecretAccountPrefix + *key);
  if (!item) return fail("Secret Service error: " + item.error());
  if (operation == "get") {
    auto password = item->read_password();
    if (password) return nlohmann::json(std::move(*password));
    // An absent item is answered with null instead of an error, so the page can tell "nothing
    // stored" from a failed read.
    if (password.error().not_found) return nlohmann::json(nullptr);
    return fail("Secret Service error: " + password.error().description);
  }
  if (operation == "set") {
    auto value = text_argument(args, "value", service);
    if (!value) return fail(value.error());
    if (value->size() > kMaxStoredBytes) return fail("Invalid arguments for " + service + ": \"value\" is too long");
    if (auto stored = item->store_password(*value); !stored) return fail("Secret Service error: " + stored.error());
    return nlohmann::json(nullptr);
  }
  if (operation == "remove") {
    auto removed = item->remove();
    // Removing an item that is not there counts as success, so a repeated removal gives the same
    // answer.
    if (!removed && !removed.error().not_found) return fail("Secret Service error: " + removed.error().description);
    return nlohmann::json(nullptr);
  }
  return fail("Unknown sign-in store operation: " + std::string(operation));
}

// The day is taken in UTC, so a new file begins at midnight UTC. A name such as
// perf-2024-03-05.log has 19 characters and fits the buffer with its terminator.
std::filesystem::path perf_log_path(const std::filesystem::path& data_dir, std::chrono::system_clock::time_point now) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm day{};
  ::gmtime_r(&seconds, &day);
  char name[32];
  std::strftime(name, sizeof(name), "perf-%Y-%m-%d.log", &day);
  return data_dir / "perf-logs" / name;
}

Result<std::filesystem::path> append_perf_log(const std::filesystem::path& data_dir, const nlohmann::json& args,
                                              std::chrono::system_clock::time_point now) {
  constexpr const char* kInvalid = "Invalid arguments for host:perf.appendLog: ";
  // end() stands for both "not an object" and "no such key", so one test covers the two.
  auto lines = args.is_object() ? args.find("lines") : args.end();
  if (lines == args.end() || !lines->is_array()) return fail(std::string(kInvalid) + "\"lines\" must be a list of texts");
  if (lines->size() > kMaxLogLines) return fail(std::string(kInvalid) + "too many lines");
  std::string block;
  // All lines are checked and joined before the file is touched, so one bad line means that none
  // is written.
  for (const auto& line : *lines) {
    if (!line.is_string()) return fail(std::string(kInvalid) + "\"lines\" must be a list of texts");
    std::string text = line.get<std::string>();
    if (text.size() > kMaxLogLineBytes) return fail(std::string(kInvalid) + "a line is too long");
    for (char& c : text) {
      // Line breaks inside a text become spaces, which keeps one entry to one line of the log.
      if (c == '\n' || c == '\r') c = ' ';
    }
    block += text;
    block += '\n';
  }
  const std::filesystem::path file = perf_log_path(data_dir, now);
  // An empty list succeeds without creating the folder or the file.
  if (block.empty()) return file;
  if (auto made = ensure_private_folder(file.parent_path()); !made) return fail(made.error());
  // O_NOFOLLOW makes the open fail when the file name is a symbolic link. Mode 0600 applies when
  // the file is created; an existing file keeps its mode.
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail("Failed to write the performance log: " + file.string() + ": " + std::strerror(errno));
  // One write with O_APPEND puts the whole block at the end, even when another window appends too.
  const ssize_t written = ::write(fd, block.data(), block.size());
  // Saved at once, because close() may change errno.
  const int write_error = errno;
  ::close(fd);
  // A short write is reported as a failure, but the bytes already written stay in the file.
  if (written != static_cast<ssize_t>(block.size())) {
    return fail("Failed to write the performance log: " + file.string() + ": " +
                (written < 0 ? std::strerror(write_error) : "short write"));
  }
  return file;
}

void install_account_services(host::Host& host, const host::AppConfig& config) {
  // The answer is captured by value, so later changes to config do not show in it.
  host.add_service(kServicesConfigService, [answer = services_config_json(config)](
                                               const std::string&, const nlohmann::json&, host::CommandReply reply) {
    reply(true, answer);
  });
  for (const char* name : {kAuthStorageGetService, kAuthStorageSetService, kAuthStorageRemoveService}) {
    // Drops the common prefix, leaving the operation name that answer_auth_storage compares, such
    // as "get". The service names must begin with this prefix.
    const std::string operation = std::string(name).substr(std::string_view("host:auth.storage.").size());
    host.add_service(name, [operation](const std::string& label, const nlohmann::json& args, host::CommandReply reply) {
      // The job runs after the handler has returned, so it holds its own copies; references to
      // label or args could dangle by then.
      secret_worker().post([operation, label, args, reply] {
        auto answer = answer_auth_storage(label, operation, args);
        if (answer) return reply(true, std::move(*answer));
        spdlog::warn("Sign-in store {} failed: {}", operation, answer.error());
        reply(false, answer.error());
      });
    });
  }
  host.add_service(kPerfAppendLogService, [](const std::string&, const nlohmann::json& args, host::CommandReply reply) {
    auto data_dir = app_data_dir();
    if (!data_dir) return reply(false, "Failed to write the performance log: " + data_dir.error());
    auto written = append_perf_log(*data_dir, args, std::chrono::system_clock::now());
    // The page gets null on success; the path of the log file is not passed on.
    if (written) return reply(true, nullptr);
    spdlog::warn("{}", written.error());
    reply(false, written.error());
  });
}

}  // namespace tessary::app
