#include "limits/token_bucket.h"

#include <algorithm>

double TokenBucket::Tokens(std::uint64_t now) const {
  if (now <= at) return tokens;
  return std::min(burst, tokens + static_cast<double>(now - at) * rate);
}

bool TokenBucket::TryTake(std::uint64_t now) {
  tokens = Tokens(now);
  at = std::max(at, now);
  if (tokens < 1.0) return false;
  tokens -= 1.0;
  return true;
}
