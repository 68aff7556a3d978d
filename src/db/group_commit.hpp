// Writes of many threads to the shared connection committed together. A caller's job runs in a
// transaction shared with the jobs of the callers that arrived while the previous one was being
// written, and the call returns once that transaction is on disk: many runs ending (or starting)
// at once share a few disk syncs instead of queueing for one each, and each caller still knows
// that its rows are committed when it goes on.
#pragma once

#include <functional>

#include "common/result.hpp"
#include "common/sqlite.hpp"

namespace tessary::db {

// A job's statements (their own errors are the job's to report: the transaction is committed
// with the other jobs' rows just the same). The job must not take lock_database() itself.
using WriteJob = std::function<void(sqlite::Database&)>;

// Runs `job` in a shared write transaction of the process-wide connection and waits until it is
// committed. The error is the transaction's (begin or commit), for every job in it.
Status write_together(const WriteJob& job);

}  // namespace tessary::db
