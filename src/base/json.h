// JSON conventions shared by the core: dumping never throws on invalid UTF-8.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace base {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// Compact JSON text; invalid UTF-8 in strings is replaced by U+FFFD instead of throwing.
template <typename Json>
std::string dump_json(const Json& value, int indent = -1) {
  return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace base
