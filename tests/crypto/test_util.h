// Small helpers shared by the crypto tests.
#pragma once

#include <cstdint>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <vector>

namespace crypto_test {

// Reads two digits at a time and ignores an odd one left at the end; std::stoi throws if a pair
// does not start with a hex digit.
inline std::vector<std::uint8_t> unhex(const std::string& hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

inline std::string hex(std::span<const std::uint8_t> bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// A view, not a copy: the string has to outlive it. A temporary lasts only to the end of the full
// expression.
inline std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Non-comment lines of a fixture file, split at blanks.
inline std::vector<std::vector<std::string>> fixture_lines(const std::string& name) {
  // A file that cannot be opened gives no rows and no error, so a loop over the result would check
  // nothing.
  std::ifstream in(std::string(TV_CRYPTO_FIXTURES) + "/" + name);
  std::vector<std::vector<std::string>> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::vector<std::string> row;
    for (std::string f; fields >> f;) row.push_back(f);
    rows.push_back(row);
  }
  return rows;
}

}  // namespace crypto_test
