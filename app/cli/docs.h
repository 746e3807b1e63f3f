// Texts made from the option table of the convert command and the command
// list, so neither drifts from the options the tool accepts:
//
//   lumora-batch completion bash    the bash completion script
//   lumora-batch manpage            the manual page lumora-batch(1), in roff
//
// The build writes both and `cmake --install` puts them where man and
// bash-completion look.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace lumora {

// How --shard splits the input list and what it means for output names
// (the convert help and the manual page print it).
const char* CliShardRule();

void PrintCliManPage(std::ostream& out);
void PrintCliBashCompletion(std::ostream& out);

int CliCompletion(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int CliManPage(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace lumora
