#pragma once
// Known-answer vectors computed by an independent implementation
// (tests/vectors/names.json). Expected values in tests come from here.

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "encoding/hex.h"

struct NameVector {
  std::string name;  // raw bytes
  std::string name_hash_hex, name_hash_base64, key_hex, address_hex, address_zbase32, nonce_hex, encrypted_value_hex,
      owners_request, resolve_request_type2, resolve_request_type0;
};

inline std::vector<NameVector> load_name_vectors() {
  std::ifstream in(VORN_VECTORS_FILE);
  const auto doc = nlohmann::json::parse(in);
  std::vector<NameVector> out;
  for (const auto& v : doc.at("vectors")) {
    out.push_back({*encoding::from_hex(v.at("name_hex").get<std::string>()), v.at("name_hash_hex"),
                   v.at("name_hash_base64"), v.at("key_hex"), v.at("address_hex"), v.at("address_zbase32"),
                   v.at("nonce_hex"), v.at("encrypted_value_hex"), v.at("owners_request"),
                   v.at("resolve_request_type2"), v.at("resolve_request_type0")});
  }
  return out;
}
