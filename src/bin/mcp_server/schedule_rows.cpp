#include "bin/mcp_server/schedule_rows.hpp"

#include <cstdint>
#include <limits>
#include <string>

namespace tessary::mcp {
namespace {

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

// Reads the columns of one row in order, each as the type its member needs.
class RowReader {
 public:
  explicit RowReader(const sqlite::Statement& row) : row_(row) {}

  Result<Json> text() { return read(false, [&] { return Json(row_.column_text(index_)); }, SQLITE_TEXT); }
  Result<Json> optional_text() { return read(true, [&] { return Json(row_.column_text(index_)); }, SQLITE_TEXT); }
  Result<Json> integer() { return read(false, [&] { return Json(row_.column_int(index_)); }, SQLITE_INTEGER); }
  Result<Json> optional_integer() { return read(true, [&] { return Json(row_.column_int(index_)); }, SQLITE_INTEGER); }

  Result<Json> integer32(bool nullable = false) {
    int type = sqlite3_column_type(row_.handle(), index_);
    if (type == SQLITE_INTEGER) {
      std::int64_t value = row_.column_int(index_);
      if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
        return fail("Integer " + std::to_string(value) + " out of range at index " + std::to_string(index_++));
      }
      ++index_;
      return Json(value);
    }
    if (type == SQLITE_NULL && nullable) {
      ++index_;
      return Json(nullptr);
    }
    return mismatch(type);
  }

  Result<Json> flag() {
    auto value = integer32();
    if (!value) return value;
    return Json(value->get<std::int64_t>() != 0);
  }

  // REAL or INTEGER; NULL gives `if_null`.
  Result<Json> number_or(double if_null) {
    int type = sqlite3_column_type(row_.handle(), index_);
    if (type == SQLITE_NULL) {
      ++index_;
      return Json(if_null);
    }
    if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return mismatch(type);
    return Json(row_.column_double(index_++));
  }

  Result<Json> text_or(const char* if_null) {
    int type = sqlite3_column_type(row_.handle(), index_);
    if (type == SQLITE_NULL) {
      ++index_;
      return Json(if_null);
    }
    return text();
  }

 private:
  template <typename Make>
  Result<Json> read(bool nullable, Make make, int wanted) {
    int type = sqlite3_column_type(row_.handle(), index_);
    if (type == SQLITE_NULL && nullable) {
      ++index_;
      return Json(nullptr);
    }
    if (type != wanted) return mismatch(type);
    Json value = make();
    ++index_;
    return value;
  }

  std::unexpected<std::string> mismatch(int type) {
    std::string text = std::string("Invalid column type ") + type_name(type) + " at index: " +
                       std::to_string(index_) + ", name: " + row_.column_name(index_);
    ++index_;
    return fail(text);
  }

  const sqlite::Statement& row_;
  int index_ = 0;
};

// Collects the members column by column; stops at the first column that does not read.
struct ObjectBuilder {
  std::vector<std::pair<const char*, Json>> fields;
  std::string error;
  void add(const char* name, Result<Json> value) {
    if (!error.empty()) return;
    if (!value) {
      error = value.error();
      return;
    }
    fields.emplace_back(name, std::move(*value));
  }
  Result<std::vector<std::pair<const char*, Json>>> finish_fields() {
    if (!error.empty()) return fail(error);
    return std::move(fields);
  }
  Result<Json> finish() {
    if (!error.empty()) return fail(error);
    Json object = Json::object();
    for (auto& [name, value] : fields) object[name] = std::move(value);
    return object;
  }
};

}  // namespace

Result<ScheduleFields> schedule_fields(const sqlite::Statement& row) {
  RowReader read(row);
  ObjectBuilder out;
  out.add("id", read.text());
  out.add("name", read.text());
  out.add("command", read.text());
  out.add("snippetId", read.optional_text());
  out.add("workingDirectory", read.text());
  out.add("cronExpression", read.text());
  out.add("isEnabled", read.flag());
  out.add("timeoutSeconds", read.integer());
  out.add("requireConfirm", read.flag());
  out.add("envVars", read.optional_text());
  out.add("retryCount", read.integer32());
  out.add("retryIntervalSeconds", read.integer());
  out.add("notifyOnSuccess", read.flag());
  out.add("notifyOnFailure", read.flag());
  out.add("ownerId", read.text());
  out.add("createdAt", read.integer());
  out.add("updatedAt", read.integer());
  out.add("lastRunAt", read.optional_integer());
  out.add("nextRunAt", read.optional_integer());
  out.add("lastStatus", read.optional_text());
  out.add("timezone", read.optional_text());
  out.add("onSuccessScheduleId", read.optional_text());
  out.add("onFailureScheduleId", read.optional_text());
  out.add("conditionCommand", read.optional_text());
  out.add("conditionTimeoutSeconds", read.optional_integer());
  out.add("flowGroupId", read.optional_text());
  out.add("flowX", read.number_or(0.0));
  out.add("flowY", read.number_or(0.0));
  out.add("timeoutMode", read.text_or("total"));
  out.add("idleTimeoutSeconds", read.optional_integer());
  out.add("longRunMultiplier", read.number_or(2.0));
  return out.finish_fields();
}

Result<Json> schedule_from_row(const sqlite::Statement& row) {
  auto fields = schedule_fields(row);
  if (!fields) return fail(fields.error());
  Json object = Json::object();
  for (auto& [name, value] : *fields) object[name] = std::move(value);
  return object;
}

Result<Json> execution_from_row(const sqlite::Statement& row) {
  RowReader read(row);
  ObjectBuilder out;
  out.add("id", read.text());
  out.add("scheduleId", read.text());
  out.add("startedAt", read.integer());
  out.add("finishedAt", read.integer());
  out.add("durationMs", read.integer());
  out.add("exitCode", read.integer32(true));
  out.add("stdout", read.optional_text());
  out.add("stderr", read.optional_text());
  out.add("status", read.text());
  out.add("attempt", read.integer32());
  out.add("triggerSource", read.text());
  out.add("parentExecutionId", read.optional_text());
  out.add("chainDepth", read.integer32());
  out.add("conditionOutput", read.optional_text());
  return out.finish();
}

}  // namespace tessary::mcp
