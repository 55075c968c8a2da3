/*
 * Checks how the service reads its command line and how it picks and applies a processor mask.
 * Long options are parsed first; what remains is joined into one line, from which
 * FindCommandLineAction chooses the action. The mask tests cover the choice as plain arithmetic
 * and then apply a mask to the running thread.
 */
#include "service/command_line.h"

#include <gtest/gtest.h>

#include <vector>

#include "service/affinity.h"

namespace strova {
namespace {

// A dash or slash starts a token that reaches to the end of the line, and matching ignores case.
// In "-RegServer -Service" the first token is "RegServer -Service", which matches nothing, so the
// later "Service" decides.
TEST(CommandLineTest, TokenRule) {
  struct Case {
    const char* line;
    CommandLineAction expected;
  } cases[] = {
      {"", CommandLineAction::kRun},
      {"-RegServer", CommandLineAction::kRegServer},
      {"/regserver", CommandLineAction::kRegServer},
      {"-UNREGSERVER", CommandLineAction::kUnregServer},
      {"/UnregServer", CommandLineAction::kUnregServer},
      {"-Service", CommandLineAction::kService},
      {"x y -Service", CommandLineAction::kService},
      // The token runs to the end of the line and is compared as a whole.
      {"-Service x", CommandLineAction::kRun},
      {"-RegServer -Service", CommandLineAction::kService},
      {"-Service -RegServer", CommandLineAction::kRegServer},
      {"--Service", CommandLineAction::kService},  // the second dash starts a token too
      {"Service", CommandLineAction::kRun},
      {"-Serv", CommandLineAction::kRun},
      {"a/b-c/UnregServer", CommandLineAction::kUnregServer},
  };
  for (const Case& c : cases) EXPECT_EQ(FindCommandLineAction(c.line), c.expected) << c.line;
}

// args is taken by value because argv needs writable characters; its pointers lead into these
// strings, which live until the call returns.
ProcessOptions Parse(std::vector<std::string> args) {
  std::vector<char*> argv;
  static char program[] = "strova2d";
  argv.push_back(program);
  for (std::string& a : args) argv.push_back(a.data());
  return ParseProcessOptions(static_cast<int>(argv.size()), argv.data());
}

TEST(CommandLineTest, LongOptionsAreTakenOutFirst) {
  ProcessOptions o = Parse({"--instance", "/srv/a", "-RegServer", "--registry=/etc/r.reg", "-Service"});
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(o.instance, "/srv/a");
  EXPECT_EQ(o.registry, "/etc/r.reg");
  // The short options keep their order and are joined by one space, although a long option stood
  // between them.
  EXPECT_EQ(o.command_line, "-RegServer -Service");
  EXPECT_EQ(FindCommandLineAction(o.command_line), CommandLineAction::kService);

  ProcessOptions eq = Parse({"--instance=/srv/b"});
  EXPECT_EQ(eq.instance, "/srv/b");
  EXPECT_EQ(eq.command_line, "");
}

TEST(CommandLineTest, BadLongOptionsAreErrors) {
  EXPECT_EQ(Parse({"--instance"}).error, "option --instance needs a value");
  EXPECT_EQ(Parse({"--registry="}).error, "option --registry needs a value");
  EXPECT_EQ(Parse({"--verbose"}).error, "unknown option --verbose");
  EXPECT_TRUE(Parse({"--help"}).help);
}

// A mask of 0 means no change. The configured mask is compared as a number with the processor
// count: with 4 processors, 4 is kept, while 5 and 8 fall back to 1.
TEST(AffinityTest, MaskRule) {
  struct Case {
    bool mdb;
    uint32_t configured, processors, expected;
  } cases[] = {
      {false, 0, 4, 0},  // leave the affinity alone
      {true, 0, 4, 1},   // MDB binds to the first processor
      {true, 3, 4, 3},   // a configured mask wins over MDB
      {false, 8, 4, 1},  // greater than the processor count
      {false, 3, 4, 3},
      {false, 4, 4, 4},  // compared with the count, not the processor set
      {false, 5, 4, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseAffinityMask(c.mdb, c.configured, c.processors), c.expected)
        << c.mdb << " " << c.configured << " " << c.processors;
  }
}

TEST(AffinityTest, BindsToTheFirstProcessor) {
  // Saved because the binding would otherwise stay on this thread for the tests that follow.
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  if (!CPU_ISSET(0, &before)) GTEST_SKIP() << "processor 0 is not available here";
  ASSERT_TRUE(ApplyAffinityMask(1));
  cpu_set_t now;
  ASSERT_EQ(sched_getaffinity(0, sizeof now, &now), 0);
  EXPECT_EQ(CPU_COUNT(&now), 1);
  EXPECT_TRUE(CPU_ISSET(0, &now));
  sched_setaffinity(0, sizeof before, &before);
}

}  // namespace
}  // namespace strova
