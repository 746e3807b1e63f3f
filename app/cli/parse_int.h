// Whole numbers on the command line: a decimal integer with an optional sign
// and nothing else, within the range of int.
#pragma once

#include <string>

namespace lumora {

bool ParseCliInt(const std::string& s, int& value);

}  // namespace lumora
