/*
 * Implements the heap block behind SecureBuffer, plus wiping and comparison helpers. Blocks are
 * given up through release(), which zeroes the full capacity before freeing. Growth allocates a
 * new block, copies, and then releases the old one, so pointers and views taken earlier become
 * invalid. A buffer without a block has a null pointer and zero size and capacity, which release()
 * accepts.
 */
#include "crypto/secure_buffer.h"

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

namespace crypto {
namespace {

std::atomic<test_hooks::ReleaseObserver> g_release_observer{nullptr};

void release(std::uint8_t* block, std::size_t capacity) {
  if (!block) return;
  sodium_memzero(block, capacity);
  // The observer runs after the wipe and before the free, so it can still read the block and
  // should find zeros.
  if (auto observer = g_release_observer.load(std::memory_order_acquire)) observer(block, capacity);
  ::operator delete[](block);
}

}  // namespace

void wipe(void* p, std::size_t n) {
  if (p && n) sodium_memzero(p, n);
}

bool secure_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  // sodium_memcmp takes the same time wherever the bytes differ, so timing does not tell how much
  // of a guess was right.
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

SecureBuffer::SecureBuffer(std::size_t n) {
  grow_to(n);
  size_ = n;
}

SecureBuffer::SecureBuffer(SecureBuffer&& other) noexcept
    : data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
  // The source must lose its pointer, or both destructors would free the same block.
  other.data_ = nullptr;
  other.size_ = other.capacity_ = 0;
}

SecureBuffer& SecureBuffer::operator=(SecureBuffer&& other) noexcept {
  // Without this test, self-assignment would free the block and then keep pointing at it.
  if (this != &other) {
    release(data_, capacity_);
    data_ = other.data_;
    size_ = other.size_;
    capacity_ = other.capacity_;
    other.data_ = nullptr;
    other.size_ = other.capacity_ = 0;
  }
  return *this;
}

SecureBuffer::~SecureBuffer() { release(data_, capacity_); }

SecureBuffer SecureBuffer::from(std::span<const std::uint8_t> bytes) {
  SecureBuffer b;
  b.append(bytes);
  return b;
}

SecureBuffer SecureBuffer::from_text(std::string_view text) {
  SecureBuffer b;
  b.append(text);
  return b;
}

void SecureBuffer::grow_to(std::size_t capacity) {
  if (capacity <= capacity_) return;
  // One spare byte so c_str() never has to reallocate.
  std::size_t new_capacity = std::max<std::size_t>(capacity + 1, 16);
  // Allocating before touching the old block means a throwing new leaves the buffer as it was.
  auto* block = static_cast<std::uint8_t*>(::operator new[](new_capacity));
  std::memset(block, 0, new_capacity);
  if (size_) std::memcpy(block, data_, size_);
  release(data_, capacity_);
  data_ = block;
  capacity_ = new_capacity;
}

void SecureBuffer::reserve(std::size_t capacity) { grow_to(capacity); }

const char* SecureBuffer::c_str() {
  grow_to(size_ + 1);
  data_[size_] = 0;
  return reinterpret_cast<const char*>(data_);
}

void SecureBuffer::append(std::span<const std::uint8_t> more) {
  if (more.empty()) return;
  if (size_ + more.size() > capacity_) {
    // Copy into the new block before the old one is wiped: `more` may point into it.
    std::size_t new_capacity = std::max<std::size_t>({size_ + more.size() + 1, capacity_ * 2, 16});
    auto* block = static_cast<std::uint8_t*>(::operator new[](new_capacity));
    std::memset(block, 0, new_capacity);
    if (size_) std::memcpy(block, data_, size_);
    std::memcpy(block + size_, more.data(), more.size());
    release(data_, capacity_);
    data_ = block;
    capacity_ = new_capacity;
  } else {
    std::memmove(data_ + size_, more.data(), more.size());
  }
  // Updated last, because both branches write at the old end.
  size_ += more.size();
}

void SecureBuffer::append(std::string_view more) {
  append(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(more.data()), more.size()));
}

void SecureBuffer::push_back(std::uint8_t b) { append(std::span<const std::uint8_t>(&b, 1)); }

void SecureBuffer::resize(std::size_t n) {
  if (n > capacity_) grow_to(n);
  // Shrinking from 10 to 4 wipes bytes 4 to 9 at once and keeps the block, so the dropped secret
  // does not linger until release.
  if (n < size_) sodium_memzero(data_ + n, size_ - n);
  else if (n > size_) std::memset(data_ + size_, 0, n - size_);
  size_ = n;
}

void SecureBuffer::clear() {
  release(data_, capacity_);
  data_ = nullptr;
  size_ = capacity_ = 0;
}

namespace test_hooks {
void set_release_observer(ReleaseObserver observer) {
  g_release_observer.store(observer, std::memory_order_release);
}
}  // namespace test_hooks

}  // namespace crypto
