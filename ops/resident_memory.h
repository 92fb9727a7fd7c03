#pragma once
// The process's resident memory, for the statistics block.

#include <cstdint>
#include <optional>
#include <string_view>

// Resident bytes from the text of /proc/self/statm (its second field counts
// pages of `pageSize` bytes); none when the text is not of that form. Pure.
std::optional<std::uint64_t> resident_bytes_from_statm(std::string_view statm, std::uint64_t pageSize);

// This process's resident bytes now; none where /proc cannot be read.
// Any thread; a read of one small file.
std::optional<std::uint64_t> resident_bytes();
