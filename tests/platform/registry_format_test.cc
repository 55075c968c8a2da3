/*
 * Checks the registry text format in memory, without touching a file: ParseRegistryText turns text
 * into RegistryData, and FormatRegistryText turns it back. Some tests compare the parsed keys and
 * raw value bytes with expected ones, others the exact text written, and the round-trip tests feed
 * written text to the parser again and expect equal data. String data is held as UTF-16LE bytes
 * including the terminating zero, which is why many expectations are given in hex. The remaining
 * tests cover how RegistryData finds, orders, implies and deletes keys.
 */
#include "platform/registry_format.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace strova {
namespace {

constexpr const char* kKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmora";

// The cast matters where char is signed: a byte such as 0xff would be widened to a negative int
// and printed as ffffffff, cut short by the buffer. Two digits and the terminator fit into buf.
std::string Hex(const std::string& data) {
  std::string out;
  char buf[4];
  for (char c : data) {
    std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned char>(c));
    out += buf;
  }
  return out;
}

// For text that has to parse. A failure is recorded with the parser's message and the text, but
// the calling test goes on.
std::string Parse(const std::string& text, RegistryData* data) {
  std::string error;
  EXPECT_TRUE(ParseRegistryText(text, data, &error)) << error << "\n" << text;
  return error;
}

TEST(RegistryFormatTest, ReadsEveryValueForm) {
  struct Case {
    const char* body;  // lines after the key line
    const char* name;
    uint32_t type;
    // Strings are expected as UTF-16LE with a terminator, so "ab" gives 6100 6200 0000, and the
    // Korean syllable U+D55C gives 5cd5. Numbers are little-endian: 0000d70d is stored as
    // 0dd70000.
    const char* hex;  // expected raw data
  } cases[] = {
      {"\"Plain\"=\"ab\"", "Plain", kRegSz, "610062000000"},
      {"\"Esc\"=\"a\\\\b\\\"c\"", "Esc", kRegSz, "61005c00620022006300" "0000"},
      {"\"Other backslash\"=\"C:\\x\"", "Other backslash", kRegSz, "43003a005c0078000000"},
      {"\"Empty\"=\"\"", "Empty", kRegSz, "0000"},
      {"\"Korean\"=\"\xED\x95\x9C\"", "Korean", kRegSz, "5cd50000"},
      {"@=\"default\"", "", kRegSz, "640065006600610075006c0074000000"},
      {"\"Port\"=dword:0000d70d", "Port", kRegDword, "0dd70000"},
      {"\"Short dword\"=dword:1", "Short dword", kRegDword, "01000000"},
      {"\"Upper\"=DWORD:FFFFFFFF", "Upper", kRegDword, "ffffffff"},
      {"\"Bin\"=hex:01,ff,7a", "Bin", kRegBinary, "01ff7a"},
      {"\"Empty bin\"=hex:", "Empty bin", kRegBinary, ""},
      {"\"Expand\"=hex(2):41,00,00,00", "Expand", kRegExpandSz, "41000000"},
      {"\"Qword\"=hex(b):01,00,00,00,00,00,00,00", "Qword", kRegQword, "0100000000000000"},
      {"\"Odd type\"=hex(ffff0001):aa", "Odd type", 0xffff0001u, "aa"},
      {"\"Cont\"=hex:01,02,\\\n  03,04,\\\n  05", "Cont", kRegBinary, "0102030405"},
      {"\"Spaces\" = dword:00000002 ; trailing comment", "Spaces", kRegDword, "02000000"},
      {"; a comment\n\"After comment\"=\"x\"", "After comment", kRegSz, "78000000"},
      {"\"Twice\"=\"one\"\n\"TWICE\"=\"two\"", "twice", kRegSz, "740077006f000000"},
  };
  for (const Case& c : cases) {
    // The version 5 header matters for the hex(2) case: under it the bytes are taken as they
    // stand, while REGEDIT4 would widen each one to UTF-16.
    std::string text = std::string("Windows Registry Editor Version 5.00\n\n[") + kKey + "]\n" + c.body + "\n";
    RegistryData data;
    Parse(text, &data);
    // The path is spelled in another case than in the text, so every row also tests lookup without
    // regard to case. In the last row "TWICE" replaces "Twice", and the later data, "two", is what
    // remains.
    const RegistryValue* v = data.FindValue("hkey_local_machine\\software\\VELMORA", c.name);
    ASSERT_NE(v, nullptr) << c.body;
    EXPECT_EQ(v->type, c.type) << c.body;
    EXPECT_EQ(Hex(v->data), c.hex) << c.body;
  }
}

