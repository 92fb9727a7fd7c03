#pragma once
// A stand-in for the server's lookup, for the HTTP front end's tests: fixed
// results by name, each outcome reachable, answered after a loop turn (as
// the daemon link does) or, for "sync.vorn", within the call.
//
//   abc.vorn            a vornnet record that resolves (with an owner and a
//                       backup owner), a mirrow record that does not, a
//                       record of a type we do not know
//   ABC.vorn            another name: one vornnet record of another owner
//   bücher.vorn         one vornnet record (a U-label name)
//   xn--bcher-kva.vorn  unknown as asked: the records of its UTF-8 form
//   empty.vorn          known, no records
//   away.vorn, busy.vorn, broken.vorn   cannot_find, busy, exception
//   slow.vorn           the records of abc.vorn after 300 ms
//   silent.vorn         cannot_find after 4 s, as a daemon that never answers
//   anything else       no_results
//
// Peers: 127.0.0.2 is over the query rate; 127.0.0.3 is refused admission
// and closed; 127.0.0.4 is refused with an answer.
// With `rateTokens` >= 0, every peer is over the rate after that many queries.

#include <chrono>
#include <memory>
#include <string>

#include "lookup/lookup_result.h"
#include "rdap/rdap_host.h"
#include "uvw/uvw.h"

namespace rdap_test {

lookup::LookupResult fake_result(const std::string& name);

// Counts what the host saw, for the tests to compare.
struct HostCounts {
  int admitted = 0;
  int released = 0;
  int lookups = 0;
  int answered = 0;
  int cancelled = 0;  // lookups whose client left before the answer
};

// A host whose lookups answer through timers on `loop`.
rdap::RdapHost fake_host(std::shared_ptr<uvw::Loop> loop, std::shared_ptr<HostCounts> counts, int rateTokens = -1);

}  // namespace rdap_test
