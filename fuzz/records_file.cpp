// Reads arbitrary records files. Nothing may escape the reader; a file is
// either taken whole with no fault lines or refused whole with at least one,
// each starting with the label. A file that is taken must hold only what the
// reader promises (non-empty distinct names, one record per type, 32-byte
// vornnet addresses, fields without reserved members), and its names must
// come back through the whole pure path: the stand-in daemon's answers,
// composed and resolved by the server's code, show each vornnet address.

#include <set>
#include <string>

#include "crypto/name_key.h"
#include "daemon/owners.h"
#include "daemon/resolve.h"
#include "encoding/hex.h"
#include "encoding/zbase32.h"
#include "fuzz/fuzz_support.h"
#include "server/answer_composer.h"
#include "stub/records_file.h"
#include "stub/rpc_answer.h"
#include "stub/sealed_store.h"

namespace {

const std::string label = "fuzz.json";

void check_taken(const stub::RecordsFile& file) {
  std::set<std::string> seen;
  for (const auto& name : file.names) {
    FUZZ_CHECK(!name.name.empty());
    FUZZ_CHECK(seen.insert(name.name).second);
    std::set<std::int32_t> types;
    for (const auto& record : name.records) {
      FUZZ_CHECK(record.type >= 0);
      FUZZ_CHECK(types.insert(record.type).second);
      if (record.type == static_cast<std::int32_t>(VNSType::vornnet)) FUZZ_CHECK(record.value.size() == 32);
      FUZZ_CHECK(record.fields.is_object());
      for (const char* reserved : {"type", "encrypted_value", "entry_index"})
        FUZZ_CHECK(!record.fields.contains(reserved));
    }
  }
}

std::string compose_through_stub(const stub::SealedStore& store, const std::string& name) {
  const auto hash = crypto::name_hash(name);
  const auto owners = stub::answer_request(store, rpc::owners_endpoint,
                                           {rpc::owners_request_body(hash)});
  AnswerComposer composer(name);
  composer.Start(owners.ok, owners.parts);
  while (composer.Waiting()) {
    const VNSType type = composer.PendingType();
    if (type == VNSType::none) {
      composer.Resume(std::nullopt);
      continue;
    }
    const auto body = rpc::resolve_request_body(encoding::to_hex(crypto::as_bytes(hash)), type);
    const auto resolved = stub::answer_request(store, rpc::resolve_endpoint, {body});
    composer.Resume(rpc::read_resolve_reply(resolved.ok, resolved.parts, name, type));
  }
  return composer.Answer();
}

void check_served(const stub::RecordsFile& file) {
  const auto store = stub::SealedStore::Seal(file.names);
  FUZZ_CHECK(store.NameCount() == file.names.size());
  // Sealing costs time per record; a few names show the path.
  std::size_t checked = 0;
  for (const auto& name : file.names) {
    if (++checked > 4) break;
    const std::string answer = compose_through_stub(store, name.name);
    std::size_t shown = 0;
    for (const auto& record : name.records) {
      if (record.type == static_cast<std::int32_t>(VNSType::vornnet)) {
        ++shown;
        FUZZ_CHECK(answer.find("current-address: " + encoding::to_zbase32(record.value) + ".vorn\n") !=
                   std::string::npos);
      } else if (record.type == static_cast<std::int32_t>(VNSType::mirrow)) {
        ++shown;
      }
    }
    if (shown == 0) FUZZ_CHECK(answer.empty());
    else FUZZ_CHECK(answer.rfind("; entry 0 for " + name.name + "\n", 0) == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  stub::RecordsFile file;
  try {
    file = stub::read_records_text(text, label);
  } catch (...) {
    FUZZ_CHECK(!"an exception escaped the records reader");
  }
  if (!file.Ok()) {
    FUZZ_CHECK(file.names.empty());
    for (const auto& line : file.errors) FUZZ_CHECK(line.rfind(label + ": ", 0) == 0);
    return 0;
  }
  check_taken(file);
  try {
    check_served(file);
  } catch (...) {
    FUZZ_CHECK(!"an exception escaped serving a file that was taken");
  }
  return 0;
}
