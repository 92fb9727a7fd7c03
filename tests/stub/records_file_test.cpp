// The records file reader: the sample file, and every kind of bad file,
// none of which may yield some of its names.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "encoding/hex.h"
#include "stub/address_text.h"
#include "stub/records_file.h"
#include "vectors/vectors.h"

namespace {

// Names compare byte for byte, so "abc.vorn" and "ABC.vorn" are two different entries. The pointer
// leads into the list held by `file` and must not outlive it; a name that is absent gives null,
// which callers check before they read a record.
const stub::PlainName* find_name(const stub::RecordsFile& file, const std::string& name) {
  for (const auto& entry : file.Value()) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

TEST(RecordsFile, ReadsTheSampleFileWithTheVectorAddresses) {
  const auto file = stub::read_records_file(VORN_SAMPLE_RECORDS);
  ASSERT_TRUE(file.Ok()) << file.Error();
  // RunningStub in stub_harness.cpp waits for the text "serving 8 names", so adding a name to the
  // sample file means changing the count in both places.
  EXPECT_EQ(file.Value().size(), 8u);
  // abc.vorn is written in hex, ABC.vorn in z-base-32; héllo.vorn is UTF-8.
  for (const auto& vector : load_name_vectors()) {
    const auto* entry = find_name(file, vector.name);
    // Only these three vector names are in the sample file. The others must come back as absent,
    // which also shows that lookup does not fold case or match loosely.
    if (vector.name != "abc.vorn" && vector.name != "ABC.vorn" && vector.name != "h\xc3\xa9llo.vorn") {
      EXPECT_EQ(entry, nullptr) << vector.name;
      continue;
    }
    // ASSERT rather than EXPECT, because the next lines go through the pointer.
    ASSERT_NE(entry, nullptr) << vector.name;
    ASSERT_EQ(entry->records.size(), 1u);
    EXPECT_EQ(entry->records[0].type, 2);
    // The record holds the decoded bytes, whichever spelling the file used, so a single comparison
    // with the vector's hex serves both hex and z-base-32 entries.
    EXPECT_EQ(encoding::to_hex(entry->records[0].value), vector.address_hex) << vector.name;
  }
  // A name with non-ASCII letters held in its A-label form, as its bytes.
  const auto* alabel = find_name(file, "xn--bcher-kva.vorn");
  ASSERT_NE(alabel, nullptr);
  EXPECT_EQ(alabel->records[0].type, 2);
  const auto* mirror = find_name(file, "mirror.vorn");
  ASSERT_NE(mirror, nullptr);
  EXPECT_EQ(mirror->records[0].type, 0);
  // A type 0 value is kept as the text stands in the file, where a type 2 address is decoded to
  // bytes.
  EXPECT_EQ(mirror->records[0].value, "mirror of abc.vorn, kept by the demo");
  const auto* fields = find_name(file, "fields.vorn");
  ASSERT_NE(fields, nullptr);
  EXPECT_EQ(fields->records[0].fields["renewals"], nlohmann::json({2024, 2025, 2026}));
  EXPECT_EQ(fields->records[0].fields["expiration_height"], 1284000);
}

TEST(RecordsFile, DecodesZBase32AddressesOfEveryVector) {
  for (const auto& vector : load_name_vectors()) {
    // parse_address takes either spelling. Here it gets 52 z-base-32 characters, and below the
    // same address as 64 hex digits.
    const auto bytes = stub::parse_address(vector.address_zbase32);
    ASSERT_TRUE(bytes) << vector.address_zbase32;
    EXPECT_EQ(encoding::to_hex(*bytes), vector.address_hex);
    // The same address in upper-case hex reads the same.
    std::string upper = vector.address_hex;
    // The cast to unsigned char matters because std::toupper is undefined for negative values
    // other than EOF. Decimal digits pass through unchanged.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(stub::parse_address(upper), bytes);
  }
}

TEST(RecordsFile, AcceptsOtherTypeCodesAndNamesWithoutRecords) {
  const auto file = stub::read_records_text(
      R"({"names":{"x.vorn":{"records":[{"type":7,"value":"seven"}]},"y.vorn":{"records":[]}}})", "t.json");
  ASSERT_TRUE(file.Ok()) << file.Error();
  ASSERT_EQ(file.Value().size(), 2u);
  EXPECT_EQ(find_name(file, "x.vorn")->records[0].type, 7);
  EXPECT_TRUE(find_name(file, "x.vorn")->records[0].fields.is_object());
  EXPECT_TRUE(find_name(file, "y.vorn")->records.empty());
}

// The fault lines of a refused file.
std::vector<std::string> fault_lines(const stub::RecordsFile& file) {
  std::vector<std::string> lines;
  std::string_view text = file.Error();
  // Each turn takes the text up to the next newline, and the last piece is added before returning.
  // "a\nb" gives "a" and "b"; a text without a newline gives one line. A newline at the very end
  // would add an empty line, which fails the prefix check in RefusesEveryBadFileWholeAndSaysWhy.
  for (;;) {
    const auto end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) return lines;
    text.remove_prefix(end + 1);
  }
}

// A good name beside each bad entry: a reader that kept what it could read
// would hand it back.
std::string with_good_name(const std::string& bad_name_entry) {
  return R"({"names":{"good.vorn":{"records":[{"type":"mirrow","value":"ok"}]},"a.vorn":)" + bad_name_entry + "}}";
}

std::string one_record(const std::string& record) { return with_good_name(R"({"records":[)" + record + "]}"); }

// 32 bytes as 64 hex digits. The bad addresses are cut from it: substr(1) leaves 63 digits to fail
// on length, while "g" + substr(1) is 64 characters again and fails only on the digit.
const std::string kAddress64 = "68180ee5cd420396a744f1174b99462315275545dfdc101f60a490e1b1903d49";

// `what` only labels failure messages. The pieces are searched in all the error lines joined
// together, so their order does not matter.
struct BadFile {
  const char* what;
  std::string text;
  std::vector<std::string> pieces;  // each must appear in the error lines
};

std::vector<BadFile> bad_files() {
  return {
      {"syntax error",
       "{\n  \"names\": {\n    \"a.vorn\": [}\n}",
       {"bad.json: parse error at line 3, column 16: syntax error"}},
      {"number too large for a double",
       R"({"names":{"a":{"records":[{"type":0,"value":"x","fields":{"n":1e400}}]}}})",
       {"bad.json: number overflow parsing '1e400'"}},
      {"not an object", "[]", {"bad.json: the file must hold one JSON object"}},
      {"names missing", R"({"name": {}})", {"\"names\" is missing", "unknown member \"name\""}},
      {"names not an object", R"({"names": []})", {"bad.json: \"names\" must be an object"}},
      {"duplicate name",
       with_good_name(R"({"records":[]},"a.vorn":{"records":[]})"),
       {"bad.json: name \"a.vorn\" appears more than once"}},
      {"empty name", R"({"names":{"":{"records":[]}}})", {"name \"\": a name must not be empty"}},
      {"name entry not an object", with_good_name("[]"), {"name \"a.vorn\": must be an object"}},
      {"records missing", with_good_name("{}"), {"name \"a.vorn\": \"records\" is missing"}},
      {"records not a list", with_good_name(R"({"records":{}})"), {"\"records\" must be a list"}},
      {"record not an object", one_record("2"), {"name \"a.vorn\", record 0: must be an object"}},
      {"type missing", one_record(R"({"value":"x"})"), {"record 0: \"type\" is missing"}},
      {"unknown type name",
       one_record(R"({"type":"vornet","address":")" + kAddress64 + "\"}"),
       {"record 0: unknown type \"vornet\""}},
      {"negative type code",
       one_record(R"({"type":-1,"value":"x"})"),
       {"record 0: \"type\" must be \"vornnet\", \"mirrow\" or a code"}},
      {"type as a fraction", one_record(R"({"type":2.5,"value":"x"})"), {"not 2.5"}},
      {"address too short",
       one_record(R"({"type":"vornnet","address":")" + kAddress64.substr(1) + "\"}"),
       {"record 0: \"address\" must be 64 hex digits or 52 z-base-32 characters (it has 63)"}},
      {"address with a non-hex digit",
       one_record(R"({"type":"vornnet","address":"g)" + kAddress64.substr(1) + "\"}"),
       {"(it has 64, not all hex digits)"}},
      {"address with a non-z-base-32 character",
       one_record(R"({"type":"vornnet","address":"lycy73qpeeb3pj4r6rmwzgkgrck1qikf59qby85yw1eqdcco8iro"})"),
       {"(it has 52, not all z-base-32"}},
      {"z-base-32 address with spare bits set",
       one_record(R"({"type":"vornnet","address":"pycy73qpeeb3pj4r6rmwzgkgrck1qikf59qby85yw1eqdcco8irr"})"),
       {"(it has 52, not all z-base-32"}},
      {"address not a string",
       one_record(R"({"type":"vornnet","address":42})"),
       {"record 0: \"address\" must be a string"}},
      {"vornnet record with a value",
       one_record(R"({"type":"vornnet","value":")" + kAddress64 + "\"}"),
       {"record 0: a vornnet record takes \"address\", not \"value\"", "\"address\" is missing"}},
      {"mirrow record without value",
       one_record(R"({"type":"mirrow"})"),
       {"name \"a.vorn\", record 0: \"value\" is missing"}},
      {"mirrow record with an address",
       one_record(R"({"type":0,"address":")" + kAddress64 + "\"}"),
       {"only a vornnet record has an \"address\"", "\"value\" is missing"}},
      {"fields not an object",
       one_record(R"({"type":0,"value":"x","fields":["owner"]})"),
       {"record 0: \"fields\" must be an object"}},
      {"reserved field",
       one_record(R"({"type":0,"value":"x","fields":{"entry_index":3}})"),
       {"record 0: field \"entry_index\" is reserved"}},
      {"misspelt member", one_record(R"({"type":0,"value":"x","feilds":{}})"), {"record 0: unknown member \"feilds\""}},
      {"two records of one type",
       with_good_name(R"({"records":[{"type":"vornnet","address":")" + kAddress64 + R"("},{"type":2,"address":")" +
                      kAddress64 + "\"}]}"),
       {"name \"a.vorn\", record 1: a second record of type 2 (record 0 has it already)"}},
  };
}

