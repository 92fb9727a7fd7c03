#include "bench/answer_check.h"

#include <utility>
#include <vector>

namespace {

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t from = 0;
  for (;;) {
    const std::size_t lf = text.find('\n', from);
    if (lf == std::string_view::npos) {
      lines.push_back(text.substr(from));
      return lines;
    }
    lines.push_back(text.substr(from, lf - from));
    from = lf + 1;
  }
}

}  // namespace

AnswerCheck::AnswerCheck(Kind how, std::string bytes) : kind(how), text(std::move(bytes)) {}

AnswerCheck AnswerCheck::Any() { return AnswerCheck(Kind::any, {}); }

AnswerCheck AnswerCheck::Exact(std::string bytes) { return AnswerCheck(Kind::exact, std::move(bytes)); }

AnswerCheck AnswerCheck::Pattern(std::string glob) { return AnswerCheck(Kind::pattern, std::move(glob)); }

bool AnswerCheck::Matches(std::string_view answer) const {
  switch (kind) {
    case Kind::any:
      return true;
    case Kind::exact:
      return answer == text;
    case Kind::pattern:
      break;
  }
  const auto want = split_lines(text);
  std::size_t from = 0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    const std::size_t lf = answer.find('\n', from);
    const bool last = i + 1 == want.size();
    // The last pattern line must take the rest, and only it may lack an LF.
    if (last != (lf == std::string_view::npos)) return false;
    const auto line = answer.substr(from, last ? std::string_view::npos : lf - from);
    if (!glob_line_matches(want[i], line)) return false;
    from = lf + 1;
  }
  return true;
}

bool glob_line_matches(std::string_view glob, std::string_view text) {
  std::size_t g = 0, t = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (g < glob.size() && glob[g] == '*') {
      star = g++;
      resume = t;
    } else if (g < glob.size() && glob[g] == text[t]) {
      ++g;
      ++t;
    } else if (star != std::string_view::npos) {
      // Let the last star swallow one more byte and retry from there.
      g = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (g < glob.size() && glob[g] == '*') ++g;
  return g == glob.size();
}
