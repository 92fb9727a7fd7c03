// The two IDNA forms of a name, against pairs from sources other than
// libidn2 and this code: a conversion that mapped, folded or lost a byte
// would not give them back.

#include <gtest/gtest.h>

#include <string>

#include "encoding/idna.h"

using namespace encoding;

namespace {

struct Pair {
  const char* utf8;
  const char* alabel;
  const char* source;
};

// Each pair's punycode part also agrees with Python's own "punycode" codec.
const Pair kPairs[] = {
    {"βόλος.com", "xn--nxasmm1c.com", "libidn2 examples, example-toascii.c and example-tounicode.c"},
    {"héllo.vorn", "xn--hllo-bpa.vorn", "what Debian's whois 5.5 sends for héllo.vorn"},
    {"bücher.vorn", "xn--bcher-kva.vorn", "the common IDNA example bücher -> bcher-kva"},
    {"他们为什么不说中文.vorn", "xn--ihqwcrb4cv8a8dqg056pqjye.vorn", "RFC 3492 7.1 (B)"},
    {"他們爲什麽不說中文", "xn--ihqwctvzc91f659drss3x8bo0yb", "RFC 3492 7.1 (C)"},
    {"なぜみんな日本語を話してくれないのか.vorn", "xn--n8jok5ay5dzabd5bym9f0cm5685rrjetr6pdxa.vorn",
     "RFC 3492 7.1 (G)"},
    // RFC 3492 7.1 (I) writes "...bgefbaDotc..." with a case annotation; the
    // lower-case form is the one IDNA2008 writes.
    {"почемужеонинеговорятпорусски.vorn", "xn--b1abfaaepdrnnbgefbadotcwatmq2g4l.vorn", "RFC 3492 7.1 (I), lower case"},
    // Several labels, and ASCII labels left exactly as they are (upper case
    // included, since nothing is folded).
    {"bücher.他们为什么不说中文", "xn--bcher-kva.xn--ihqwcrb4cv8a8dqg056pqjye", "the pairs above"},
    {"ABC.héllo.vorn", "ABC.xn--hllo-bpa.vorn", "the pairs above"},
    {"héllo.vorn.", "xn--hllo-bpa.vorn.", "the pairs above, with the root's dot"},
};

TEST(Idna, KnownPairsBothWays) {
  for (const auto& pair : kPairs) {
    SCOPED_TRACE(pair.source);
    const auto alabel = to_alabel_form(pair.utf8);
    ASSERT_TRUE(alabel.Ok()) << pair.utf8 << ": " << alabel.Error();
    EXPECT_EQ(alabel.Value(), pair.alabel);
    const auto utf8 = to_utf8_form(pair.alabel);
    ASSERT_TRUE(utf8.Ok()) << pair.alabel << ": " << utf8.Error();
    EXPECT_EQ(utf8.Value(), pair.utf8);
  }
}

TEST(Idna, AsciiNamesStayAsTheyAre) {
  for (const char* name : {"abc.vorn", "ABC.vorn", "a b.vorn", "x", ""}) {
    EXPECT_EQ(to_alabel_form(name).Value(), name);
    EXPECT_EQ(to_utf8_form(name).Value(), name);
  }
}

TEST(Idna, Utf8NamesThatDoNotConvert) {
  const std::string long_label = "é" + std::string(70, 'a');  // over 63 bytes as an A-label
  std::string long_name;                                      // over 255 bytes as A-labels
  for (int i = 0; i < 6; ++i) long_name += "é" + std::string(45, 'a') + ".";
  const std::string huge(4 * kMaxIdnaNameBytes, 'a');
  const std::pair<std::string, const char*> cases[] = {
      {"Héllo.vorn", "upper case is not an IDNA2008 letter"},
      {"he\xcc\x81llo.vorn", "e and a combining accent: not NFC"},
      {"\xff.vorn", "not UTF-8"},
      {"h\xc3", "UTF-8 cut short"},
      {"a\xe2\x98\xba.vorn", "a smiley is not a letter"},
      {std::string("h\xc3\xa9llo\0.vorn", 12), "a NUL byte would cut the name"},
      {long_label, "label over 63 bytes"},
      {long_name, "name over 255 bytes"},
      {"é" + huge, "over the bound, refused before libidn2"},
  };
  for (const auto& [name, why] : cases) {
    EXPECT_FALSE(to_alabel_form(name).Ok()) << why;
  }
}

TEST(Idna, ALabelNamesThatDoNotConvert) {
  const std::pair<std::string, const char*> cases[] = {
      {"xn--zz.vorn", "invalid punycode"},
      {"xn--.vorn", "empty punycode"},
      {"xn--abc.vorn", "decodes to an empty label"},
      {"xn--a.vorn", "decodes to an empty label"},
      {"xn--HLLO-BPA.vorn", "upper case letters"},
      {"XN--hllo-bpa.vorn", "upper-case prefix: not the form IDNA2008 writes"},
      {"xn--b1abfaaepdrnnbgefbaDotcwatmq2g4l", "RFC 3492's case annotation"},
      {"xn--ls8h.vorn", "a pile of poo (U+1F4A9) is not a letter"},
      {std::string("xn--hllo-bpa\0.vorn", 18), "a NUL byte would cut the name"},
      {"xn--" + std::string(4 * kMaxIdnaNameBytes, 'a'), "over the bound, refused before libidn2"},
  };
  for (const auto& [name, why] : cases) {
    EXPECT_FALSE(to_utf8_form(name).Ok()) << why;
  }
}

// The lengths IDNA allows are counted before libidn2 is called: names just
// within them convert, names just past them are refused with the bound's
// own reason, whichever way they go.
TEST(Idna, LengthBoundsBeforeLibidn2) {
  const std::string utf8Label = std::string(55, 'a') + "é";
  const std::string label63 = std::string("xn--") + std::string(55, 'a') + "-u3e";  // 63 bytes
  const std::string alabel253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  ASSERT_EQ(label63.size(), 63u);
  ASSERT_EQ(alabel253.size(), 253u);
  const std::string refused = "name longer than IDNA allows";

  EXPECT_EQ(to_alabel_form(utf8Label).Value(), label63);
  for (const std::string& within : {label63, alabel253, alabel253 + "."}) {
    const auto utf8 = to_utf8_form(within);
    ASSERT_TRUE(utf8.Ok()) << within.size() << ": " << utf8.Error();
    EXPECT_EQ(to_alabel_form(utf8.Value()).Value(), within);
  }
  // One byte more, as an A-label name (refused by the bound) or as the
  // UTF-8 name it stands for (by the bound when its letters alone are too
  // many, else by libidn2 once converted).
  const std::string utf8Name = utf8Label + "." + utf8Label + "." + utf8Label + "." + std::string(61, 'b');
  const std::pair<std::string, std::string> over[] = {
      {label63 + "a", std::string(59, 'a') + "é"},
      {alabel253 + "b", utf8Name + "b"},
      {"x." + alabel253, "x." + utf8Name},
  };
  for (const auto& [alabel, utf8] : over) {
    EXPECT_EQ(to_utf8_form(alabel).Error(), refused) << alabel.size();
    EXPECT_FALSE(to_alabel_form(utf8).Ok()) << utf8.size();
  }
  // A UTF-8 label is counted by its letters, not its bytes: 59 letters fit
  // "xn--" and one character each. 60 letters of é are refused by the bound,
  // though libidn2 would refuse them too, later.
  EXPECT_EQ(to_alabel_form(std::string(59, 'a') + "é").Error(), refused);
  std::string accents;
  for (int i = 0; i < 60; ++i) accents += "é";
  EXPECT_EQ(to_alabel_form(accents).Error(), refused);
  // Within the bound but too long once converted: libidn2's own refusal.
  const auto longer = to_alabel_form(std::string(56, 'a') + "é");
  ASSERT_FALSE(longer.Ok());
  EXPECT_NE(longer.Error(), refused);
}

}  // namespace
