#pragma once
// An "under attack" run: the server's memory and descriptors, and how one
// legitimate client fares, while the attackers of attack_herd.h hold it.

#include <string>

#include <sys/types.h>

#include "bench/attack_herd.h"
#include "bench/load_run.h"
#include "bench/source_address.h"

struct AttackRun {
  AttackPlan attack;
  QueryPlan legit;  // asked one after another from legitSource
  sockaddr_storage legitSource = legit_source();
  double seconds = 20;       // how long the attack lasts
  double afterSeconds = 10;  // the wait before the figures "after"
  pid_t server = 0;
  std::string label;
};

// Measures the server (resident size and descriptors) before, every 100 ms
// during and `afterSeconds` after the attack, while the legitimate client
// asks its queries for the whole attack; then asks one more query. Prints
// one JSON line. Stops by itself. Returns 0 if the run could be made (the
// targets are the table's to judge), 2 if our descriptor limit is too low.
int run_attack_probe(const AttackRun& run);
