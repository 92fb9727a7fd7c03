#include "bench/proc_status.h"

#include <dirent.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

std::optional<long> status_kib(pid_t pid, const char* key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  const std::string prefix = key;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  }
  return std::nullopt;
}

}  // namespace

std::optional<long> resident_kib(pid_t pid) { return status_kib(pid, "VmRSS:"); }

std::optional<long> peak_resident_kib(pid_t pid) { return status_kib(pid, "VmHWM:"); }

std::optional<long> open_descriptors(pid_t pid) {
  DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (dir == nullptr) return std::nullopt;
  long count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count;
}

long raise_open_files_limit(long need) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
  rlimit raised = limit;
  if (need > 0 && static_cast<rlim_t>(need) > raised.rlim_max) raised.rlim_max = static_cast<rlim_t>(need);
  raised.rlim_cur = raised.rlim_max;
  if (raised.rlim_cur != limit.rlim_cur && setrlimit(RLIMIT_NOFILE, &raised) != 0) {
    // Not allowed to raise the hard limit: the soft one up to it is still ours.
    raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) != 0) return static_cast<long>(limit.rlim_cur);
  }
  return static_cast<long>(raised.rlim_cur);
}
