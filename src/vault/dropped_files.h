// Files the user dropped on the window from another program (a file manager): the shell sees
// their file:// addresses in the drag, and only those may be read back by the page, so the page
// can take in what it was given without reaching any other file. Thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vault {

// Remembers the addresses of one drag over the window (the most recent ones are kept).
void allow_dropped_uris(const std::vector<std::string>& uris);

// The addresses of the latest drag over the window, once: WebKitGTK shows the page that a drop
// carries addresses, but not the addresses themselves. Empty after a take.
std::vector<std::string> take_dragged_uris();

// "data:{mime};base64,{bytes}" of the local file a remembered file:// address names. An address
// that was not dropped, is not a local file:// address, or names no regular file is refused
// with "Invalid path: {uri}"; a file over kMaxAttachmentBytes or one that cannot be read gives
// "Failed to read {uri}: {system's description}".
base::Result<std::string> read_dropped_file(const std::string& uri, std::string_view mime);

}  // namespace vault
