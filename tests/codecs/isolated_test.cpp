// Library work in a child process: the result comes back whole, a reason
// comes back as the failure, and a crash, an abort or a hang fail the call
// instead of the caller.
#include "codecs/isolated.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdlib>

namespace lumora {
namespace {

TEST(RunIsolated, ResultsReasonsAndFailures) {
  std::string out, error;
  // A result larger than a pipe holds, made from the caller's data.
  const std::string input(3 << 20, 'x');
  EXPECT_TRUE(RunIsolated("the test", [&](std::string& o, std::string&) {
    o = input + "!";
    return true;
  }, out, error)) << error;
  EXPECT_EQ(out.size(), input.size() + 1);
  EXPECT_EQ(out.back(), '!');

  EXPECT_FALSE(RunIsolated("the test", [](std::string&, std::string& why) {
    why = "bad header";
    return false;
  }, out, error));
  EXPECT_EQ(error, "bad header");

  EXPECT_FALSE(RunIsolated("the test", [](std::string&, std::string&) -> bool { std::abort(); }, out, error));
  EXPECT_EQ(error, "the test crashed (signal 6)");

  EXPECT_FALSE(RunIsolated("the test", [](std::string&, std::string&) -> bool {
    std::raise(SIGKILL);
    return true;
  }, out, error));
  EXPECT_EQ(error, "the test crashed (signal 9)");

  EXPECT_FALSE(RunIsolated("the test", [](std::string&, std::string&) -> bool {
    for (;;) pause();
  }, out, error, 1));
  EXPECT_EQ(error, "the test ran out of time");

  // A child that exits on its own without a reply.
  EXPECT_FALSE(RunIsolated("the test", [](std::string&, std::string&) -> bool { _exit(0); }, out, error));
  EXPECT_EQ(error, "the test failed");
}

}  // namespace
}  // namespace lumora