TEST(RegistryFormatTest, RejectsWhatItDoesNotUnderstand) {
  // From the third text on, each begins with an accepted header, so the refusal has to come from
  // what follows it.
  const char* cases[] = {
      "[HKEY_LOCAL_MACHINE\\X]\n\"a\"=\"b\"\n",                               // no header
      "Windows Registry Editor Version 4.00\n",                              // unknown header
      "REGEDIT4\n\"a\"=\"b\"\n",                                              // value outside a key
      "REGEDIT4\n[HKEY_LOCAL_MACHINE\\X\n",                                   // no closing bracket
      "REGEDIT4\n[SOFTWARE\\X]\n",                                            // no root
      "REGEDIT4\n[HKEY_LOCAL_MACHINE\\\\X]\n",                                // empty component
      "REGEDIT4\n[HKEY_LOCAL_MACHINE\\X]\n\"a\"=dword:123456789\n",          // dword too long
      "REGEDIT4\n[HKEY_LOCAL_MACHINE\\X]\n\"a\"=dword:xyz\n",
      "REGEDIT4\n[HKEY_LOCAL_MACHINE\\X]\n\"a\"=hex:1,,2\n",
      "REGEDIT4\n[HKEY_LOCAL_MACHINE\\X]\n\"a\"=hex:123\n",
      "REGEDIT4\n[HKEY_LOCAL_MACHINE\\X]\n\"a\"=hex:01,\\\n",                 // continuation missing
      "REGEDIT4\n[HKEY_LOCAL_MACHINE\\X]\n\"a\"=\"unterminated\n",
      "REGEDIT4\n[HKEY_LOCAL_MACHINE\\X]\n\"a\"=\"b\" junk\n",
      "REGEDIT4\n[HKEY_LOCAL_MACHINE\\X]\n\"a\"\n",
      "REGEDIT4\n[HKEY_LOCAL_MACHINE\\X]\nplain words\n",
      "REGEDIT4\n[HKEY_LOCAL_MACHINE\\X]\n\"a\"=\"\xff\"\n",                   // not UTF-8
  };
  for (const char* text : cases) {
    RegistryData data;
    std::string error;
    EXPECT_FALSE(ParseRegistryText(text, &data, &error)) << text;
    // A refusal must come with a message, since the caller has nothing else to show the user.
    EXPECT_FALSE(error.empty()) << text;
  }
}

TEST(RegistryFormatTest, EmptyInputIsAnEmptyRegistry) {
  // The header is demanded only once there is some content: nothing at all, a lone UTF-8 or UTF-16
  // mark, or blank lines parse as a registry without keys.
  for (const char* text : {"", "\xEF\xBB\xBF", "\xFF\xFE", "\n\n"}) {
    RegistryData data;
    Parse(text, &data);
    EXPECT_TRUE(data.keys.empty());
  }
}

TEST(RegistryFormatTest, AppliesDeletionsInOrder) {
  RegistryData data;
  // Order matters, as each deletion acts on what the lines above it built. A is opened a second
  // time and loses "drop", named in capitals, while "keep" stays. Deleting a\b then takes A\B and,
  // with it, A\B\C.
  Parse("REGEDIT4\n\n"
        "[HKEY_LOCAL_MACHINE\\A]\n\"keep\"=\"1\"\n\"drop\"=\"2\"\n"
        "[HKEY_LOCAL_MACHINE\\A\\B]\n\"x\"=\"1\"\n"
        "[HKEY_LOCAL_MACHINE\\A\\B\\C]\n"
        "[HKEY_LOCAL_MACHINE\\AB]\n\"y\"=\"1\"\n"
        "[HKEY_LOCAL_MACHINE\\A]\n\"DROP\"=-\n"
        "[-HKEY_LOCAL_MACHINE\\a\\b]\n"
        "[HKEY_CLASSES_ROOT\\AppID\\X]\n@=\"cls\"\n",
        &data);
  EXPECT_EQ(data.header, RegistryHeader::kRegedit4);
  EXPECT_NE(data.FindValue("HKEY_LOCAL_MACHINE\\A", "keep"), nullptr);
  EXPECT_EQ(data.FindValue("HKEY_LOCAL_MACHINE\\A", "drop"), nullptr);
  EXPECT_FALSE(data.KeyExists("HKEY_LOCAL_MACHINE\\A\\B"));
  EXPECT_FALSE(data.KeyExists("HKEY_LOCAL_MACHINE\\A\\B\\C"));
  EXPECT_TRUE(data.KeyExists("HKEY_LOCAL_MACHINE\\AB"));  // a longer name is not below A\B
  EXPECT_NE(data.FindValue("HKEY_CLASSES_ROOT\\AppID\\X", ""), nullptr);
  // The two roots are separate trees: what is stored under HKEY_CLASSES_ROOT does not appear under
  // HKEY_LOCAL_MACHINE.
  EXPECT_EQ(data.FindValue("HKEY_LOCAL_MACHINE\\AppID\\X", ""), nullptr);
}

