// The second lookup's decision: which names have another form, the line that
// heads its answer, and when that answer is the one the client gets.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/other_form.h"

namespace {

// The cases go both ways, and names of several labels keep their plain ones: abc.xn--bcher-kva
// becomes abc.bücher.
TEST(OtherForm, NamesWithAnotherForm) {
  // The A-label of héllo is what Debian's whois 5.5 sends for it; bücher's
  // is the common IDNA example (both agree with Python's punycode codec).
  const std::pair<const char*, const char*> cases[] = {
      {"xn--hllo-bpa.vorn", "; no results for xn--hllo-bpa.vorn; showing héllo.vorn, its UTF-8 form\n"},
      {"héllo.vorn", "; no results for héllo.vorn; showing xn--hllo-bpa.vorn, its A-label form\n"},
      {"xn--bcher-kva.vorn", "; no results for xn--bcher-kva.vorn; showing bücher.vorn, its UTF-8 form\n"},
      {"abc.xn--bcher-kva", "; no results for abc.xn--bcher-kva; showing abc.bücher, its UTF-8 form\n"},
      {"héllo", "; no results for héllo; showing xn--hllo-bpa, its A-label form\n"},
  };
  for (const auto& [received, line] : cases) {
    const auto other = other_form(received);
    // ASSERT rather than EXPECT, since the checks below read Value(), which needs a successful
    // result.
    ASSERT_TRUE(other.Ok()) << received << ": " << other.Error();
    EXPECT_EQ(other.Value().firstLine, line);
    const std::string shown = line;
    // The expected name is cut out of the expected line, so the two cannot disagree: 10 is the
    // length of "; showing ", and the name ends before ", its ".
    const std::size_t from = shown.find("; showing ") + 10;
    EXPECT_EQ(other.Value().name, shown.substr(from, shown.find(", its ") - from));
  }
}

TEST(OtherForm, OneExtraLookupAtMost) {
  // The other form's own other form is the name as received, never a third.
  for (const char* received : {"xn--hllo-bpa.vorn", "héllo.vorn", "abc.xn--bcher-kva"}) {
    const auto other = other_form(received);
    ASSERT_TRUE(other.Ok()) << received;
    const auto back = other_form(other.Value().name);
    ASSERT_TRUE(back.Ok()) << received;
    // The round trip must give back the exact bytes: héllo.vorn to xn--hllo-bpa.vorn to
    // héllo.vorn.
    EXPECT_EQ(back.Value().name, received);
  }
  // A name mixing both forms is asked once, in its A-label form.
  EXPECT_EQ(other_form("héllo.xn--bcher-kva.vorn").Value().name, "xn--hllo-bpa.xn--bcher-kva.vorn");
}

TEST(OtherForm, NamesWithoutOne) {
  // The names are std::string so that one can hold a NUL: its explicit length 12 is 6 bytes of
  // héllo, the NUL and 5 of ".vorn". Built from a plain literal it would end at the NUL.
  const std::pair<std::string, const char*> cases[] = {
      {"abc.vorn", "plain ASCII"},
      {"ABC.vorn", "plain ASCII, upper case"},
      {"axn--hllo-bpa.vorn", "the prefix inside a label"},
      {"XN--hllo-bpa.vorn", "an upper-case prefix converts back to the lower-case one"},
      {"xn--HLLO-BPA.vorn", "upper-case letters"},
      {"xn--zz.vorn", "invalid punycode"},
      {"xn--abc.vorn", "decodes to nothing"},
      {"Héllo.vorn", "an upper-case letter IDNA2008 does not allow"},
      {"\xff\xfe.vorn", "not UTF-8"},
      {std::string("h\xc3\xa9llo\0.vorn", 12), "a NUL byte"},
      {std::string(5000, '\xe9'), "far over the length limits"},
      {"xn--" + std::string(5000, 'a'), "far over the length limits"},
      {"", "empty"},
  };
  for (const auto& [received, why] : cases) {
    EXPECT_FALSE(other_form(received).Ok()) << why;
  }
}

// Returns the composer it was given, so a case can start it and pass it on in one expression. The
// caller must own a named composer, as a temporary does not bind to this reference.
AnswerComposer& started(AnswerComposer& composer, bool success, std::vector<std::string> parts) {
  composer.Start(success, parts);
  return composer;
}

TEST(OtherForm, AskedOnlyAfterNoResults) {
  const std::string name = "xn--hllo-bpa.vorn";
  {
    AnswerComposer first(name);
    // A successful reply of {} counts as no results, unlike the empty entries array below, which
    // means the name is known.
    const auto other = other_form_to_ask(started(first, true, {"200", "{}"}));
    ASSERT_TRUE(other.Ok());
    EXPECT_EQ(other.Value().name, "héllo.vorn");
  }
  const std::pair<std::vector<std::string>, const char*> known[] = {
      {{"200", R"({"entries":[{"type":2}]})"}, "entries: the name is known"},
      {{"200", R"({"entries":[]})"}, "known, without records"},
      {{"200", "not json"}, "an unreadable reply"},
      {{"200"}, "a reply without a body"},
  };
  for (const auto& [parts, why] : known) {
    AnswerComposer first(name);
    EXPECT_FALSE(other_form_to_ask(started(first, true, parts)).Ok()) << why;
  }
  AnswerComposer failed(name);
  EXPECT_FALSE(other_form_to_ask(started(failed, false, {})).Ok()) << "a failed request";
  // Same reply as the first case, so only the name can be what stops the second lookup.
  AnswerComposer plain("nobody.vorn");
  EXPECT_FALSE(other_form_to_ask(started(plain, true, {"200", "{}"})).Ok()) << "no other form";
}

// An unreadable body counts as an answer here, though after the first lookup it also prevents a
// second one. Only {} or a missing body leaves the other form unshown.
TEST(OtherForm, ShownOnlyWhenTheDaemonAnsweredAboutIt) {
  const std::pair<std::vector<std::string>, bool> cases[] = {
      {{"200", R"({"entries":[{"type":2}]})"}, true},
      {{"200", R"({"entries":[{"k":"v"}]})"}, true},
      {{"200", R"({"entries":[]})"}, true},
      {{"200", "not json"}, true},
      {{"200", "{}"}, false},
      {{"200"}, false},
  };
  for (const auto& [parts, shown] : cases) {
    AnswerComposer second("héllo.vorn");
    EXPECT_EQ(shows_other_form(started(second, true, parts)), shown) << parts.back();
  }
  // Kept out of the table because its parts are empty, and the loop's message calls parts.back(),
  // which needs at least one element.
  AnswerComposer failed("héllo.vorn");
  EXPECT_FALSE(shows_other_form(started(failed, false, {})));
}

}  // namespace
