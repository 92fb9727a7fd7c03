// Answers to the two daemon requests, built from the sealed sample records.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "daemon/owners.h"
#include "daemon/reply_framing.h"
#include "daemon/resolve.h"
#include "encoding/base64.h"
#include "encoding/hex.h"
#include "open_sealed.h"
#include "stub/rpc_answer.h"
#include "vectors/vectors.h"

namespace {

using nlohmann::json;

const stub::SealedStore& sample_store() {
  // Sealed once, on first use, and shared by the tests. Each sealing draws new nonces, so tests
  // that compare sealed values across replies depend on this being one store.
  static const stub::SealedStore store = [] {
    const auto file = stub::read_records_file(VORN_SAMPLE_RECORDS);
    return stub::SealedStore::Seal(file.Value());
  }();
  return store;
}

// The owners request carries the name hash in base64 and the resolve request carries it in hex;
// hex_hash is the counterpart.
std::string base64_hash(const std::string& name) {
  return encoding::to_base64(crypto::as_bytes(crypto::name_hash(name)));
}

std::string hex_hash(const std::string& name) { return encoding::to_hex(crypto::as_bytes(crypto::name_hash(name))); }

std::string owners_body(const std::vector<std::pair<std::string, std::vector<int>>>& lookups) {
  // Starting from an explicit array makes an empty list of lookups come out as [] and not as null.
  json entries = json::array();
  for (const auto& [name, types] : lookups) {
    entries.push_back({{"name_hash", base64_hash(name)}, {"types", types}});
  }
  return json{{"entries", entries}}.dump();
}

// The reply body of an accepted request; fails the test on a refusal.
json reply_body(const stub::Answer& answer) {
  EXPECT_TRUE(answer.ok) << (answer.parts.empty() ? "" : answer.parts.front());
  // GoogleTest's ASSERT macros need a function that returns void, so the refusal is recorded with
  // EXPECT above and a null value goes back to the caller.
  if (!answer.ok || answer.parts.size() != 2) return nullptr;
  EXPECT_EQ(answer.parts[0], "200");
  const json body = json::parse(answer.parts[1]);
  // dump() writes no spaces and puts object keys in sorted order, so the equality also fixes the
  // order of the members in the reply text.
  EXPECT_EQ(body.dump(), answer.parts[1]) << "not compact";
  return body;
}

stub::Answer owners(const std::string& body) {
  return stub::answer_request(sample_store(), vornd::kOwnersMethod, {body});
}

stub::Answer resolve(const std::string& body) {
  return stub::answer_request(sample_store(), vornd::kResolveMethod, {body});
}

TEST(OwnersAnswer, GivesFieldsTypeSealedValueAndIndexOfTheVectorRequest) {
  const auto vector = load_name_vectors().front();  // abc.vorn
  const json body = reply_body(owners(vector.owners_request));
  ASSERT_EQ(body["entries"].size(), 1u);
  const json& entry = body["entries"][0];
  EXPECT_EQ(entry["type"], 2);
  EXPECT_EQ(entry["entry_index"], 0);
  EXPECT_EQ(entry["owner"], "0581a7a2c5e8c3b6a0e6f6d3c5e1b2a4d9f0e8c7b6a5d4c3b2a1f0e9d8c7b6a5");
  EXPECT_TRUE(entry.contains("backup_owner"));
  // owner, backup_owner, type, encrypted_value and entry_index. The nonce is not among them; only
  // the resolve reply carries it.
  EXPECT_EQ(entry.size(), 5u);
  // The sealed address: 32 bytes and the 16-byte tag, in lowercase hex.
  const std::string sealed = entry["encrypted_value"];
  EXPECT_EQ(sealed.size(), 96u);
  EXPECT_EQ(encoding::to_hex(*encoding::from_hex(sealed)), sealed);
}

TEST(OwnersAnswer, ListsRecordsInTheOrderOfTheRequestedTypes) {
  // both.vorn has its mirrow record first in the file.
  for (const std::vector<int>& types : {std::vector<int>{2, 0}, std::vector<int>{0, 2}}) {
    const json body = reply_body(owners(owners_body({{"both.vorn", types}})));
    ASSERT_EQ(body["entries"].size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(body["entries"][i]["type"], types[i]);
      // The index is the place in the reply, not in the file: for types {2, 0} the type 2 record
      // gets index 0 although the file lists it second.
      EXPECT_EQ(body["entries"][i]["entry_index"], i);
    }
  }
  const json only = reply_body(owners(owners_body({{"both.vorn", {0}}})));
  ASSERT_EQ(only["entries"].size(), 1u);
  EXPECT_EQ(only["entries"][0]["type"], 0);
}

TEST(OwnersAnswer, CountsEntriesAcrossLookupsAndSkipsUnknownNames) {
  const json body =
      reply_body(owners(owners_body({{"nobody.vorn", {2, 0}}, {"abc.vorn", {2, 0}}, {"both.vorn", {2, 0}}})));
  ASSERT_EQ(body["entries"].size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(body["entries"][i]["entry_index"], i);
  EXPECT_EQ(body["entries"][0]["owner"], "0581a7a2c5e8c3b6a0e6f6d3c5e1b2a4d9f0e8c7b6a5d4c3b2a1f0e9d8c7b6a5");
}

TEST(OwnersAnswer, KeepsFieldsOfEveryJsonKind) {
  const json body = reply_body(owners(owners_body({{"fields.vorn", {2, 0}}})));
  // The record's extra fields stand beside "type" and "encrypted_value" in the entry itself, not
  // under a "fields" member, and numbers, lists and strings keep their JSON kind.
  const json& entry = body["entries"][0];
  EXPECT_EQ(entry["expiration_height"], 1284000);
  EXPECT_EQ(entry["renewals"], json({2024, 2025, 2026}));
  EXPECT_EQ(entry["note"], "a name with extra fields");
}

TEST(OwnersAnswer, UnknownNamesGiveNoEntriesMemberAtAll) {
  // "abc.vor" is a known name less its last letter, so a lookup that matched prefixes would show
  // up here.
  const auto answer = owners(owners_body({{"nobody.vorn", {2, 0}}, {"abc.vor", {2, 0}}}));
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.parts, (std::vector<std::string>{"200", "{}"}));
  // A known name with nothing of the requested types is a known name.
  EXPECT_EQ(owners(owners_body({{"empty.vorn", {2, 0}}})).parts[1], R"({"entries":[]})");
  // A known name without the requested type gives an empty list, while a request whose names are
  // all unknown gives {}. Clients can tell the two apart, so the tests compare exact text.
  EXPECT_EQ(owners(owners_body({{"mirror.vorn", {2}}})).parts[1], R"({"entries":[]})");
}

TEST(ResolveAnswer, OpensWithTheVectorKeyToTheRecordAddress) {
  // Counts the vectors that were really opened. Without the check after the loop, a vector file
  // that lost these names would pass with nothing tested.
  int checked = 0;
  for (const auto& vector : load_name_vectors()) {
    if (vector.name != "abc.vorn" && vector.name != "ABC.vorn" && vector.name != "h\xc3\xa9llo.vorn") continue;
    const json body = reply_body(resolve(vector.resolve_request_type2));
    ASSERT_EQ(body.size(), 2u) << vector.name;
    const std::string sealed = body["encrypted_value"], nonce = body["nonce"];
    EXPECT_EQ(sealed.size(), 96u);
    // XChaCha20-Poly1305 takes a 24-byte nonce, which is 48 hex digits.
    EXPECT_EQ(nonce.size(), 48u);
    // Opening goes straight to libsodium with the key from the vectors, so an error shared by the
    // stub's key derivation and its sealing cannot hide itself.
    const auto address = open_sealed(sealed, nonce, vector.key_hex);
    ASSERT_TRUE(address) << vector.name;
    EXPECT_EQ(encoding::to_hex(*address), vector.address_hex) << vector.name;
    ++checked;
  }
  EXPECT_EQ(checked, 3);
}

TEST(ResolveAnswer, OwnersAndResolveCarryTheSameSealedValue) {
  const json listed = reply_body(owners(owners_body({{"mirror.vorn", {0}}})));
  const json resolved = reply_body(resolve(json{{"name_hash", hex_hash("mirror.vorn")}, {"type", 0}}.dump()));
  // Equal only because both replies read the record sealed when the store was built; sealing anew
  // for each request would give a new nonce and other bytes.
  EXPECT_EQ(listed["entries"][0]["encrypted_value"], resolved["encrypted_value"]);
  const auto text = open_sealed(resolved["encrypted_value"], resolved["nonce"],
                                encoding::to_hex(crypto::as_bytes(crypto::name_key("mirror.vorn"))));
  // An empty optional never equals a string, so a failed opening fails here too.
  EXPECT_EQ(text, "mirror of abc.vorn, kept by the demo");
}

TEST(ResolveAnswer, UnknownHashOrTypeGivesAnEmptyObject) {
  const auto vector = load_name_vectors().front();
  EXPECT_EQ(resolve(vector.resolve_request_type0).parts, (std::vector<std::string>{"200", "{}"}));
  // Unlike the owners reply, this one does not tell an unknown name from a known name that lacks
  // the type: both give {}.
  EXPECT_EQ(resolve(json{{"name_hash", hex_hash("nobody.vorn")}, {"type", 2}}.dump()).parts[1], "{}");
  EXPECT_EQ(resolve(json{{"name_hash", hex_hash("abc.vorn")}, {"type", 7}}.dump()).parts[1], "{}");
}

TEST(ResolveAnswer, ReadsUpperCaseHashAndLogsAShortLine) {
  std::string upper = hex_hash("abc.vorn");
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto answer = resolve(json{{"name_hash", upper}, {"type", 2}}.dump());
  EXPECT_EQ(reply_body(answer).size(), 2u);
  // The log shortens the hash to its first and last four digits, in lower case even though the
  // request was in upper case.
  EXPECT_EQ(answer.log, "rpc.vns_resolve bef5...9993 type 2: found");
}

TEST(Sealing, TwoLoadsUseDifferentNonces) {
  const auto file = stub::read_records_file(VORN_SAMPLE_RECORDS);
  ASSERT_TRUE(file.Ok()) << file.Error();
  const auto first = stub::SealedStore::Seal(file.Value());
  const auto second = stub::SealedStore::Seal(file.Value());
  const auto hash = crypto::name_hash("abc.vorn");
  // Find takes the raw hash bytes and the type, and gives null when there is no such record, hence
  // the assertion before the members are compared.
  const auto* a = first.Find(crypto::as_bytes(hash), 2);
  const auto* b = second.Find(crypto::as_bytes(hash), 2);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->nonceHex, b->nonceHex);
  EXPECT_NE(a->encryptedHex, b->encryptedHex);
  // Within one load too, every record has its own nonce.
  const auto* both_mirrow = first.Find(crypto::as_bytes(crypto::name_hash("both.vorn")), 0);
  const auto* both_vornnet = first.Find(crypto::as_bytes(crypto::name_hash("both.vorn")), 2);
  // Both records belong to one name, and name_key depends on the name alone, so they share a key.
  // A nonce used twice under one key would repeat the keystream and expose how the two values
  // differ.
  EXPECT_NE(both_mirrow->nonceHex, both_vornnet->nonceHex);
}

