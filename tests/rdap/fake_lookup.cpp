#include "fake_lookup.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <deque>

namespace rdap_test {
namespace {

// The texts a fake result's fields view, as the reader's text is for a real
// one: every result shares this one store, which lives as long as the process
// (the fixtures are few and fixed, so it stays small).
std::string_view kept(std::string text) {
  static std::deque<std::string> store;
  for (const std::string& each : store) {
    if (each == text) return each;
  }
  return store.emplace_back(std::move(text));
}

lookup::Field text(std::string key, std::string value) { return {kept(std::move(key)), kept(std::move(value)), true}; }
lookup::Field raw(std::string key, std::string value) {
  const bool number = !value.empty() && (value[0] == '-' || (value[0] >= '0' && value[0] <= '9'));
  return {kept(std::move(key)), kept(std::move(value)), false, number};
}

ResolvedAddress address_from_hex(const char* hex) {
  std::array<unsigned char, 32> bytes{};
  for (std::size_t i = 0; i < 32; ++i)
    bytes[i] = static_cast<unsigned char>(std::stoi(std::string(hex + 2 * i, 2), nullptr, 16));
  return bytes;
}

constexpr const char* kOwner = "0581a7a2c5e8c3b6a0e6f6d3c5e1b2a4d9f0e8c7b6a5d4c3b2a1f0e9d8c7b6a5";
constexpr const char* kBackupOwner = "9c3e1b7a5d2f8e4c6a0b9d7f5e3c1a8b6d4f2e0c9a7b5d3f1e8c6a4b2d0f9e7c";

lookup::Entry vornnet(const char* addressHex, const char* owner, const char* backupOwner) {
  lookup::Entry entry;
  entry.typeField = raw("type", "2");
  entry.type = VNSType::vornnet;
  if (backupOwner != nullptr) entry.fields.push_back(text("backup_owner", backupOwner));
  entry.fields.push_back(text("comment", "home \"node\"\n"));
  entry.fields.push_back(text("owner", owner));
  entry.fields.push_back(raw("ttl", "3600"));
  entry.typeAt = entry.fields.size();  // "type" sorts after every other key here
  entry.address = address_from_hex(addressHex);
  return entry;
}

lookup::LookupResult records_of(const std::string& name) {
  lookup::LookupResult result;
  result.askedName = result.name = name;
  result.outcome = lookup::Outcome::records;
  result.entries.push_back(
      vornnet("68180ee5cd420396a744f1174b99462315275545dfdc101f60a490e1b1903d49", kOwner, kBackupOwner));
  lookup::Entry mirrow;
  mirrow.typeField = raw("type", "0");
  mirrow.type = VNSType::mirrow;
  mirrow.fields = {raw("tags", R"(["a",1.50,{"k":null}])")};
  mirrow.encryptedValue = kept("0011aabb");
  result.entries.push_back(mirrow);
  lookup::Entry other;
  other.typeField = raw("type", "4294967298");
  other.fields = {text("note", "caf\xc3\xa9 \x01")};
  result.entries.push_back(other);
  return result;
}

}  // namespace

lookup::LookupResult fake_result(const std::string& name) {
  lookup::LookupResult result;
  result.askedName = result.name = name;
  if (name == "abc.vorn" || name == "slow.vorn" || name == "sync.vorn") return records_of(name);
  if (name == "ABC.vorn") {
    result.outcome = lookup::Outcome::records;
    result.entries.push_back(
        vornnet("3dc6c7d2f76540e6ff0abdd7a67a44b7bd42e3f8e1ccb39fe81d6d1075d13a0c", kBackupOwner, nullptr));
    return result;
  }
  if (name == "bücher.vorn" || name == "xn--bcher-kva.vorn") {
    result.name = "bücher.vorn";
    if (name != result.name) result.shownForm = lookup::OtherForm::utf8;
    result.outcome = lookup::Outcome::records;
    result.entries.push_back(
        vornnet("e17c807fa69b332cb81cdce6564a6beb995d87fffb78fb159dd132b64e62e7a4", kBackupOwner, nullptr));
    return result;
  }
  if (name == "empty.vorn") {
    result.outcome = lookup::Outcome::records;
  } else if (name == "away.vorn" || name == "silent.vorn") {
    result.outcome = lookup::Outcome::cannot_find;
  } else if (name == "busy.vorn") {
    result.outcome = lookup::Outcome::busy;
  } else if (name == "broken.vorn") {
    result.outcome = lookup::Outcome::exception;
    result.reason = "reply nested deeper than 64";
  } else {
    result.outcome = lookup::Outcome::no_results;
  }
  return result;
}

namespace {

bool is_loopback(const PeerAddress& peer, const char* text) { return peer.Text() == text; }

}  // namespace

rdap::RdapHost fake_host(std::shared_ptr<uvw::Loop> loop, std::shared_ptr<HostCounts> counts, int rateTokens) {
  rdap::RdapHost host;
  host.lookup = [loop, counts](std::string name, const PeerAddress&, rdap::RdapHost::Done done) -> std::uint64_t {
    const std::uint64_t id = static_cast<std::uint64_t>(++counts->lookups);
    if (name == "sync.vorn") {
      done(fake_result(name));
      return id;
    }
    auto timer = loop->resource<uvw::TimerHandle>();
    timer->on<uvw::TimerEvent>([name, done](const uvw::TimerEvent&, uvw::TimerHandle& handle) {
      handle.close();
      done(fake_result(name));
    });
    const auto after = name == "slow.vorn" ? 300 : name == "silent.vorn" ? 4000 : 0;
    timer->start(std::chrono::milliseconds(after), std::chrono::milliseconds(0));
    return id;
  };
  host.cancel = [counts](std::uint64_t) { ++counts->cancelled; };
  auto tokens = std::make_shared<int>(rateTokens);
  host.takeRateToken = [tokens](const PeerAddress& peer) {
    if (*tokens == 0) return false;
    if (*tokens > 0) --*tokens;
    return !is_loopback(peer, "127.0.0.2");
  };
  auto ids = std::make_shared<std::uint64_t>(0);
  host.enter = [counts, ids](const PeerAddress& peer) {
    using Door = rdap::RdapHost::Door;
    if (is_loopback(peer, "127.0.0.3")) return rdap::RdapHost::Entered{Door::refuse_close, 0};
    ++counts->admitted;
    return rdap::RdapHost::Entered{is_loopback(peer, "127.0.0.4") ? Door::refuse_with_answer : Door::admit, ++*ids};
  };
  host.leave = [counts](std::uint64_t) { ++counts->released; };
  host.answered = [counts](int, std::chrono::microseconds) { ++counts->answered; };
  return host;
}

}  // namespace rdap_test
