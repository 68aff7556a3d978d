// Result types shared by every layer: the error is the user-facing text.
#pragma once

#include <expected>
#include <string>

namespace tessary {

template <typename T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace tessary
