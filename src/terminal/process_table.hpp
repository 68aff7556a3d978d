// A snapshot of the machine's process table and the working directory of one process, as agent
// detection needs them. Read from /proc where it exists; `ps` and `lsof` are the slower fallback.
// The parsers of those two tools' output are public so that recorded tables can be replayed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::terminal {

// One process: ids, the command name as `ps -o comm` prints it and the argument string.
struct PsRow {
  std::uint32_t pid = 0;
  std::uint32_t ppid = 0;
  std::string command_name;
  std::string arguments;

  bool operator==(const PsRow&) const = default;
};

class ProcessTable {
 public:
  virtual ~ProcessTable() = default;
  // Every process, in ascending pid order; empty when the table cannot be read.
  virtual std::vector<PsRow> snapshot() const = 0;
  // The process's working directory, or nothing when it cannot be told.
  virtual std::optional<std::string> working_directory(std::uint32_t pid) const = 0;
};

// Reads /proc directly: no child processes, one directory walk per snapshot.
class ProcFsProcessTable final : public ProcessTable {
 public:
  explicit ProcFsProcessTable(std::string proc_root = "/proc");
  std::vector<PsRow> snapshot() const override;
  std::optional<std::string> working_directory(std::uint32_t pid) const override;

 private:
  std::string proc_root_;
};

// Runs `ps -eo pid,ppid,comm,args` and `lsof -a -p PID -d cwd -Fn`.
class PsProcessTable final : public ProcessTable {
 public:
  std::vector<PsRow> snapshot() const override;
  std::optional<std::string> working_directory(std::uint32_t pid) const override;
};

// /proc when this machine has it, else the ps/lsof reader.
std::shared_ptr<const ProcessTable> system_process_table();

// `ps -eo pid,ppid,comm,args` output: the first line is a header and always skipped; malformed
// rows are skipped; whitespace runs split every column (a command name with spaces lends its
// later words to the argument string).
std::vector<PsRow> parse_ps_output(std::string_view text);

// `lsof -Fn` output: the first "n" line that names a path and is not a permission failure.
std::optional<std::string> parse_lsof_cwd(std::string_view text);

}  // namespace tessary::terminal
