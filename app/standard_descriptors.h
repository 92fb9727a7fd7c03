#pragma once

// Standard input, output and error as a long-running daemon needs them.
//
// A supervisor or shell may start the server with one of them closed
// (`vorn-whoisd >&-`). The next descriptor opened, the event loop's epoll
// descriptor for one, would then take that number: log lines would be
// written into it, and libuv, which never expects to own 0, 1 or 2, aborts
// when it closes it at stop.

namespace app {

// Opens /dev/null in place of each of 0, 1 and 2 that is closed, and leaves
// the open ones as they are. Call it first in main, before anything opens a
// descriptor. False if /dev/null could not be opened or did not land on the
// missing number; the caller then goes on with what it has.
bool open_standard_descriptors();

}  // namespace app