// `data` holds the frames after the endpoint and may be empty, as in the "no body" case. `reason`
// need only be the start of the reply's text.
struct Refused {
  const char* endpoint;
  std::vector<std::string> data;
  const char* reason;
};

TEST(Refusals, UnreadableRequestsAndUnknownEndpointsAreRefusedWithAReason) {
  const std::string hash64 = encoding::to_base64(std::string(32, 'x'));
  const std::string hash31 = encoding::to_base64(std::string(31, 'x'));
  const std::vector<Refused> cases = {
      {"rpc.vns_names_to_owners", {"not json"}, "bad request: body is not JSON"},
      {"rpc.vns_names_to_owners", {"[]"}, "bad request: body must be an object"},
      {"rpc.vns_names_to_owners", {"{}"}, "bad request: \"entries\" must be a list"},
      {"rpc.vns_names_to_owners", {R"({"entries":[7]})"}, "bad request: each lookup must be"},
      {"rpc.vns_names_to_owners",
       {R"({"entries":[{"name_hash":"*bad*","types":[2]}]})"},
       "bad request: \"name_hash\" must be the base64 of 32 bytes"},
      {"rpc.vns_names_to_owners",
       {R"({"entries":[{"name_hash":")" + hash31 + R"(","types":[2]}]})"},
       "bad request: \"name_hash\" must be the base64"},
      {"rpc.vns_names_to_owners",
       {R"({"entries":[{"name_hash":")" + hash64 + R"("}]})"},
       "bad request: \"types\" must be a list"},
      {"rpc.vns_names_to_owners",
       {R"({"entries":[{"name_hash":")" + hash64 + R"(","types":["2"]}]})"},
       "bad request: \"types\" must hold integers"},
      {"rpc.vns_names_to_owners", {}, "bad request: no body"},
      {"rpc.vns_resolve", {R"({"name_hash":"abc","type":2})"}, "bad request: \"name_hash\" must be 64 hex"},
      {"rpc.vns_resolve", {R"({"type":2})"}, "bad request: \"name_hash\" must be 64 hex"},
      {"rpc.vns_resolve",
       {R"({"name_hash":")" + std::string(64, 'a') + R"(","type":"2"})"},
       "bad request: \"type\" must be an integer"},
      {"rpc.vns_resolve", {"{"}, "bad request: body is not JSON"},
      {"rpc.vns_lookup", {"{}"}, "unknown endpoint"},
      {"", {"{}"}, "unknown endpoint"},
  };
  for (const auto& c : cases) {
    const auto answer = stub::answer_request(sample_store(), c.endpoint, c.data);
    EXPECT_FALSE(answer.ok) << c.endpoint << " " << c.reason;
    ASSERT_EQ(answer.parts.size(), 1u);
    EXPECT_EQ(answer.parts[0].rfind(c.reason, 0), 0u) << answer.parts[0];
    EXPECT_NE(answer.log.find("refused"), std::string::npos);
  }
}

}  // namespace
