/*
 * Draws random UUIDs through libuuid; new_id puts the caller's prefix in front, adding no
 * separator.
 */
#include "common/ids.hpp"

#include <uuid/uuid.h>

namespace tessary {

std::string new_uuid_v4() {
  uuid_t raw;
  uuid_generate_random(raw);
  // 36 characters plus the terminating null.
  char text[37];
  uuid_unparse_lower(raw, text);
  return text;
}

std::string new_id(std::string_view prefix) {
  std::string id(prefix);
  id += new_uuid_v4();
  return id;
}

}  // namespace tessary
