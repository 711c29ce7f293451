// A JSON value type whose every heap block (strings, the parser's token buffer, object and
// array cells) is overwritten with zeros before it is released. For parsing texts that may
// carry secrets (command arguments with passwords or codes, replies with device tokens).
#pragma once

#include <string.h>

#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace base {

template <typename T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() noexcept = default;
  template <typename U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    explicit_bzero(static_cast<void*>(p), n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  template <typename U>
  bool operator==(const WipingAllocator<U>&) const noexcept { return true; }
};

using wiping_string = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

using secret_json = nlohmann::basic_json<std::map, std::vector, wiping_string, bool, std::int64_t, std::uint64_t,
                                         double, WipingAllocator>;

// Wipes the bytes of a string in place (its short-string buffer or heap block).
inline void wipe_string(std::string& s) { explicit_bzero(s.data(), s.size()); }

}  // namespace base