TEST(RecordsFile, RefusesEveryBadFileWholeAndSaysWhy) {
  for (const auto& bad : bad_files()) {
    const auto file = stub::read_records_text(bad.text, "bad.json");
    ASSERT_FALSE(file.Ok()) << bad.what;
    std::string all;
    for (const auto& line : fault_lines(file)) {
      EXPECT_EQ(line.rfind("bad.json: ", 0), 0u) << bad.what << ": " << line;
      all += line + "\n";
    }
    for (const auto& piece : bad.pieces) {
      EXPECT_NE(all.find(piece), std::string::npos) << bad.what << ": expected \"" << piece << "\" in:\n" << all;
    }
  }
}

TEST(RecordsFile, ReportsEveryFaultNotOnlyTheFirst) {
  const auto file = stub::read_records_text(
      R"({"names":{"a.vorn":{"records":[{"type":"x"},{"type":0}]},"b.vorn":{"records":[{"type":2,"address":"00"}]}}})",
      "f.json");
  ASSERT_FALSE(file.Ok());
  const auto lines = fault_lines(file);
  // Two faults from a.vorn and one from b.vorn, in file order. Record 0 of a.vorn also lacks a
  // value, but an unknown type is its only fault line, since the type decides which member is
  // needed. The count is asserted because the lines are indexed next.
  ASSERT_EQ(lines.size(), 3u) << file.Error();
  EXPECT_NE(lines[0].find("name \"a.vorn\", record 0: unknown type"), std::string::npos);
  EXPECT_NE(lines[1].find("name \"a.vorn\", record 1: \"value\" is missing"), std::string::npos);
  EXPECT_NE(lines[2].find("name \"b.vorn\", record 0: \"address\" must be"), std::string::npos);
}

TEST(RecordsFile, UnreadableFileNamesThePathAndTheReason) {
  const std::string path = "/nonexistent-dir/records.json";
  const auto file = stub::read_records_file(path);
  ASSERT_FALSE(file.Ok());
  // The reason is the system's own text for ENOENT, after the path in the place where the other
  // faults have the file name.
  EXPECT_EQ(file.Error(), path + ": cannot read: No such file or directory");
}

}  // namespace
