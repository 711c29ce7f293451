// Accessors for the files the build embeds (see src/app/CMakeLists.txt).
#include <cstddef>

#include "app/app_context.h"

extern const unsigned char tv_bridge_shim[];
extern const std::size_t tv_bridge_shim_size;
extern const unsigned char tv_window_icon[];
extern const std::size_t tv_window_icon_size;

namespace app {

std::string_view bridge_shim_source() {
  return {reinterpret_cast<const char*>(tv_bridge_shim), tv_bridge_shim_size};
}

std::span<const std::uint8_t> window_icon_png() { return {tv_window_icon, tv_window_icon_size}; }

}  // namespace app
