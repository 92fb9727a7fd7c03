#pragma once
// An owners reply turned into the result of a lookup: the entries read, or
// the outcome that stands in for them. Addresses are not resolved here.
// Pure; any thread.

#include <cstddef>
#include <string>

#include "daemon/owners.h"
#include "daemon/reply_json.h"
#include "lookup/lookup_result.h"

namespace lookup {

struct OwnersResult {
  LookupResult result;  // about `name`, as asked
  // What the result may hold while it lives: reading the reply (see
  // vornd::held_bytes_of), the text it keeps, and an answer written from it.
  std::size_t heldBytes = 0;
};

// The result for `name` from its owners reply: a failed request gives
// cannot_find (busy: busy), an unreadable reply or one beyond a limit
// exception with its reason (after the entries read before the fault, if
// any), a reply without "entries" no_results, otherwise records.
OwnersResult result_of_owners(std::string name, const vornd::ReplyParts& reply, const vornd::ReplyLimits& limits);

// The record type a "type" member names: a number that fits a signed 32-bit
// integer once its fraction is cut off, and is one of ours. Anything else
// (larger numbers would wrap: 2^32 + 2 would pass for vornnet) names none.
VNSType record_type_of(const Field& type);

// Whether entry `index` of `result` is to have its address asked for: a
// whole entry (not one cut short) of a type of ours.
bool needs_address(const LookupResult& result, std::size_t index);

}  // namespace lookup
