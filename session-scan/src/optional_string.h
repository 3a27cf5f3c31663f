// A string read from a file: absent or present, and present-and-empty is not absent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orva {

using OptionalString = std::optional<std::string>;

// The string's value as a view, absent when it is.
inline std::optional<std::string_view> viewOf(const OptionalString& text) {
    return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

}  // namespace orva
