// The launch file: a Markdown file named as the first argument of the window mode.
//
// Detection finds the vault that holds it, records that vault in the registry and makes it
// current, and keeps the file's vault-relative path for the page, which takes it once. The
// pending path is one cell behind its own mutex; detection takes the current-vault lock and
// this one one after the other, never both.
#pragma once

#include <optional>
#include <string>

namespace vault {

// Looks at argv[1]; never fails (an unsuitable argument simply means no launch file).
void detect_launch_file(int argc, char** argv);

void set_launch_file(std::optional<std::string> rel_path);

// The pending launch path, emptied so only the first caller gets it.
std::optional<std::string> take_launch_file();

}  // namespace vault
