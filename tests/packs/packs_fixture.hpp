// A fresh library with the real command router bound, so that content travels as the interface
// sends it: JSON text read back through the records' readers.
#pragma once

#include <string>

#include "app/router.hpp"
#include "commands/library_bindings.hpp"
#include "library/library_fixture.hpp"

namespace tessary::testing {

class PacksTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    commands::bind_library_commands(router_);
  }

  // The reply as compact JSON text, or "error: " and the error text.
  std::string call(std::string_view name, const app::Json& args = app::Json::object()) {
    auto answer = router_.call(name, args);
    return answer ? answer->dump() : "error: " + answer.error();
  }

  app::Json call_json(std::string_view name, const app::Json& args = app::Json::object()) {
    auto answer = router_.call(name, args);
    EXPECT_TRUE(answer) << name << ": " << (answer ? "" : answer.error());
    return answer ? app::Json::parse(answer->dump()) : app::Json();
  }

  app::Runtime runtime_{1, 1};
  app::Router router_{runtime_};
};

}  // namespace tessary::testing
