#pragma once
// A token bucket: a sustained rate and a burst. Full at first; each taken
// token is one unit of work, and tokens come back at the rate, up to the
// burst. Time is given by the caller (milliseconds of a steady clock), so
// tests need no clock. Pure.

#include <cstdint>

class TokenBucket {
 public:
  // `ratePerSecond` tokens a second, at most `burst` held. Full at `now`.
  TokenBucket(double ratePerSecond, double burst, std::uint64_t now)
      : rate(ratePerSecond / 1000.0), burst(burst), tokens(burst), at(now) {}

  // Takes one token if there is one at `now`. A `now` earlier than the last
  // one seen counts as the last one.
  bool TryTake(std::uint64_t now);
  // The bucket is as full as it can be at `now`: forgetting it loses nothing.
  bool Full(std::uint64_t now) const { return Tokens(now) >= burst; }
  double Tokens(std::uint64_t now) const;

 private:
  double rate;  // tokens a millisecond
  double burst;
  double tokens;
  std::uint64_t at;  // when `tokens` was last brought up to date
};
