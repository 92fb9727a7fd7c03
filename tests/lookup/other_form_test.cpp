// The second lookup's decision: which names have another form, the line that
// heads the answer about it, and when that result is the one the client gets.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lookup/lookup_for.h"
#include "lookup/other_form.h"
#include "whois/answer_text.h"

using lookup::other_form;

namespace {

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
    ASSERT_TRUE(other.Ok()) << received << ": " << other.Error();
    lookup::LookupResult shown_result;
    shown_result.askedName = received;
    shown_result.name = other.Value().name;
    shown_result.shownForm = other.Value().form;
    shown_result.outcome = lookup::Outcome::records;
    EXPECT_EQ(whois::answer_text(shown_result), line);
    const std::string shown = line;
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
    EXPECT_EQ(back.Value().name, received);
  }
  // A name mixing both forms is asked once, in its A-label form.
  EXPECT_EQ(other_form("héllo.xn--bcher-kva.vorn").Value().name, "xn--hllo-bpa.xn--bcher-kva.vorn");
}

TEST(OtherForm, NamesWithoutOne) {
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

lookup::LookupResult read(const std::string& name, const vornd::ReplyParts& reply) {
  FakeResolver none;
  return lookup_for(name, reply, none);
}

TEST(OtherForm, AskedOnlyAfterNoResults) {
  const std::string name = "xn--hllo-bpa.vorn";
  {
    const auto other = lookup::other_form_to_ask(read(name, parts_of({"200", "{}"})));
    ASSERT_TRUE(other.Ok());
    EXPECT_EQ(other.Value().name, "héllo.vorn");
    EXPECT_EQ(other.Value().form, lookup::OtherForm::utf8);
  }
  const std::pair<std::vector<std::string>, const char*> known[] = {
      {{"200", R"({"entries":[{"type":2}]})"}, "entries: the name is known"},
      {{"200", R"({"entries":[]})"}, "known, without records"},
      {{"200", "not json"}, "an unreadable reply"},
      {{"200"}, "a reply without a body"},
  };
  for (const auto& [parts, why] : known) {
    EXPECT_FALSE(lookup::other_form_to_ask(read(name, parts_of(parts))).Ok()) << why;
  }
  EXPECT_FALSE(lookup::other_form_to_ask(read(name, failed_reply())).Ok()) << "a failed request";
  EXPECT_FALSE(lookup::other_form_to_ask(read(name, failed_reply(util::Kind::busy))).Ok()) << "a busy daemon";
  EXPECT_FALSE(lookup::other_form_to_ask(read("nobody.vorn", parts_of({"200", "{}"}))).Ok()) << "no other form";
}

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
    EXPECT_EQ(lookup::shows_other_form(read("héllo.vorn", parts_of(parts))), shown) << parts.back();
  }
  EXPECT_FALSE(lookup::shows_other_form(read("héllo.vorn", failed_reply())));
  EXPECT_FALSE(lookup::shows_other_form(read("héllo.vorn", failed_reply(util::Kind::busy))));
}

}  // namespace
