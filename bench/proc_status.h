#pragma once
// Reads another process's resident size and descriptors, and raises our own
// descriptor limit.

#include <optional>

#include <sys/types.h>

// VmRSS of `pid` in KiB, from /proc/PID/status; none if it cannot be read.
std::optional<long> resident_kib(pid_t pid);
// VmHWM of `pid` in KiB: the most it has been resident since it started.
std::optional<long> peak_resident_kib(pid_t pid);
// The descriptors `pid` holds (entries of /proc/PID/fd); none if unreadable.
std::optional<long> open_descriptors(pid_t pid);

// Raises the soft limit of open files to the hard limit, and the hard limit
// too when `need` is above it and we may (root); returns the new soft limit
// (or the old one if it could not be raised).
long raise_open_files_limit(long need = 0);
