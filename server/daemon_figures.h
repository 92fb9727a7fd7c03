#pragma once
// The daemon link's counters in the statistics block's terms. Pure.

#include "daemon/vmq.h"
#include "ops/stats_report.h"

DaemonFigures daemon_figures(const DaemonCounters& counters);
