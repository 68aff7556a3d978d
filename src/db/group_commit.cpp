/*
 * Lets one waiting thread commit the jobs of many. write_together queues a request that lives on
 * its caller's stack; a caller that finds no write running takes the whole queue, runs it through
 * write_batch, then gives each request the shared status and wakes the rest.
 */
#include "db/group_commit.hpp"

#include <spdlog/spdlog.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "db/connection.hpp"

namespace tessary::db {
namespace {

struct Request {
  const WriteJob* job;
  bool done = false;
  Status status;
};

struct GroupWriter {
  std::mutex mutex;
  std::condition_variable written;
  std::vector<Request*> waiting;
  bool writing = false;
};

GroupWriter& group_writer() {
  static auto* writer = new GroupWriter();  // threads of runs may still write while statics go
  return *writer;
}

Status write_batch(const std::vector<Request*>& batch) {
  auto db = lock_database();
  auto transaction = sqlite::Transaction::begin(*db);
  if (!transaction) return fail(transaction.error());
  for (Request* request : batch) {
    // A throwing job is only logged, so the others still commit; rows it wrote before throwing are
    // committed too.
    try {
      (*request->job)(*db);
    } catch (const std::exception& error) {
      spdlog::error("A database write failed: {}", error.what());
    }
  }
  return transaction->commit();
}

}  // namespace

Status write_together(const WriteJob& job) {
  GroupWriter& w = group_writer();
  Request mine{&job};
  std::unique_lock lock(w.mutex);
  w.waiting.push_back(&mine);
  while (!mine.done) {
    if (w.writing) {
      w.written.wait(lock);
      continue;
    }
    // This caller writes everything that waits, its own job included.
    w.writing = true;
    std::vector<Request*> batch = std::move(w.waiting);
    w.waiting.clear();
    // Released during the disk write so that new callers can queue up; they form the next batch.
    lock.unlock();
    Status status;
    // An exception leaving here would keep `writing` true and the other callers waiting forever.
    try {
      status = write_batch(batch);
    } catch (const std::exception& error) {
      status = fail(error.what());
    }
    lock.lock();
    for (Request* request : batch) {
      request->status = status;
      request->done = true;
    }
    w.writing = false;
    w.written.notify_all();
  }
  return mine.status;
}

}  // namespace tessary::db
