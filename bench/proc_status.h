#pragma once
// Reads another process's resident size, and raises our own descriptor limit.

#include <optional>

#include <sys/types.h>

// VmRSS of `pid` in KiB, from /proc/PID/status; none if it cannot be read.
std::optional<long> resident_kib(pid_t pid);

// Raises the soft limit of open files to the hard limit; returns the new
// soft limit (or the old one if it could not be raised).
long raise_open_files_limit();
