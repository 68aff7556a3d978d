// The answer to "tools/list": the eight tools with their descriptions and argument schemas. It is a
// wire format that agents read, so every text here is fixed; what the tools really read from their
// arguments is stated with the tools themselves.
#pragma once

#include "bin/mcp_server/json_output.hpp"

namespace tessary::mcp {

// {"tools": [...]}, the same for every request and independent of the database.
const Json& tool_catalogue();

}  // namespace tessary::mcp
