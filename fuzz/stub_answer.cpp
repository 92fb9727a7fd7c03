// Arbitrary requests to the stand-in daemon's answers, over a store sealed
// from a small records file. Nothing may escape; a reply is "200" and a JSON
// object, a refusal one reason.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "daemon/owners.h"
#include "daemon/resolve.h"
#include "fuzz/fuzz_support.h"
#include "stub/records_file.h"
#include "stub/rpc_answer.h"
#include "stub/sealed_store.h"

namespace {

// The names cover different record shapes: two records under one name, a numeric type with nested
// fields holding a null, and an empty record list.
constexpr const char* kRecords = R"({"names":{
  "abc.vorn":{"records":[{"type":"vornnet","address":"68180ee5cd420396a744f1174b99462315275545dfdc101f60a490e1b1903d49","fields":{"owner":"o"}},
                         {"type":"mirrow","value":"m"}]},
  "x":{"records":[{"type":7,"value":"seven","fields":{"n":[1,{"a":null}]}}]},
  "empty":{"records":[]}}})";

// The function-local static parses and seals the records on the first call only, so later inputs
// in the same process reuse one store.
const stub::SealedStore& store() {
  static const stub::SealedStore sealed = [] {
    const auto file = stub::read_records_text(kRecords, "fuzz");
    FUZZ_CHECK(file.Ok());
    return stub::SealedStore::Seal(file.Value());
  }();
  return sealed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteStream in(data, size);
  const std::uint8_t control = in.byte();
  static const char* endpoints[] = {vornd::kOwnersMethod, vornd::kResolveMethod, "", "rpc.other"};
  const std::string endpoint = endpoints[control & 3];
  std::vector<std::string> parts;
  if (!(control & 4)) parts.push_back(in.rest());
  if (control & 8) parts.push_back("second");

  stub::Answer answer;
  try {
    answer = stub::answer_request(store(), endpoint, parts);
  } catch (...) {
    FUZZ_CHECK(!"an exception escaped the stub's answer");
  }
  if (answer.ok) {
    FUZZ_CHECK(answer.parts.size() == 2 && answer.parts[0] == "200");
    FUZZ_CHECK(nlohmann::json::parse(answer.parts[1], nullptr, false).is_object());
  } else {
    FUZZ_CHECK(answer.parts.size() == 1 && !answer.parts[0].empty());
  }
  FUZZ_CHECK(answer.log.find('\n') == std::string::npos);
  return 0;
}
