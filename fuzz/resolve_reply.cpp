// Reads arbitrary resolve replies, replies grown far larger and deeper than
// the input (fuzz/grown_body.h), and replies sealed here under the query
// name's key and then damaged in chosen ways, under the server's limits or
// ones the input picks. An address may come back only for a vornnet record
// whose reply is within the limits and holds a nonce and value that open
// under the name's key, and it must be the sealed address; nothing may escape.
// Sealing and opening here use libsodium directly, not the code under test.

#include <sodium.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "daemon/resolve.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/grown_body.h"
#include "limits/limits.h"
#include "limits/reply_limits.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes name_key(const std::string& name) {
  Bytes hash(32), key(32);
  const auto* text = reinterpret_cast<const unsigned char*>(name.data());
  crypto_generichash(hash.data(), 32, text, name.size(), nullptr, 0);
  crypto_generichash(key.data(), 32, text, name.size(), hash.data(), 32);
  return key;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<Bytes> unhex(const std::string& text) {
  if (text.size() % 2) return std::nullopt;
  Bytes out;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = hex_digit(text[i]), lo = hex_digit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<unsigned char>(hi * 16 + lo));
  }
  return out;
}

// Hex with each digit's case taken from the bits of `mask`.
std::string hex(const Bytes& bytes, std::uint32_t mask) {
  static constexpr const char* kDigits = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    for (char c : {kDigits[b >> 4], kDigits[b & 15]}) {
      if ((mask & 1) && c >= 'a') c = static_cast<char>(c - 'a' + 'A');
      mask = (mask >> 1) | (mask << 31);
      out += c;
    }
  }
  return out;
}

// The address that the reply body should give, by an independent reading.
std::optional<Bytes> open_reply(const std::string& body, const std::string& name) {
  const auto reply = nlohmann::json::parse(body, nullptr, false);
  if (!reply.is_object()) return std::nullopt;
  const auto nonce_it = reply.find("nonce");
  const auto value_it = reply.find("encrypted_value");
  if (nonce_it == reply.end() || value_it == reply.end()) return std::nullopt;
  if (!nonce_it->is_string() || !value_it->is_string()) return std::nullopt;
  const auto nonce = unhex(nonce_it->get<std::string>());
  const auto sealed = unhex(value_it->get<std::string>());
  if (!nonce || !sealed || nonce->size() != 24 || sealed->size() != 48) return std::nullopt;
  Bytes address(32);
  const Bytes key = name_key(name);
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(address.data(), nullptr, nullptr, sealed->data(), sealed->size(),
                                                 nullptr, 0, nonce->data(), key.data()) != 0) {
    return std::nullopt;
  }
  return address;
}

// A well-formed reply for `name`, then changed as the input says.
std::string sealed_body(ByteStream& in, const std::string& name) {
  const std::string address_text = in.take(32), nonce_text = in.take(24);
  Bytes address(address_text.begin(), address_text.end()), nonce(nonce_text.begin(), nonce_text.end());
  address.resize(32);
  nonce.resize(24);
  Bytes sealed(48);
  const Bytes key = name_key(name);
  crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data(), nullptr, address.data(), 32, nullptr, 0, nullptr,
                                             nonce.data(), key.data());
  const std::uint8_t damage = in.byte();
  const std::uint8_t where = in.byte();
  if (damage & 0x01) sealed[where % sealed.size()] ^= static_cast<unsigned char>(1 + (where >> 4));
  if (damage & 0x02) nonce.resize(where % 40);
  if (damage & 0x04) sealed.resize(where % 64);
  const std::uint32_t mask = in.byte() * 0x01010101u;
  nlohmann::json body = {{"encrypted_value", hex(sealed, mask)}, {"nonce", hex(nonce, ~mask)}};
  if (damage & 0x08) body["extra"] = in.take(8);  // any bytes: dumped with replacement below
  if (damage & 0x10) body["nonce"] = 24;
  if (damage & 0x20) body.erase("encrypted_value");
  std::string text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (damage & 0x80) {  // an extra member nested up to 1,020 deep
    const std::size_t depth = std::size_t{in.byte()} * 4;
    text.insert(text.size() - 1, R"(,"x":)" + std::string(depth, '[') + std::string(depth, ']'));
  }
  if (damage & 0x40) text.resize(text.size() * where / 256);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (sodium_init() < 0) return 0;
  ByteStream in(data, size);
  const std::uint8_t control = in.byte();
  const std::string name = in.take(in.byte() % 24);
  const VNSType type = (control & 0x01) ? VNSType::mirrow : VNSType::vornnet;
  const bool success = !(control & 0x02);
  // Bit 4: limits picked by the input rather than the server's own.
  const vornd::ReplyLimits limits = (control & 0x10) ? chosen_limits(in) : reply_limits_of(Limits{});
  const std::string body = (control & 0x04) ? sealed_body(in, name) : (control & 0x20) ? grown_body(in) : in.rest();

  std::vector<std::string> parts{"200", body};
  if (control & 0x08) parts.pop_back();

  ResolvedAddress got;
  try {
    const vornd::ReplyParts reply = success ? vornd::ReplyParts(parts) : util::Fail(util::Kind::unavailable, "failed");
    got = vornd::read_resolve_reply(reply, name, type, limits);
  } catch (...) {
    FUZZ_CHECK(!"an exception escaped the resolve reply reader");
  }
  std::optional<Bytes> want;
  const JsonShape shape = body.size() <= limits.maxBytes ? json_shape(body) : JsonShape{-1, 0};
  const bool within =
      body.size() <= limits.maxBytes && shape.depth <= limits.maxDepth && shape.values <= limits.maxValues;
  if (success && parts.size() >= 2 && type == VNSType::vornnet && within) want = open_reply(body, name);
  FUZZ_CHECK(got.has_value() == want.has_value());
  if (got) FUZZ_CHECK(Bytes(got->begin(), got->end()) == *want);
  return 0;
}
