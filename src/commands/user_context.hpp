// The current owner of the local data and the claiming of data made before signing in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/result.hpp"

namespace tessary::commands {

inline constexpr const char* kAnonymousOwner = "LOCAL_ANONYMOUS";

// The user_id of the current_user row. Never fails: a missing row, an empty (or NULL) value and any
// failure of the lookup itself (the table missing or unreadable) mean the anonymous owner. Takes
// the database lock itself: call it before taking the lock.
Result<std::string> get_current_owner_id();

struct UnclaimedDataCounts {
  std::int32_t snippets = 0;
  std::int32_t folders = 0;
  std::int32_t tags = 0;
};

Status set_current_user(const std::string& user_id, const std::optional<std::string>& email,
                        const std::optional<std::string>& display_name);
Status clear_current_user();
UnclaimedDataCounts get_unclaimed_data_counts();
// Both run in one transaction: a failure leaves every row as it was.
Status claim_local_data(const std::string& user_id);
Status delete_unclaimed_data();

}  // namespace tessary::commands
