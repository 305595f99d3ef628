/*
 * Tests the text formatting helpers. Sprintf is checked for its verbs and flags, and for a verb
 * whose argument is missing or of the wrong type. VisibleText and OneLineText escape terminal
 * controls in text shown to a user. SprintfLine applies that escaping only to argument values.
 * Errorf keeps an Error given to %w, so its code can still be found through the wrappers.
 */
#include "core/format.h"

#include <gtest/gtest.h>

namespace vel {
namespace {

TEST(Sprintf, Verbs) {
  struct Case {
    std::string got, want;
  };
  Error cause("boom");
  const Case cases[] = {
      {Sprintf("accepts %d arg(s), received %d", 1, 2), "accepts 1 arg(s), received 2"},
      {Sprintf("profile %q not found", std::string("")), "profile \"\" not found"},
      {Sprintf("%q", std::string("a\"b\\c\n\x01")), "\"a\\\"b\\\\c\\n\\x01\""},
      {Sprintf("%q", std::string("caf\xC3\xA9 \xE2\x80\x94")), "\"caf\xC3\xA9 \xE2\x80\x94\""},
      {Sprintf("%q", std::string("\xff")), "\"\\xff\""},
      {Sprintf("%v: %w", std::string("x"), cause), "x: boom"},
      {Sprintf("100%% done"), "100% done"},
      {Sprintf("%s", 5), "%!s(int=5)"},
      {Sprintf("%d"), "%!d(MISSING)"},
      {Sprintf("%-5s|%5s|%05d", std::string("ab"), std::string("cd"), -42), "ab   |   cd|-0042"},
      {Sprintf("%t %v", true, 1.5), "true 1.5"},
      {Sprintf("%.2f", 3.14159), "3.14"},
      {Sprintf("%x", std::string("\x01\xab")), "01ab"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// What a hostile name would do to a terminal, and what the console shows instead.
TEST(VisibleText, ControlsShowEscapedAndTextStays) {
  struct Case {
    const char* name;
    std::string in, want;
  };
  const Case cases[] = {
      {"OSC 52 writes the clipboard",
       "a\x1b]52;c;cm0gLXJmIH4=\x07"
       "b",
       "a\\x1b]52;c;cm0gLXJmIH4=\\x07b"},
      {"ESC[2J clears the screen", "\x1b[2J\x1b[Hfake", "\\x1b[2J\\x1b[Hfake"},
      {"C1 CSI as UTF-8",
       "x\xC2\x9B"
       "2Jy",
       "x\\u009b2Jy"},
      {"C1 first and last", "\xC2\x80\xC2\x9F", "\\u0080\\u009f"},
      {"DEL and NUL", std::string("a\x7F\0b", 4), "a\\x7f\\x00b"},
      {"a lone carriage return overwrites the line", "ok\rspoof", "ok\\x0dspoof"},
      {"tab, line feed and a line end stay", "a\tb\nc\r\nd", "a\tb\nc\r\nd"},
      {"valid UTF-8 stays, no-break space included", "M\xC3\xBCller \xE2\x9C\x85 \xE6\x97\xA5 \xC2\xA0|",
       "M\xC3\xBCller \xE2\x9C\x85 \xE6\x97\xA5 \xC2\xA0|"},
      {"a byte that is not UTF-8 (8-bit CSI)",
       "a\x9B"
       "2Jb",
       "a\\x9b2Jb"},
      {"a cut sequence", "\xE2\x9C", "\\xe2\\x9c"},
      {"backslashes stay", "C:\\x1b\\dir", "C:\\x1b\\dir"},
      {"a right-to-left override reverses the rest of the line", "ok \xE2\x80\xAEtxt.exe", "ok \\u202etxt.exe"},
      {"embeddings and overrides, first and last", "\xE2\x80\xAA\xE2\x80\xAE", "\\u202a\\u202e"},
      {"isolates, first and last",
       "\xE2\x81\xA6"
       "a\xE2\x81\xA9",
       "\\u2066a\\u2069"},
      {"marks and neighbours stay", "\xE2\x80\x8F\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA",
       "\xE2\x80\x8F\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(VisibleText(c.in), c.want) << c.name;
}

// A value shown on one line: what VisibleText escapes, and every line break too.
TEST(OneLineText, ValuesCannotStartALineOfTheirOwn) {
  struct Case {
    const char* name;
    std::string in, want;
  };
  // OneLineText also escapes tab, line feed and carriage return, so a value can neither end a line
  // nor split a tab-separated row.
  const Case cases[] = {
      {"a line feed", "Acme\n\xE2\x9C\x85 Logged in", "Acme\\x0a\xE2\x9C\x85 Logged in"},
      {"a line end", "a\r\nb", "a\\x0d\\x0ab"},
      {"a line feed first and last", "\nx\n", "\\x0ax\\x0a"},
      {"a tab, which would split a tab-separated row", "a\tb", "a\\x09b"},
      {"controls as in VisibleText", "\x1b[2J\xC2\x9B\x9B\xE2\x80\xAE", "\\x1b[2J\\u009b\\x9b\\u202e"},
      {"plain text stays", "M\xC3\xBCller/shop", "M\xC3\xBCller/shop"},
  };
  for (const auto& c : cases) EXPECT_EQ(OneLineText(c.in), c.want) << c.name;
}

// Long texts are looked at many bytes at a time: each kind of byte at every
// place of such a text shows as it does alone.
TEST(VisibleText, EveryPlaceOfALongText) {
  struct Case {
    std::string in, visible, oneLine;
  };
  const Case cases[] = {
      {"\x1b", "\\x1b", "\\x1b"},
      {std::string(1, '\0'), "\\x00", "\\x00"},
      {"\x7f", "\\x7f", "\\x7f"},
      {"\n", "\n", "\\x0a"},
      {"\t", "\t", "\\x09"},
      {"\r", "\\x0d", "\\x0d"},
      {"\r\n", "\r\n", "\\x0d\\x0a"},
      {"\xC2\x9B", "\\u009b", "\\u009b"},
      {"\x9B", "\\x9b", "\\x9b"},
      {"\xE2\x80\xAE", "\\u202e", "\\u202e"},
      {"\xC3\xA9", "\xC3\xA9", "\xC3\xA9"},
      {" ~", " ~", " ~"},
  };
  // Putting each case at every k from 0 to this text's 44 bytes moves it across every offset, so a
  // byte skipped at the edge of a block read at once shows up at some k.
  const std::string text = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGH";
  for (const Case& c : cases) {
    for (std::size_t k = 0; k <= text.size(); ++k) {
      SCOPED_TRACE(VisibleText(c.in) + " at " + std::to_string(k));
      const std::string head = text.substr(0, k), tail = text.substr(k);
      EXPECT_EQ(VisibleText(head + c.in + tail), head + c.visible + tail);
      EXPECT_EQ(OneLineText(head + c.in + tail), head + c.oneLine + tail);
      // AppendOneLineText must add the same text OneLineText gives, and the leading "x" checks
      // that the content already there is kept.
      std::string appended = "x";
      AppendOneLineText(appended, head + c.in + tail);
      EXPECT_EQ(appended, "x" + head + c.oneLine + tail);
    }
  }
  // Tab and line feed after long plain runs stay, and an escape at the very end is still found.
  EXPECT_EQ(VisibleText(text + "\t" + text + "\n" + text + "\x1b"), text + "\t" + text + "\n" + text + "\\x1b");
}

// SprintfLine escapes the values, not the format; %q and errors keep their own forms.
TEST(SprintfLine, EscapesTheTextValuesOnly) {
  const Error multi("first\nsecond");
  // The format's own tab and line feed stay; only the line feed inside the value is escaped.
  EXPECT_EQ(SprintfLine("%s\t%s\n", std::string("o1"), std::string("a\nb")), "o1\ta\\x0ab\n");
  EXPECT_EQ(SprintfLine("%-5s|%v|%d", std::string("a\n"), std::string("\xE2\x80\xAE"), 7), "a\\x0a|\\u202e|7");
  // %q keeps its own short escape rather than the hex form SprintfLine gives other values.
  EXPECT_EQ(SprintfLine("%q", std::string("a\nb")), "\"a\\nb\"");
  // An Error argument is printed as its message, line break included.
  EXPECT_EQ(SprintfLine("failed: %v", multi), "failed: first\nsecond");
  // Plain Sprintf escapes nothing.
  EXPECT_EQ(Sprintf("%s", std::string("a\nb")), "a\nb");
}

TEST(Errorf, WrapsFirstErrorArgument) {
  Error sentinel = Error("session expired").WithCode("auth.expired");
  Error e = Errorf("refresh: %w", sentinel);
  EXPECT_EQ(e.Message(), "refresh: session expired");
  // Errorf keeps the Error given to %w as its cause, so Is finds the code through one wrapper and,
  // below, through two.
  EXPECT_TRUE(e.Is("auth.expired"));
  Error outer = Errorf("call: %w", e);
  EXPECT_TRUE(outer.Is("auth.expired"));
  EXPECT_FALSE(Errorf("plain %s", std::string("x")).Is("auth.expired"));
}

TEST(Error, EmptyCodeIdentifiesNothing) {
  // A plain error has no code: neither lookup may take "" for one.
  Error outer = Errorf("call: %w", Error("plain"));
  // An error with an empty code must not match "": both lookups fail.
  EXPECT_FALSE(outer.Is(""));
  EXPECT_EQ(outer.Find(""), nullptr);
  Error coded = Errorf("call: %w", Error("gone", "fs.not_exist"));
  // Find returns the wrapped Error that carries the code, here the direct cause, and Is is true
  // exactly when Find finds one.
  EXPECT_EQ(coded.Find("fs.not_exist"), coded.Cause());
  EXPECT_EQ(coded.Is("fs.not_exist"), coded.Find("fs.not_exist") != nullptr);
}

}  // namespace
}  // namespace vel
