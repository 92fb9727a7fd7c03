#pragma once
// What the WHOIS front end counts for the operator: each reply written by
// its kind, with its answer time (a refusal is no answer: neither counted
// nor timed), and each close before an answer by its cause. Pure.

#include <chrono>

#include "ops/stats.h"
#include "whois/connection_host.h"

// `answerTime`: from its query line complete to the last byte handed to the kernel.
void count_reply(ServerStats& stats, ReplyKind kind, std::chrono::nanoseconds answerTime);
void count_ending(ServerStats& stats, Ending why);
