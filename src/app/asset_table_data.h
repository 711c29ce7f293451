// The generated part of the asset table (written by tools/asset_gen at build time):
// the entries and the perfect-hash parameters. Only assets.cpp reads these.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/asset_hash.h"
#include "app/assets.h"

namespace app::asset_table {

inline constexpr std::uint16_t kEmptySlot = 0xFFFF;

extern const AssetEntry kEntries[];
extern const std::size_t kEntryCount;
extern const std::uint16_t kSlots[];  // slot -> index into kEntries, or kEmptySlot
extern const std::uint32_t kSlotCount;
extern const asset_hash::Displacement kDisplacements[];
extern const std::uint32_t kBucketCount;
extern const std::uint64_t kSeed;

}  // namespace app::asset_table
