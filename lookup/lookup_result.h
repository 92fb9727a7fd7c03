#pragma once
// What one lookup of a name found: the typed result every front end renders
// its own way (the WHOIS answer text, RDAP JSON, the lookup page). It knows
// nothing of sockets, HTTP or text formats. Pure data; any thread.
//
// The entries are the daemon's records in the order of its reply, each with
// its members in the order the reply is walked (by key, in byte order), so a
// renderer that writes them out in order writes them as the daemon gave them.
//
// The texts of the entries are views into `storage`, which the result holds
// (shared: a copy of the result keeps them good, a moved-from one has none).
// Reading a reply costs no string per field.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/owners_member.h"
#include "vns/resolved_address.h"
#include "vns/vns_type.h"

namespace lookup {

// One member of a record, as the daemon gave it: `key`; `value`, a string
// member's text (unescaped, exact bytes, control bytes included) or any
// other member's value as compact JSON text; `isString`, `isNumber`.
using Field = vornd::OwnersMember;

struct Entry {
  // Every member but "type", "encrypted_value" and "entry_index", in order;
  // `typeAt` says where "type" stood among them.
  std::vector<Field> fields;
  // The member "type": its value as given (compact JSON text), where it
  // stood (an index into `fields`: it came before fields[typeAt]), and the
  // record type when it is a number naming one of ours (a fraction cut off;
  // one beyond 32 bits names none). A "type" that is not a number is kept
  // here but names no type.
  std::optional<Field> typeField;
  std::size_t typeAt = 0;
  VNSType type = VNSType::none;
  // The sealed value of a mirrow record, as given ("encrypted_value").
  std::string_view encryptedValue;
  // The record's current address, resolved and opened: vornnet only.
  ResolvedAddress address;
};

// How the lookup ended, and so which kind of answer its client is given
// (the one kind every front end and the operator's counters speak of).
enum class Outcome {
  records,      // the daemon knows the name: `entries`
  empty,        // the daemon knows the name, without records: nothing to show
  no_results,   // the daemon knows no record of the name (nor of its other form)
  cannot_find,  // the daemon could not be asked: away, refused, timed out
  exception,    // its reply could not be read: `reason`; `entries` holds what was read before
  busy,         // the daemon is saturated: the request waited past its bound and was not sent
  refusal,      // no lookup was made: a front end refused the client (a cap, its query rate)
};

// The name's other IDNA form was asked for because the name as sent is
// unknown, and is what the result is about.
enum class OtherForm { none, utf8, alabel };

struct LookupResult {
  std::string askedName;  // exactly as received
  std::string name;       // the name the result is about (askedName, or its other form)
  OtherForm shownForm = OtherForm::none;
  Outcome outcome = Outcome::cannot_find;
  std::string reason;  // for exception: why the reply was refused, as the WHOIS line shows it
  std::vector<Entry> entries;
  // With exception: the last of `entries` was cut short where the reply
  // turned unreadable (its members up to there are kept).
  bool lastEntryPartial = false;
  // What the texts of `entries` point into.
  std::shared_ptr<const void> storage;
};

}  // namespace lookup
