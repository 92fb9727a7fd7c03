#include "stub/records_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <optional>
#include <set>
#include <sstream>

#include "stub/address_text.h"
#include "vns/vns_type.h"

namespace stub {

namespace {

using nlohmann::json;

// Quoting escapes line breaks, which keeps a fault on one line. The replace handler puts U+FFFD in
// place of bytes that are not UTF-8, where the default would throw.
std::string json_quoted(std::string_view text) {
  return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

// Collects fault lines as "LABEL: WHERE: WHAT".
class Faults {
 public:
  explicit Faults(std::string_view label) : label(label) {}

  void Add(const std::string& where, const std::string& what) {
    lines.push_back(label + ": " + (where.empty() ? "" : where + ": ") + what);
  }

  bool Any() const { return !lines.empty(); }

  // Every line, joined by LF, as the reason a file is refused.
  util::Failure AsFailure() const {
    std::string text;
    for (const auto& line : lines) text += (text.empty() ? "" : "\n") + line;
    return util::Fail(std::move(text));
  }

 private:
  std::string label;
  std::vector<std::string> lines;
};

// The JSON reader keeps the last of two equal keys without a word, so a name
// written twice would silently lose records. This watches the parse for them.
class DuplicateKeys {
 public:
  // Called by the parser for its events. `frames` mirrors the objects and lists now open, so a key
  // is compared only with the keys of its own object: "type" in two records is no repeat. For
  // {"names":{"a":1,"a":2}} the second "a" comes with two frames open, the inner one under
  // "names", and insert() finds it taken.
  bool operator()(json::parse_event_t event, const json& parsed) {
    using E = json::parse_event_t;
    if (event == E::object_start || event == E::array_start) {
      const std::string under = lastKey.empty() && !frames.empty() ? frames.back().under : lastKey;
      frames.push_back({{}, under});
      lastKey.clear();
    } else if ((event == E::object_end || event == E::array_end) && !frames.empty()) {
      frames.pop_back();
    } else if (event == E::key && !frames.empty()) {
      lastKey = parsed.get<std::string>();
      if (!frames.back().keys.insert(lastKey).second) Report();
    }
    return true;
  }

  std::vector<std::string> found;

 private:
  void Report() {
    // Two open frames, the second under "names", mean that the key is itself a name; the same key
    // deeper down is an ordinary member.
    if (frames.size() == 2 && frames[1].under == "names") {
      found.push_back("name " + json_quoted(lastKey) + " appears more than once");
    } else {
      const std::string& under = frames.back().under;
      found.push_back("key " + json_quoted(lastKey) + " appears more than once" +
                      (under.empty() ? "" : " in " + json_quoted(under)));
    }
  }

  struct Frame {
    std::set<std::string> keys;
    std::string under;  // the key whose value holds this object or list
  };
  std::vector<Frame> frames;
  std::string lastKey;
};

// The parser's text without its "[json.exception...] " prefix.
std::string parser_message(const json::exception& error) {
  std::string_view text = error.what();
  const auto end = text.find("] ");
  if (end != std::string_view::npos) text.remove_prefix(end + 2);
  return std::string(text);
}

void check_members(const json& object, std::initializer_list<std::string_view> allowed, const std::string& where,
                   Faults& faults) {
  for (const auto& [key, value] : object.items()) {
    bool known = false;
    for (auto name : allowed) known = known || key == name;
    if (known) continue;
    std::string list;
    for (auto name : allowed) list += (list.empty() ? "" : ", ") + json_quoted(name);
    faults.Add(where, "unknown member " + json_quoted(key) + " (allowed: " + list + ")");
  }
}

std::optional<std::int32_t> read_type(const json& record, const std::string& where, Faults& faults) {
  const auto type = record.find("type");
  if (type == record.end()) {
    faults.Add(where, "\"type\" is missing");
    return std::nullopt;
  }
  if (type->is_string()) {
    if (*type == "vornnet") return static_cast<std::int32_t>(VNSType::vornnet);
    if (*type == "mirrow") return static_cast<std::int32_t>(VNSType::mirrow);
    faults.Add(where, "unknown type " + type->dump() + " (use \"vornnet\", \"mirrow\" or a code)");
    return std::nullopt;
  }
  if (type->is_number_unsigned() && type->get<std::uint64_t>() <= std::numeric_limits<std::int32_t>::max()) {
    return static_cast<std::int32_t>(type->get<std::uint64_t>());
  }
  faults.Add(where, "\"type\" must be \"vornnet\", \"mirrow\" or a code from 0 to 2147483647, not " + type->dump());
  return std::nullopt;
}

std::string address_fault(const std::string& text) {
  std::string why =
      "\"address\" must be 64 hex digits or 52 z-base-32 characters (it has " + std::to_string(text.size());
  if (text.size() == 64) why += ", not all hex digits";
  if (text.size() == 52) why += ", not all z-base-32 or the last one's spare bits set";
  return why + ")";
}

std::optional<std::string> read_text_member(const json& record, const char* key, const std::string& where,
                                            Faults& faults) {
  const auto member = record.find(key);
  if (member == record.end()) {
    faults.Add(where, json_quoted(key) + " is missing");
    return std::nullopt;
  }
  if (!member->is_string()) {
    faults.Add(where, json_quoted(key) + " must be a string");
    return std::nullopt;
  }
  return member->get<std::string>();
}

std::optional<std::string> read_value(std::int32_t type, const json& record, const std::string& where, Faults& faults) {
  if (type != static_cast<std::int32_t>(VNSType::vornnet)) {
    if (record.contains("address")) {
      faults.Add(where, "only a vornnet record has an \"address\"; this one takes \"value\"");
    }
    return read_text_member(record, "value", where, faults);
  }
  if (record.contains("value")) {
    faults.Add(where, "a vornnet record takes \"address\", not \"value\"");
  }
  const auto text = read_text_member(record, "address", where, faults);
  if (!text) return std::nullopt;
  auto bytes = parse_address(*text);
  if (!bytes) faults.Add(where, address_fault(*text));
  return bytes;
}

std::optional<json> read_fields(const json& record, const std::string& where, Faults& faults) {
  const auto fields = record.find("fields");
  // Without "fields" the record gets an empty object, so later code can add members to `fields`
  // without checking its kind.
  if (fields == record.end()) return json::object();
  if (!fields->is_object()) {
    faults.Add(where, "\"fields\" must be an object");
    return std::nullopt;
  }
  bool ok = true;
  // The reply puts these members beside the fields; a field of that name would be lost.
  for (const char* reserved : {"type", "encrypted_value", "entry_index"}) {
    if (!fields->contains(reserved)) continue;
    faults.Add(where, "field " + json_quoted(reserved) + " is reserved: the reply sets it");
    ok = false;
  }
  return ok ? std::optional<json>(*fields) : std::nullopt;
}

std::optional<PlainRecord> read_record(const json& record, const std::string& where, Faults& faults) {
  if (!record.is_object()) {
    faults.Add(where, "must be an object");
    return std::nullopt;
  }
  check_members(record, {"type", "address", "value", "fields", "comment"}, where, faults);
  const auto type = read_type(record, where, faults);
  auto fields = read_fields(record, where, faults);
  if (!type) return std::nullopt;
  auto value = read_value(*type, record, where, faults);
  if (!value || !fields) return std::nullopt;
  return PlainRecord{*type, std::move(*value), std::move(*fields)};
}

std::string record_place(const std::string& where, std::size_t index) {
  return where + ", record " + std::to_string(index);
}

PlainName read_name(const std::string& name, const json& entry, Faults& faults) {
  const std::string where = "name " + json_quoted(name);
  PlainName out{name, {}};
  if (name.empty()) faults.Add(where, "a name must not be empty");
  if (!entry.is_object()) {
    faults.Add(where, "must be an object with a \"records\" list");
    return out;
  }
  check_members(entry, {"records", "comment"}, where, faults);
  const auto records = entry.find("records");
  if (records == entry.end() || !records->is_array()) {
    faults.Add(where, records == entry.end() ? "\"records\" is missing" : "\"records\" must be a list");
    return out;
  }
  std::vector<std::size_t> indexOf;  // file index of each record kept
  for (std::size_t i = 0; i < records->size(); ++i) {
    auto record = read_record((*records)[i], record_place(where, i), faults);
    if (!record) continue;
    for (std::size_t k = 0; k < out.records.size(); ++k) {
      if (out.records[k].type != record->type) continue;
      faults.Add(record_place(where, i), "a second record of type " + std::to_string(record->type) + " (record " +
                                             std::to_string(indexOf[k]) + " has it already)");
    }
    out.records.push_back(std::move(*record));
    indexOf.push_back(i);
  }
  return out;
}

std::vector<PlainName> read_names(const json& doc, Faults& faults) {
  if (!doc.is_object()) {
    faults.Add("", "the file must hold one JSON object with a \"names\" member");
    return {};
  }
  check_members(doc, {"names", "comment"}, "", faults);
  const auto names = doc.find("names");
  if (names == doc.end() || !names->is_object()) {
    faults.Add("",
               names == doc.end() ? "\"names\" is missing" : "\"names\" must be an object with one member per name");
    return {};
  }
  std::vector<PlainName> out;
  for (const auto& [name, entry] : names->items()) out.push_back(read_name(name, entry, faults));
  return out;
}

}  // namespace

RecordsFile read_records_text(std::string_view text, std::string_view label) {
  Faults faults(label);
  DuplicateKeys duplicates;
  json doc;
  try {
    doc = json::parse(
        text, [&duplicates](int, json::parse_event_t event, json& parsed) { return duplicates(event, parsed); });
  } catch (const json::exception& error) {
    // Syntax errors, and numbers too large for a double (out_of_range).
    faults.Add("", parser_message(error));
    return faults.AsFailure();
  }
  for (const auto& line : duplicates.found) faults.Add("", line);
  auto names = read_names(doc, faults);
  if (faults.Any()) return faults.AsFailure();
  return names;
}

RecordsFile read_records_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return util::Fail(path + ": cannot read: " + std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return util::Fail(path + ": cannot read: " + std::strerror(errno));
  return read_records_text(text.str(), path);
}

}  // namespace stub
