#include "whois/reply_counts.h"

void count_reply(ServerStats& stats, ReplyKind kind, std::chrono::nanoseconds answerTime) {
  switch (kind) {
    case ReplyKind::records:
      ++stats.answersRecords;
      break;
    case ReplyKind::empty:
      ++stats.answersEmpty;
      break;
    case ReplyKind::busy:
      ++stats.answersBusy;
      break;
    case ReplyKind::no_results:
      ++stats.answersNoResults;
      break;
    case ReplyKind::cannot_find:
      ++stats.answersCannotFind;
      break;
    case ReplyKind::exception:
      ++stats.answersException;
      break;
    case ReplyKind::refusal:
      return;  // counted where it was refused
  }
  stats.answerTimes.Record(answerTime);
}

void count_ending(ServerStats& stats, Ending why) {
  switch (why) {
    case Ending::empty_line:
      ++stats.closedEmptyLine;
      break;
    case Ending::line_too_long:
      ++stats.closedLineTooLong;
      break;
    case Ending::idle:
      ++stats.closedIdle;
      break;
    case Ending::evicted:
      ++stats.closedEvicted;
      break;
    case Ending::write_limit:
      ++stats.closedWriteLimit;
      break;
    case Ending::client_gone:
      ++stats.closedClientGone;
      break;
    case Ending::bad_proxy_header:
      // A trusted proxy's connection that named no client: its first line
      // was no query either.
      ++stats.closedEmptyLine;
      break;
  }
}
