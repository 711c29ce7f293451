// Whole-file reading for the vault service.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/result.h"

namespace vault {

// The file's bytes. Only regular files are read (a folder or a pipe is an error, so a stray
// FIFO never blocks the caller). The error is the system's description of the failure.
// `max_size`: larger files fail with "file too large" before anything is read.
base::Result<std::string> read_whole_file(const std::filesystem::path& path,
                                          std::uint64_t max_size = UINT64_MAX);

// The system's description of `err` (strerror).
std::string errno_text(int err);

}  // namespace vault
