#include "server/daemon_figures.h"

DaemonFigures daemon_figures(const DaemonCounters& counters) {
  DaemonFigures figures;
  figures.connected = counters.connected;
  figures.reconnections = counters.reconnections;
  figures.oversizeReplies = counters.oversizeReplies;
  figures.sent = counters.sent;
  figures.refused = counters.refused;
  figures.timedOut = counters.timedOut;
  figures.noConnection = counters.notConnected;
  figures.resent = counters.resent;
  figures.tooLarge = counters.tooLarge;
  return figures;
}
