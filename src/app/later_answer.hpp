// Lets a command answer after its operation has returned. An operation whose work lasts long (a
// manual run may last a day) takes its request's answer with answer_later(), hands the work to a
// thread of its own and returns at once: the router then sends nothing for the returned result,
// and the worker that ran the operation is free again, however many such answers are pending. The
// answer is sent when the work calls it, from the thread the work ends on.
//
//   router.bind("run_schedule_now", [](std::string id) {
//     run_threads().run_all({[id, answer = app::answer_later()] { answer(run_schedule_now(id)); }});
//   });
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "app/router.hpp"
#include "common/result.hpp"

namespace tessary::app {

// A request's answer, taken over from the router. Copies share it; the first call answers and
// later ones are ignored. When the last copy goes without a call (a thread that could not be
// made, a bug), the request is answered with an error, so no caller waits for ever.
class LaterAnswer {
 public:
  class Target {
   public:
    virtual ~Target() = default;
    virtual void give(Result<ReplyBody> result) = 0;
  };

  explicit LaterAnswer(std::shared_ptr<Target> target) : target_(std::move(target)) {}

  template <typename T>
  void operator()(Result<T> result) const {
    if (result) {
      target_->give(ReplyBody::of(std::move(*result)));
    } else {
      target_->give(fail(std::move(result.error())));
    }
  }

 private:
  std::shared_ptr<Target> target_;
};

// Takes the answer of the request whose operation runs on this thread. Only from inside an
// operation the router runs (std::logic_error otherwise), at most once per request.
LaterAnswer answer_later();

}  // namespace tessary::app