TEST(RegistryFormatTest, KeysAreImpliedByKeysBelowThem) {
  RegistryData data;
  Parse("REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmora\\Services\\Server]\n", &data);
  EXPECT_TRUE(data.KeyExists("HKEY_LOCAL_MACHINE"));
  // A root exists even if the text has no key below it.
  EXPECT_TRUE(data.KeyExists("HKEY_CLASSES_ROOT"));
  EXPECT_TRUE(data.KeyExists("hkey_local_machine\\software"));
  // "SOFT" is the beginning of "SOFTWARE" but not a whole component, so a plain prefix comparison
  // would wrongly find it.
  EXPECT_FALSE(data.KeyExists("HKEY_LOCAL_MACHINE\\SOFT"));
  // KeyExists accepts a key implied by a deeper one, but FindKey returns only keys with an entry
  // of their own. Code that uses FindKey must expect null for a key that exists.
  EXPECT_EQ(data.FindKey("HKEY_LOCAL_MACHINE\\SOFTWARE"), nullptr);
  EXPECT_EQ(data.SubKeyNames("HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmora"), std::vector<std::string>{"Services"});
}

TEST(RegistryFormatTest, NewKeysKeepSubtreesTogether) {
  RegistryData data;
  // The order of creation is not the order kept. A\B\C goes right behind A\B and ahead of the
  // other root's X; A, created later, moves in front of A\B; A\D follows the whole A\B subtree,
  // still ahead of X.
  data.CreateKey("HKEY_LOCAL_MACHINE\\A\\B");
  data.CreateKey("HKEY_CLASSES_ROOT\\X");
  data.CreateKey("HKEY_LOCAL_MACHINE\\A\\B\\C");
  data.CreateKey("HKEY_LOCAL_MACHINE\\A");
  data.CreateKey("HKEY_LOCAL_MACHINE\\A\\D");
  std::vector<std::string> paths;
  for (const RegistryKey& k : data.keys) paths.push_back(k.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"HKEY_LOCAL_MACHINE\\A", "HKEY_LOCAL_MACHINE\\A\\B",
                                             "HKEY_LOCAL_MACHINE\\A\\B\\C", "HKEY_LOCAL_MACHINE\\A\\D",
                                             "HKEY_CLASSES_ROOT\\X"}));
}

TEST(RegistryFormatTest, WritesWhatItReadsBackUnchanged) {
  RegistryData data;
  data.SetValue(kKey, "", kRegSz, RegistryStringData("default"));
  data.SetValue(kKey, "Quote \"and\" \\", kRegSz, RegistryStringData("C:\\dir \"x\""));
  data.SetValue(kKey, "Port", kRegDword, RegistryDwordData(55053));
  // From here on are data that a plain quoted string or a dword cannot carry: a missing
  // terminator, a zero inside, a line break, an odd number of bytes, and a dword of eight bytes.
  // The explicit lengths keep the zero bytes in the literals.
  data.SetValue(kKey, "No terminator", kRegSz, std::string("A\0B\0", 4));
  data.SetValue(kKey, "Inner zero", kRegSz, std::string("A\0\0\0B\0\0\0", 8));
  data.SetValue(kKey, "Line break", kRegSz, RegistryStringData("a\nb"));
  data.SetValue(kKey, "Odd size", kRegSz, std::string("A\0\0", 3));
  data.SetValue(kKey, "Long dword", kRegDword, std::string(8, '\1'));
  // 300 bytes do not fit on one line, so this value also takes the continuation lines through the
  // round trip.
  data.SetValue(kKey, "Big", kRegBinary, std::string(300, '\x5a'));
  data.SetValue(kKey, "Multi", kRegMultiSz, std::string("a\0\0\0b\0\0\0\0\0", 10));
  data.SetValue("HKEY_CLASSES_ROOT\\AppID\\{1}", "AppID", kRegSz, RegistryStringData("{1}"));
  for (RegistryEncoding encoding : {RegistryEncoding::kUtf8, RegistryEncoding::kUtf8Bom, RegistryEncoding::kUtf16Le}) {
    for (bool crlf : {false, true}) {
      data.encoding = encoding;
      data.crlf = crlf;
      std::string text = FormatRegistryText(data);
      RegistryData again;
      Parse(text, &again);
      EXPECT_EQ(again.encoding, encoding);
      EXPECT_EQ(again.crlf, crlf);
      // The sizes are asserted, not just expected, because the loops below index both sides with
      // the same numbers.
      ASSERT_EQ(again.keys.size(), data.keys.size());
      for (size_t k = 0; k < data.keys.size(); ++k) {
        EXPECT_EQ(again.keys[k].path, data.keys[k].path);
        ASSERT_EQ(again.keys[k].values.size(), data.keys[k].values.size());
        for (size_t i = 0; i < data.keys[k].values.size(); ++i) {
          const RegistryValue& a = data.keys[k].values[i];
          const RegistryValue& b = again.keys[k].values[i];
          EXPECT_EQ(b.name, a.name);
          EXPECT_EQ(b.type, a.type) << a.name;
          EXPECT_EQ(Hex(b.data), Hex(a.data)) << a.name;
        }
      }
    }
  }
}

