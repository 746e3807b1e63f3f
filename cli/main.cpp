// lumora-batch: the command-line face of the image engine. The commands live
// in app/cli/commands.cpp so the tests can run them without a process.
#include <iostream>
#include <string>
#include <vector>

#include "app/cli/commands.h"
#include "app/cli/convert.h"
#include "app/driver/driver.h"
#include "proc/threadpool.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Scripts that run many processes at once bound each one's threads.
  if (const int threads = lumora::EnvironmentThreadCount(); threads > 0) lumora::SetThreadCountOverride(threads);
  // "convert" and the help texts that list it; everything else goes to CliMain.
  return lumora::CliMainWithConvert(args, std::cout, std::cerr);
}
