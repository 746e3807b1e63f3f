/*
 * Checks sign and digits by hand, because strtoll alone would skip leading spaces and stop quietly
 * at trailing text.
 */
#include "app/cli/parse_int.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace lumora {

bool ParseCliInt(const std::string& s, int& value) {
  if (s.empty()) return false;
  size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
  if (i >= s.size()) return false;
  for (size_t k = i; k < s.size(); ++k)
    if (s[k] < '0' || s[k] > '9') return false;
  // strtoll sets errno on overflow but does not clear it on success.
  errno = 0;
  long long v = std::strtoll(s.c_str(), nullptr, 10);
  if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  value = int(v);
  return true;
}

}  // namespace lumora
