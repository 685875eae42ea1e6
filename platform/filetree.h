// Free space of a drive, for the clean-up of old picture days (the folders
// themselves are walked with platform/heldfolder.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// Free space that ordinary users may fill, in MiB (1,048,576 bytes), of the
// file system that holds hostPath; nullopt when it cannot be read.
std::optional<uint64_t> FreeDiskSpaceMB(const std::string& hostPath);

}  // namespace plat
