#pragma once
// A value, or the reason there is none: the one shape every part of the code
// uses for an outcome that can fail in an expected way.
//
//   util::Result<Records> read(...) {
//     if (bad) return util::Fail("line 3: not a number");
//     return records;
//   }
//   auto records = read(...);
//   if (!records.Ok()) report(records.Error());
//   use(records.Value());
//
// Result<> (of void) carries no value: default-constructed it is a success.
// Asking a failure for its value, or a success for its reason, is a fault of
// the caller (checked by assert in debug builds).

#include <cassert>
#include <optional>
#include <string>
#include <utility>

namespace util {

// Why there is no value; converts to a Result of any type.
struct Failure {
  std::string reason;
};

inline Failure Fail(std::string reason) { return Failure{std::move(reason)}; }

template <typename T = void>
class [[nodiscard]] Result {
 public:
  Result(T value) : value(std::move(value)) {}
  Result(Failure failure) : reason(std::move(failure.reason)) {}

  bool Ok() const { return value.has_value(); }
  const T& Value() const& { assert(Ok()); return *value; }
  T& Value() & { assert(Ok()); return *value; }
  T&& Value() && { assert(Ok()); return std::move(*value); }
  const std::string& Error() const { assert(!Ok()); return reason; }

 private:
  std::optional<T> value;
  std::string reason;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure failure) : failed(true), reason(std::move(failure.reason)) {}

  bool Ok() const { return !failed; }
  const std::string& Error() const { assert(!Ok()); return reason; }

 private:
  bool failed = false;
  std::string reason;
};

}  // namespace util
