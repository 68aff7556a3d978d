#include "bin/mcp_server/json_output.hpp"

namespace tessary::mcp {

std::string write_compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string write_pretty(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

}  // namespace tessary::mcp
