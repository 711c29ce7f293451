// Stand-in asset table until the generated one lands: serves nothing.
#include "app/assets.h"

namespace app {

const AssetEntry* find_asset(std::string_view) { return nullptr; }
std::span<const AssetEntry> all_assets() { return {}; }
std::optional<ServedAsset> serve_asset(std::string_view) { return std::nullopt; }
std::string_view content_type_for(std::string_view) { return "application/octet-stream"; }

}  // namespace app
