#pragma once
// A value, or the reason there is none and what kind of failure it is: the
// one shape every part of the code uses for an outcome that can fail in an
// expected way.
//
//   util::Result<Records> read(...) {
//     if (bad) return util::Fail(util::Kind::corrupt, "line 3: not a number");
//     return records;
//   }
//   auto records = read(...);
//   if (records.Is(util::Kind::not_found)) ...;
//   if (!records.Ok()) report(records.Error());
//   use(records.Value());
//
// Result<> (of void) carries no value: default-constructed it is a success.
// Asking a failure for its value, or a success for its reason or kind, is a
// fault of the caller (checked by assert in debug builds).

#include <cassert>
#include <optional>
#include <string>
#include <utility>

namespace util {

// What went wrong, for callers that branch on it; the reason is for people.
enum class Kind {
  invalid,      // the input can never succeed (not a name, not a number, not a port)
  not_found,    // asked, and there is no such thing
  unavailable,  // could not be asked now: no connection, refused, timed out, link closed
  too_large,    // over a size bound: the reply or message was not read
  corrupt,      // read, but not in the shape it must have
  busy,         // waited past its bound for a turn, or over a limit: try again later
};

// Why there is no value; converts to a Result of any type.
struct Failure {
  Kind kind = Kind::invalid;
  std::string reason;
};

inline Failure Fail(Kind kind, std::string reason) { return Failure{kind, std::move(reason)}; }
// A failure whose kind no caller branches on.
inline Failure Fail(std::string reason) { return Failure{Kind::invalid, std::move(reason)}; }

template <typename T = void>
class [[nodiscard]] Result {
 public:
  Result(T value) : value(std::move(value)) {}
  Result(Failure failure) : kind(failure.kind), reason(std::move(failure.reason)) {}

  bool Ok() const { return value.has_value(); }
  const T& Value() const& {
    assert(Ok());
    return *value;
  }
  T& Value() & {
    assert(Ok());
    return *value;
  }
  T&& Value() && {
    assert(Ok());
    return std::move(*value);
  }
  const std::string& Error() const {
    assert(!Ok());
    return reason;
  }
  Kind ErrorKind() const {
    assert(!Ok());
    return kind;
  }
  // A failure of that kind (false for a success).
  bool Is(Kind wanted) const { return !Ok() && kind == wanted; }

 private:
  std::optional<T> value;
  Kind kind = Kind::invalid;
  std::string reason;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure failure) : failed(true), kind(failure.kind), reason(std::move(failure.reason)) {}

  bool Ok() const { return !failed; }
  const std::string& Error() const {
    assert(!Ok());
    return reason;
  }
  Kind ErrorKind() const {
    assert(!Ok());
    return kind;
  }
  bool Is(Kind wanted) const { return failed && kind == wanted; }

 private:
  bool failed = false;
  Kind kind = Kind::invalid;
  std::string reason;
};

}  // namespace util
