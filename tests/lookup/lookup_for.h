#pragma once
// A lookup driven by hand: an owners reply read into its result, each entry
// that needs an address given one by a stand-in resolver, as the query does
// with the daemon's resolve replies.

#include <map>
#include <string>
#include <vector>

#include "limits/limits.h"
#include "limits/reply_limits.h"
#include "lookup/owners_result.h"
#include "whois/answer_text.h"

// Stands in for the daemon's resolve answers: an address per record type,
// and a log of the types asked for.
struct FakeResolver {
  std::map<VNSType, ResolvedAddress> addresses;
  std::vector<VNSType> asked;

  ResolvedAddress operator()(VNSType type) {
    asked.push_back(type);
    const auto found = addresses.find(type);
    return found == addresses.end() ? std::nullopt : found->second;
  }
};

inline lookup::LookupResult lookup_for(const std::string& name, const vornd::ReplyParts& reply, FakeResolver& resolver,
                                       const vornd::ReplyLimits& limits = reply_limits_of(Limits{})) {
  lookup::LookupResult result = lookup::result_of_owners(name, reply, limits).result;
  for (std::size_t i = 0; i < result.entries.size(); ++i)
    if (lookup::needs_address(result, i)) result.entries[i].address = resolver(result.entries[i].type);
  return result;
}

// A reply of these parts; or a failed request.
inline vornd::ReplyParts parts_of(std::vector<std::string> parts) { return parts; }
inline vornd::ReplyParts failed_reply(util::Kind kind = util::Kind::unavailable) {
  return util::Fail(kind, "the daemon did not answer");
}
