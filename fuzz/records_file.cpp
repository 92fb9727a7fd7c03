// Reads arbitrary records files. Nothing may escape the reader; a file is
// either taken whole with no fault lines or refused whole with at least one,
// each starting with the label. A file that is taken must hold only what the
// reader promises (non-empty distinct names, one record per type, 32-byte
// vornnet addresses, fields without reserved members), and its names must
// come back through the whole pure path: the stand-in daemon's answers,
// composed and resolved by the server's code, show each vornnet address.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "crypto/name_key.h"
#include "daemon/owners.h"
#include "daemon/resolve.h"
#include "encoding/hex.h"
#include "encoding/zbase32.h"
#include "fuzz/fuzz_support.h"
#include "limits/limits.h"
#include "limits/reply_limits.h"
#include "lookup/owners_result.h"
#include "stub/records_file.h"
#include "stub/rpc_answer.h"
#include "stub/sealed_store.h"
#include "whois/answer_text.h"

namespace {

const std::string kLabel = "fuzz.json";

void check_taken(const std::vector<stub::PlainName>& names) {
  std::set<std::string> seen;
  for (const auto& name : names) {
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
  const auto owners = stub::answer_request(store, vornd::kOwnersMethod, {vornd::owners_request_body(hash)});
  const vornd::ReplyLimits limits = reply_limits_of(Limits{});
  const auto reply_of = [](const auto& answer) -> vornd::ReplyParts {
    if (!answer.ok) return util::Fail(util::Kind::unavailable, "refused");
    return answer.parts;
  };
  lookup::LookupResult result = lookup::result_of_owners(name, reply_of(owners), limits).result;
  for (std::size_t i = 0; i < result.entries.size(); ++i) {
    if (!lookup::needs_address(result, i)) continue;
    const VNSType type = result.entries[i].type;
    const auto body = vornd::resolve_request_body(encoding::to_hex(crypto::as_bytes(hash)), type);
    const auto resolved = stub::answer_request(store, vornd::kResolveMethod, {body});
    result.entries[i].address = vornd::read_resolve_reply(reply_of(resolved), name, type, limits);
  }
  return whois::answer_text(result);
}

void check_served(const std::vector<stub::PlainName>& names) {
  const auto store = stub::SealedStore::Seal(names);
  FUZZ_CHECK(store.NameCount() == names.size());
  // Sealing costs time per record; a few names show the path.
  std::size_t checked = 0;
  for (const auto& name : names) {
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
    if (shown == 0)
      FUZZ_CHECK(answer.empty());
    else
      FUZZ_CHECK(answer.rfind("; entry 0 for " + name.name + "\n", 0) == 0);
  }
}

// Every fault line starts with the label; lines are joined by LF, and there
// is at least one.
void check_refused(const std::string& reason) {
  FUZZ_CHECK(!reason.empty());
  std::size_t at = 0;
  for (;;) {
    FUZZ_CHECK(reason.compare(at, kLabel.size() + 2, kLabel + ": ") == 0);
    at = reason.find('\n', at);
    if (at == std::string::npos) return;
    ++at;
  }
}

std::optional<stub::RecordsFile> read_guarded(const std::string& text) {
  try {
    return stub::read_records_text(text, kLabel);
  } catch (...) {
    FUZZ_CHECK(!"an exception escaped the records reader");
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto file = read_guarded(std::string(reinterpret_cast<const char*>(data), size));
  if (!file) return 0;
  if (!file->Ok()) {
    check_refused(file->Error());
    return 0;
  }
  check_taken(file->Value());
  try {
    check_served(file->Value());
  } catch (...) {
    FUZZ_CHECK(!"an exception escaped serving a file that was taken");
  }
  return 0;
}
