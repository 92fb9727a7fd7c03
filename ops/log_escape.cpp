#include "ops/log_escape.h"

std::string escape_for_log(std::string_view name) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(name.size());
  for (unsigned char c : name) {
    if (c >= 0x20 && c <= 0x7e && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      out.append({'\\', 'x', digits[c >> 4], digits[c & 0xf]});
    }
  }
  return out;
}

std::string name_for_log(std::string_view name) {
  if (name.size() <= kMaxLoggedNameBytes) return escape_for_log(name);
  return escape_for_log(name.substr(0, kMaxLoggedNameBytes)) + "... (" + std::to_string(name.size()) + " bytes)";
}
