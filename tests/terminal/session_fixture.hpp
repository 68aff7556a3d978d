// A private HOME, an event collector and a session registry of its own for one test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"
#include "terminal/pty_manager.hpp"
#include "terminal/session_events.hpp"

namespace tessary::testing {

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    manager = std::make_unique<terminal::PtyManager>();
    manager->set_event_sink(events.sink());
  }
  // The registry ends its sessions before the home folder goes away.
  void TearDown() override { manager.reset(); }

  terminal::TerminalSessionInfo open(const std::optional<std::string>& shell,
                                     const std::optional<std::string>& cwd = std::nullopt,
                                     const std::optional<std::string>& name = std::nullopt) {
    auto info = manager->create_session(shell, cwd, name);
    EXPECT_TRUE(info) << info.error();
    return info ? *info : terminal::TerminalSessionInfo{};
  }

  void type(const std::string& id, const std::string& text) {
    auto written = manager->write_to_session(id, text);
    ASSERT_TRUE(written) << written.error();
  }

  // Types a command and waits for `expected` in what follows (the quotes in the typed text keep
  // the terminal's echo of the line from matching).
  bool run_and_expect(const std::string& id, const std::string& command, const std::string& expected) {
    const std::size_t from = events.output(id).size();
    if (!manager->write_to_session(id, command + "\n")) return false;
    return events.wait_for_output(id, expected, from);
  }

  TempHome home;
  SessionEvents events;
  std::unique_ptr<terminal::PtyManager> manager;
};

}  // namespace tessary::testing
