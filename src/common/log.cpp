/*
 * Gives spdlog a default logger whose one sink discards everything.
 */
#include "common/log.hpp"

#include <spdlog/sinks/null_sink.h>

namespace tessary {

void install_silent_logger() {
  auto logger = std::make_shared<spdlog::logger>("tessary", std::make_shared<spdlog::sinks::null_sink_mt>());
  // Lets debug messages through to sinks attached later.
  logger->set_level(spdlog::level::debug);
  spdlog::set_default_logger(std::move(logger));
}

}  // namespace tessary
