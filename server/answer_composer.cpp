#include "server/answer_composer.h"

#include <cmath>
#include <limits>
#include <optional>

#include "daemon/reply_framing.h"
#include "encoding/zbase32.h"

namespace {

// The record type code of a JSON number, when it fits a signed 32-bit
// integer once its fraction is cut off; larger numbers would wrap (2^32 + 2
// would pass for vornnet) and are not record types of ours.
std::optional<std::int32_t> type_code(const nlohmann::json& value) {
  constexpr auto lo = std::numeric_limits<std::int32_t>::min();
  constexpr auto hi = std::numeric_limits<std::int32_t>::max();
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(hi)) return std::nullopt;
    return static_cast<std::int32_t>(v);
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (v < lo || v > hi) return std::nullopt;
    return static_cast<std::int32_t>(v);
  }
  const double v = std::trunc(value.get<double>());
  if (!std::isfinite(v) || v < lo || v > hi) return std::nullopt;
  return static_cast<std::int32_t>(v);
}

}  // namespace

void AnswerComposer::start(bool success, const std::vector<std::string>& parts) {
  const std::string* body = rpc::reply_body(success, parts);
  if (!body) {
    answer_ += "; cannot find info on " + name_;
    return;
  }
  try {
    auto parsed = nlohmann::json::parse(*body);
    if (!parsed.contains("entries")) {
      answer_ += "; no results for " + name_;
      return;
    }
    entries_ = std::move(parsed["entries"]);
    // A scalar "entries" walks as one entry and null as none: the JSON
    // library's own iteration.
    next_ = entries_.cbegin();
    compose_next();
  } catch (const std::exception& error) {
    fail(error);
  }
}

void AnswerComposer::resume(const ResolvedAddress& address) {
  waiting_ = false;
  if (address) {
    answer_ += "current-address: ";
    answer_ += encoding::to_zbase32({reinterpret_cast<const char*>(address->data()), address->size()});
    answer_ += ".vorn\n";
  } else if (type_ == VNSType::mirrow && !encrypted_value_.empty()) {
    // The LF below ends this line; no empty line follows such an entry.
    answer_ += "encrypted-value: " + encrypted_value_;
  }
  answer_ += '\n';
  try {
    ++next_;
    compose_next();
  } catch (const std::exception& error) {
    fail(error);
  }
}

void AnswerComposer::fail(const std::exception& error) {
  waiting_ = false;
  answer_ += "; exception thrown while parsing response: ";
  answer_ += error.what();
}

void AnswerComposer::compose_next() {
  if (next_ == entries_.cend()) return;
  compose_entry(*next_);
  waiting_ = true;
}

void AnswerComposer::compose_entry(const nlohmann::json& entry) {
  type_ = VNSType::none;
  encrypted_value_.clear();
  answer_ += "; entry " + std::to_string(counter_++) + " for " + name_ + '\n';
  // Objects walk their members in byte order of the keys, arrays their
  // elements keyed by index, scalars one member with an empty key.
  for (const auto& member : entry.items()) {
    const std::string& key = member.key();
    if (key == "type") {
      append_type(member.value());
    } else if (key == "encrypted_value") {
      encrypted_value_ = member.value().get<std::string>();  // a type error if not a string
    } else if (key != "entry_index") {
      append_field(key, member.value());
    }
  }
}

void AnswerComposer::append_type(const nlohmann::json& value) {
  if (!value.is_number()) return;
  const auto code = type_code(value);
  if (code == static_cast<std::int32_t>(VNSType::mirrow)) {
    type_ = VNSType::mirrow;
    answer_ += "type: mirrow\n";
  } else if (code == static_cast<std::int32_t>(VNSType::vornnet)) {
    type_ = VNSType::vornnet;
    answer_ += "type: vornnet\n";
  } else {
    answer_ += "type: " + value.dump() + '\n';
  }
}

void AnswerComposer::append_field(const std::string& key, const nlohmann::json& value) {
  answer_ += key;
  answer_ += ": ";
  // Strings go out raw, as the daemon holds them; everything else as compact JSON.
  answer_ += value.is_string() ? value.get_ref<const std::string&>() : value.dump();
  answer_ += '\n';
}
