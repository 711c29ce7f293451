// The key hash of the asset table, shared by the build-time generator and the lookup, so
// both place every key in the same slot. Header-only and allocation-free.
#pragma once

#include <cstdint>
#include <string_view>

namespace app::asset_hash {

// FNV-1a over the key, then the splitmix64 finaliser so every bit of the result depends on
// every byte (the slot maths below takes separate bit ranges of it).
constexpr std::uint64_t hash(std::string_view key, std::uint64_t seed) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ seed;
  for (unsigned char c : key) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  h ^= h >> 30;
  h *= 0xbf58476d1ce4e5b9ULL;
  h ^= h >> 27;
  h *= 0x94d049bb133111ebULL;
  h ^= h >> 31;
  return h;
}

// Hash and displace: the hash picks a bucket, and the bucket's displacement pair (d0, d1)
// moves all of its keys to free slots: slot = (f1 + d0 * f2 + d1) mod slot_count.
struct Displacement {
  std::uint16_t d0;
  std::uint16_t d1;
};

constexpr std::uint32_t bucket_of(std::uint64_t h, std::uint32_t bucket_count) {
  return static_cast<std::uint32_t>(h % bucket_count);
}

constexpr std::uint32_t slot_of(std::uint64_t h, Displacement d, std::uint32_t slot_count) {
  const std::uint64_t f1 = (h >> 24) % slot_count;
  const std::uint64_t f2 = slot_count > 1 ? 1 + (h >> 44) % (slot_count - 1) : 0;
  return static_cast<std::uint32_t>((f1 + d.d0 * f2 + d.d1) % slot_count);
}

}  // namespace app::asset_hash