TEST(RegistryFormatTest, KeepsCommentLines) {
  const std::string text =
      "Windows Registry Editor Version 5.00\n\n"
      "; settings of the shared-folder server\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmora]\n"
      "; the port clients connect to\n"
      "\"Port\"=dword:0000d70d\n"
      "\"Dir\"=\"/srv\"\n\n"
      "; end\n";
  RegistryData data;
  Parse(text, &data);
  EXPECT_EQ(FormatRegistryText(data), text);
  // Setting "port" changes the data of the existing "Port": the spelling, the place in the key and
  // the comment above it all stay. Deleting "Dir" removes its line but not the comment that ends
  // the file.
  data.SetValue(kKey, "port", kRegDword, RegistryDwordData(1));
  data.DeleteValue(kKey, "Dir");
  EXPECT_EQ(FormatRegistryText(data),
            "Windows Registry Editor Version 5.00\n\n"
            "; settings of the shared-folder server\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmora]\n"
            "; the port clients connect to\n"
            "\"Port\"=dword:00000001\n\n"
            "; end\n");
}

// Only LF ends a line, with a CR right before it as part of the line end; any
// other CR is text. A comment, which has no quoting, drops CRs at its end as
// it drops blanks there, so that its rewrite cannot turn one into a line end.
TEST(RegistryFormatTest, LoneCarriageReturnsSurviveARewrite) {
  const std::string v5 = "Windows Registry Editor Version 5.00";
  const std::string x = "[HKEY_LOCAL_MACHINE\\X]";
  const struct Case {
    std::string text;
    bool crlf;
    // The expected text is the writer's own layout, with a blank line after the header and after
    // each key's block, so it differs from the input in more than the CRs.
    std::string written;
  } cases[] = {
      // A comment ending in CR then a blank, at the end of the file.
      {"REGEDIT4\n;\r ", false, "REGEDIT4\n\n;\n"},
      {v5 + "\n; note\r\t\r\n" + x + "\n", true, v5 + "\r\n\r\n; note\r\n" + x + "\r\n\r\n"},
      {v5 + "\n" + x + "\n;a\rb\r \n\"v\"=\"1\"\n", false,
       v5 + "\n\n" + x + "\n;a\rb\n\"v\"=\"1\"\n\n"},
      // In a value line: in the data (written as bytes) and in the name.
      {v5 + "\n" + x + "\n\"v\"=\"a\rb\"\n", false,
       v5 + "\n\n" + x + "\n\"v\"=hex(1):61,00,0d,00,62,00,00,00\n\n"},
      {v5 + "\n" + x + "\n\"a\rb\"=\"1\"\n", false, v5 + "\n\n" + x + "\n\"a\rb\"=\"1\"\n\n"},
      // In a key line.
      {v5 + "\n[HKEY_LOCAL_MACHINE\\A\rB]\n\"v\"=\"1\"", false,
       v5 + "\n\n[HKEY_LOCAL_MACHINE\\A\rB]\n\"v\"=\"1\"\n\n"},
      // CR LF line ends.
      {v5 + "\r\n;\r\n" + x + "\r\n\"v\"=\"1\"\r\n", true,
       v5 + "\r\n\r\n;\r\n" + x + "\r\n\"v\"=\"1\"\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    RegistryData first;
    Parse(c.text, &first);
    // The second case mixes line ends: its comment line ends in CR LF, the others in LF, and the
    // whole text is then written with CR LF. A CR followed by a blank does not count, as the first
    // and third cases show.
    EXPECT_EQ(first.crlf, c.crlf);
    const std::string written = FormatRegistryText(first);
    EXPECT_EQ(written, c.written);
    RegistryData second;
    Parse(written, &second);
    EXPECT_TRUE(second == first);
    // Once written, the text is a fixed point: reading and writing it again changes nothing, so
    // repeated updates cannot slowly alter a file.
    EXPECT_EQ(FormatRegistryText(second), written);
  }
  // What cannot be read as it stands is still refused.
  for (const std::string& text : {v5 + "\r \n", v5 + "\n" + x + "\r \n",
                                  v5 + "\n" + x + "\n\"v\"=dword:1\r \n"}) {
    RegistryData data;
    std::string error;
    // The blank between CR and LF makes the CR part of the line's text, and behind a header, a key
    // line or a dword no such text is allowed.
    EXPECT_FALSE(ParseRegistryText(text, &data, &error)) << ::testing::PrintToString(text);
  }
}

// REGEDIT4 files hold the text of hex(2) and hex(7) values as 8-bit text;
// a quoted string is text as in any registry file.
TEST(RegistryFormatTest, Regedit4TextBytesAreStoredAsUtf16) {
  const std::string text =
      "REGEDIT4\n\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmora]\n"
      "\"Dir\"=\"/srv/x\"\n"
      "\"Expand\"=hex(2):25,54,45,4d,50,25,00\n"
      "\"Multi\"=hex(7):61,00,62,00,00\n"
      "\"Bin\"=hex:61,00\n\n";
  RegistryData data;
  Parse(text, &data);
  EXPECT_EQ(data.FindValue(kKey, "Dir")->data, RegistryStringData("/srv/x"));
  EXPECT_EQ(RegistryDataText(data.FindValue(kKey, "Dir")->data), "/srv/x");
  // Each 8-bit character becomes two bytes, so the seven bytes in the file are stored as fourteen.
  // The same happens to the hex(7) list, five bytes to ten, but not to plain binary data, which
  // stays 6100.
  EXPECT_EQ(Hex(data.FindValue(kKey, "Expand")->data), "2500540045004d00500025000000");
  EXPECT_EQ(Hex(data.FindValue(kKey, "Multi")->data), "6100000062000000" "0000");
  EXPECT_EQ(Hex(data.FindValue(kKey, "Bin")->data), "6100");
  // The writer has to narrow the text values again under this header; writing the stored UTF-16
  // bytes would double them on every rewrite.
  EXPECT_EQ(FormatRegistryText(data), text);

  // 8-bit text that is a plain string is written back as one, and reads the same.
  RegistryData bytes;
  // Under REGEDIT4, 41,00 is the letter A and its terminator, a complete string. Under version 5
  // the same two bytes are one UTF-16 letter without a terminator, as the "Raw" value in the next
  // test shows.
  Parse("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmora]\n\"One\"=hex(1):41,00\n", &bytes);
  const std::string written = FormatRegistryText(bytes);
  EXPECT_EQ(written, "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmora]\n\"One\"=\"A\"\n\n");
  RegistryData again;
  Parse(written, &again);
  EXPECT_TRUE(again == bytes);
}

TEST(RegistryFormatTest, WritesTheRegistryEditorsForms) {
  RegistryData data;
  data.SetValue(kKey, "Port", kRegDword, RegistryDwordData(55053));
  data.SetValue(kKey, "Dir", kRegSz, RegistryStringData("C:\\x"));
  // Quoting this as "A" would add a terminator when read back and turn two bytes into four, so it
  // has to be written as hex(1).
  data.SetValue(kKey, "Raw", kRegSz, std::string("A\0", 2));
  // 30 bytes force a line break. The first line takes 10 characters for the name and "hex:", 23
  // bytes at three characters each, and the backslash, which makes exactly 80; the other seven
  // bytes follow on the next line.
  data.SetValue(kKey, "Bin", kRegBinary, std::string(30, '\x01'));
  std::string text = FormatRegistryText(data);
  EXPECT_EQ(text,
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmora]\n"
            "\"Port\"=dword:0000d70d\n"
            "\"Dir\"=\"C:\\\\x\"\n"
            "\"Raw\"=hex(1):41,00\n"
            "\"Bin\"=hex:01,01,01,01,01,01,01,01,01,01,01,01,01,01,01,01,01,01,01,01,01,01,01,\\\n"
            "  01,01,01,01,01,01,01\n\n");
  // Measures each line without its LF. The text ends in LF, so the last line is covered as well.
  for (size_t pos = 0, nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1) {
    EXPECT_LE(nl - pos, 80u);
  }
}

}  // namespace
}  // namespace strova
