#pragma once
// Reading the hand-written records file (format: stub/README.md). Names and
// values are in the clear here; sealing them is the store's job.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace stub {

struct PlainRecord {
  std::int32_t type;      // 2 vornnet, 0 mirrow, or another code
  std::string value;      // vornnet: the 32 address bytes; others: the text
  nlohmann::json fields;  // always an object; shown to whois clients
};

struct PlainName {
  std::string name;  // UTF-8, exactly as written
  std::vector<PlainRecord> records;
};

// Either every name of the file, or none at all and the reason: one line per
// fault, the lines joined by LF (no LF after the last). No line holds a LF of
// its own: names and values in it are quoted as JSON.
using RecordsFile = util::Result<std::vector<PlainName>>;

// Checks the whole text before taking anything from it. Each fault line
// starts with `label` and names the entry and record index (counting from 0)
// it is about, e.g.
//   records.json: name "abc.vorn", record 1: "address" must be ...
// A JSON syntax error gives one line with the parser's line and column.
RecordsFile read_records_text(std::string_view text, std::string_view label);

// As above, with the file's own path as label; a file that cannot be read
// gives one fault line with the system's reason.
RecordsFile read_records_file(const std::string& path);

}  // namespace stub
