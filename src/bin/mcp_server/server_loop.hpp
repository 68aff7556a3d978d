// The protocol loop: one thread reads and frames messages, the main thread answers them strictly
// in order. Reading goes on while a run is in progress, so a client's "notifications/cancelled"
// for the running request reaches it; everything else waits its turn, up to 64 MiB of queued
// text, beyond which reading pauses until the main thread catches up.
#pragma once

#include "bin/mcp_server/protocol.hpp"

namespace tessary::mcp {

// Serves until the input ends (0) or cannot be followed any more (1, after a line on stderr).
int serve(ServerState& state, int input_fd, int output_fd);

}  // namespace tessary::mcp
