// Collects the events of terminal sessions for a test and waits for them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "terminal/pty_session.hpp"

namespace tessary::testing {

// Records the events that terminal sessions send from other threads and lets a test wait for them.
// The sink sorts each event by its name prefix into a shared state, under a mutex, and wakes the
// waiters. The read methods return copies taken under the same mutex, so a test can inspect them
// while events keep arriving. The waiting helpers are built on one loop that re-evaluates a
// condition over those copies until it holds or time runs out.
class SessionEvents {
 public:
  static constexpr auto kPatience = std::chrono::seconds(20);

  // Stays valid after this object is gone: a late event lands in the shared state.
  terminal::EventSink sink() const {
    return [state = state_](std::string event, nlohmann::json payload) {
      std::lock_guard lock(state->mutex);
      if (event.starts_with("terminal-output:")) {
        // 16 is the length of "terminal-output:", so what remains is the session id; for
        // "terminal-exit:" below it is 14. Changing a prefix means changing its number.
        state->outputs[event.substr(16)].push_back(payload.get<std::string>());
      } else if (event.starts_with("terminal-exit:")) {
        state->exits[event.substr(14)].push_back(payload);
      } else {
        // Kept apart so that a test can notice event names it did not expect.
        state->unknown.push_back(event);
      }
      state->changed.notify_all();
    };
  }

  std::vector<std::string> chunks(const std::string& id) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->outputs.find(id);
    // An unknown id gives an empty list and, unlike operator[], adds no entry to the map.
    return it == state_->outputs.end() ? std::vector<std::string>{} : it->second;
  }

  std::string output(const std::string& id) const {
    std::string joined;
    for (const auto& chunk : chunks(id)) joined += chunk;
    return joined;
  }

  std::vector<nlohmann::json> exits(const std::string& id) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->exits.find(id);
    return it == state_->exits.end() ? std::vector<nlohmann::json>{} : it->second;
  }

  std::vector<std::string> unknown_events() const {
    std::lock_guard lock(state_->mutex);
    return state_->unknown;
  }

  bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds patience = kPatience) const {
    auto deadline = std::chrono::steady_clock::now() + patience;
    std::unique_lock lock(state_->mutex);
    while (true) {
      // The condition runs unlocked because it usually calls output() or exits(), which lock this
      // same non-recursive mutex and would deadlock.
      lock.unlock();
      bool ok = done();
      lock.lock();
      if (ok) return true;
      // Sleeps at most 50 ms at a time. An event may arrive between the check and the relock, and
      // some conditions, such as a process being gone, notify nobody; both are picked up by the
      // next round.
      if (state_->changed.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() +
                                                                  std::chrono::milliseconds(50))) ==
              std::cv_status::timeout &&
          std::chrono::steady_clock::now() >= deadline) {
        lock.unlock();
        // One last check after the deadline, so a condition that came true during the final wait
        // still counts.
        return done();
      }
    }
  }

  // Waits until the session's output holds `needle` at or after byte `from`.
  bool wait_for_output(const std::string& id, const std::string& needle, std::size_t from = 0) const {
    return wait_until([&] {
      // Searches the joined text, so a needle split across two events is still found.
      std::string text = output(id);
      return text.size() >= from && text.find(needle, from) != std::string::npos;
    });
  }

  bool wait_for_exit(const std::string& id) const {
    return wait_until([&] { return !exits(id).empty(); });
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, std::vector<std::string>> outputs;
    std::map<std::string, std::vector<nlohmann::json>> exits;
    std::vector<std::string> unknown;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tessary::testing
