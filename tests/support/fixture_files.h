// Files of the test-only fixtures folder, served in front of the asset table.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace test_host {

struct FixtureFile {
  std::string bytes;
  std::string content_type;
};

// The canonical form of the fixtures folder; an error when it is not an existing folder.
base::Result<std::string> fixtures_root(const std::string& folder);

// The file for a request path ("/" means "/index.html"), confined to `root` (canonical):
// "." and ".." segments and links that lead outside are refused. nullopt when there is none.
// The content type is the asset table's, by extension.
std::optional<FixtureFile> read_fixture(const std::string& root, std::string_view request_path);

}  // namespace test_host
