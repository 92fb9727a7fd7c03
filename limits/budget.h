#pragma once
// The two shared budgets a connection holds a share of (see governor.h).

enum class Budget {
  line,    // a line not yet ended, then its name until the answer comes
  answer,  // an answer not yet taken by the client
};
