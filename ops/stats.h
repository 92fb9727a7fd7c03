#pragma once
// The operator's counters since start, shown on SIGUSR1. Owned by the loop
// thread: every counter is a plain integer bumped there, with no lock and no
// atomic, so counting costs nothing on the query path. The daemon link's
// request counters are read from the messaging library when a report is made.

#include <cstdint>

#include "ops/latency_histogram.h"

struct ServerStats {
  std::uint64_t accepted = 0;         // connections accepted, the refused ones too
  std::uint64_t queries = 0;          // query lines received
  std::uint64_t queriesOverRate = 0;  // among them, over their address's query rate

  // Second lookups of a name unknown as sent, in its other IDNA form; and
  // those the daemon knew, so that the answer is about the other form.
  std::uint64_t otherFormAsked = 0;
  std::uint64_t otherFormShown = 0;

  // Answers written, by kind.
  std::uint64_t answersRecords = 0;     // entries shown
  std::uint64_t answersEmpty = 0;       // a known name without records: nothing shown
  std::uint64_t answersNoResults = 0;   // "; no results for "
  std::uint64_t answersCannotFind = 0;  // "; cannot find info on "
  std::uint64_t answersBusy = 0;        // "; the name service is busy, try again later"
  std::uint64_t answersException = 0;   // "; exception thrown while parsing response: "
  // From the query line complete to the last byte of its answer handed to
  // the kernel (admitted connections; refusals are not timed).
  LatencyHistogram answerTimes;

  // Connections closed without an answer, by cause.
  std::uint64_t closedEmptyLine = 0;
  std::uint64_t closedLineTooLong = 0;  // its own line, or the shared line budget
  std::uint64_t closedIdle = 0;         // no query line within the idle limit
  std::uint64_t closedEvicted = 0;      // made room for a newer connection
  std::uint64_t closedRefused = 0;      // over a cap: given the refusal line
  std::uint64_t closedWriteLimit = 0;   // accepted no bytes of its answer in time
  std::uint64_t closedClientGone = 0;   // ended or reset before its answer

  // The HTTP front end (when it serves): requests answered, by status, and
  // the time from a request's headers in to its answer queued.
  std::uint64_t rdapOk = 0;           // 200: a domain, the help, the page
  std::uint64_t rdapNotFound = 0;     // 404: no such name, or nothing at that path
  std::uint64_t rdapBadRequest = 0;   // 400: not a name, or a body sent
  std::uint64_t rdapOverRate = 0;     // 429
  std::uint64_t rdapUnavailable = 0;  // 503: the daemon away or busy, or the server stopping
  std::uint64_t rdapBadGateway = 0;   // 502: a reply the server refused to read
  std::uint64_t rdapOther = 0;        // 405, 414, 431
  LatencyHistogram rdapAnswerTimes;
  // Its connections at the door shared with WHOIS: accepted (the refused
  // ones too), refused at a cap, and admitted ones open now (for the
  // metrics; the block does not show them).
  std::uint64_t rdapAccepted = 0;
  std::uint64_t rdapRefused = 0;
  std::uint64_t rdapOpenNow = 0;

  std::uint64_t openNow = 0;   // client connections open now
  std::uint64_t openMost = 0;  // the most open at once
};
