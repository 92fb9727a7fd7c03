#pragma once
// The operator's counters since start, shown on SIGUSR1. Owned by the loop
// thread: every counter is a plain integer bumped there, with no lock and no
// atomic, so counting costs nothing on the query path. The daemon link's
// request counters are read from the messaging library when a report is made.

#include <cstdint>

struct ServerStats {
  std::uint64_t queries = 0;  // query lines received

  // Answers written, by kind.
  std::uint64_t answersRecords = 0;     // entries shown (none, for an empty list)
  std::uint64_t answersNoResults = 0;   // "; no results for "
  std::uint64_t answersCannotFind = 0;  // "; cannot find info on "
  std::uint64_t answersException = 0;   // "; exception thrown while parsing response: "

  // Connections closed without an answer, by cause.
  std::uint64_t closedEmptyLine = 0;
  std::uint64_t closedLineTooLong = 0;  // its own line, or the shared line budget
  std::uint64_t closedIdle = 0;         // no query line within the idle limit
  std::uint64_t closedEvicted = 0;      // made room for a newer connection
  std::uint64_t closedRefused = 0;      // over a cap: given the refusal line
  std::uint64_t closedWriteLimit = 0;   // accepted no bytes of its answer in time
  std::uint64_t closedClientGone = 0;   // ended or reset before its answer

  // Owners requests that waited for room in the query budget before going out.
  std::uint64_t requestsWaited = 0;

  std::uint64_t openNow = 0;   // client connections open now
  std::uint64_t openMost = 0;  // the most open at once
};
