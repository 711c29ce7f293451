// SecureBuffer: the one owner of secret bytes (passwords, keys, tokens, secret texts).
//
// A fixed-capacity heap block that is overwritten with zeros (capacity included) before it is
// released: on destruction, on move-assignment over it, on growth and on clear(). Copies are
// explicit (clone()). Not thread-safe; one owner at a time, like a std::vector.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace crypto {

class SecureBuffer {
 public:
  SecureBuffer() = default;
  // n zero bytes.
  explicit SecureBuffer(std::size_t n);
  SecureBuffer(const SecureBuffer&) = delete;
  SecureBuffer& operator=(const SecureBuffer&) = delete;
  SecureBuffer(SecureBuffer&& other) noexcept;
  SecureBuffer& operator=(SecureBuffer&& other) noexcept;
  ~SecureBuffer();

  static SecureBuffer from(std::span<const std::uint8_t> bytes);
  static SecureBuffer from_text(std::string_view text);

  SecureBuffer clone() const { return from(bytes()); }

  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::uint8_t& operator[](std::size_t i) { return data_[i]; }
  std::uint8_t operator[](std::size_t i) const { return data_[i]; }

  std::span<std::uint8_t> bytes() { return {data_, size_}; }
  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
  // The bytes as text (a view; valid while the buffer lives unchanged).
  std::string_view view() const { return {reinterpret_cast<const char*>(data_), size_}; }
  // NUL-terminated text for C interfaces; the terminator is kept in the spare capacity.
  const char* c_str();

  // Grows (wiping the old block) when the capacity is too small.
  void append(std::span<const std::uint8_t> more);
  void append(std::string_view more);
  void push_back(std::uint8_t b);
  // Shrinks in place (the dropped tail is wiped) or grows with zero bytes.
  void resize(std::size_t n);
  void reserve(std::size_t capacity);
  // Wipes and releases the block.
  void clear();

 private:
  void grow_to(std::size_t capacity);
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Constant-time equality of two byte strings (lengths are not secret).
bool secure_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// Overwrites bytes with zeros in a way the compiler cannot drop.
void wipe(void* p, std::size_t n);

namespace test_hooks {
// Called with each block just before it is released (after wiping); for memory tests only.
using ReleaseObserver = void (*)(const std::uint8_t* block, std::size_t capacity);
void set_release_observer(ReleaseObserver observer);
}  // namespace test_hooks

}  // namespace crypto
