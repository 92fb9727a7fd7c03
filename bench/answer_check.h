#pragma once
// Decides whether the bytes a server sent are the answer a run expects.

#include <string>
#include <string_view>

class AnswerCheck {
 public:
  // Accepts every answer, even an empty one.
  static AnswerCheck Any();
  // Accepts exactly these bytes.
  static AnswerCheck Exact(std::string bytes);
  // Accepts an answer with the pattern's lines, in which each '*' stands for
  // any run of bytes within its line (for values sealed afresh at every start
  // of the daemon). A '*' is always a wildcard; lines are split at LF only.
  static AnswerCheck Pattern(std::string glob);

  bool Matches(std::string_view answer) const;
  // The size of an accepted answer when it is known in advance, else 0.
  std::size_t ExpectedSize() const { return kind == Kind::exact ? text.size() : 0; }

 private:
  enum class Kind { any, exact, pattern };
  AnswerCheck(Kind how, std::string bytes);

  Kind kind;
  std::string text;
};

// Whether `text` (one line, no LF) matches `glob`, where '*' matches any run.
bool glob_line_matches(std::string_view glob, std::string_view text);
