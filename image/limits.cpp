/*
 * Holds one process-wide TIELimits and answers whether a size, frame count or buffer fits it. The
 * check functions return an empty string for yes and a readable reason for no; they neither throw
 * nor record anything. A caller that wants a refusal reported later passes the reason to
 * IENoteLimitRefusal, and IETakeLimitRefusal collects it on the same thread. IEParseLimits just
 * fills a structure; the limits take effect when it is given to IESetLimits.
 */
#include "image/limits.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "image/bitmap.h"

namespace lumora {

namespace {

// A function-local static is built on first use, so the defaults are there however early a caller
// asks.
TIELimits& Current() {
  static TIELimits limits;
  return limits;
}

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

// A non-negative number with an optional unit; `base` 1024 for bytes, 1000
// for counts.
bool ParseAmount(const std::string& text, int64_t base, int64_t& value) {
  // Lower-casing here is what lets the unit comparisons below accept "K", "KiB" and the like.
  const std::string t = Lower(Trim(text));
  size_t i = 0;
  while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i;
  // At least one leading digit is required, so "-1" and a bare "k" are refused.
  if (i == 0) return false;
  // strtoull sets errno on overflow but does not clear it, so an old ERANGE would look like a
  // failure here.
  errno = 0;
  const unsigned long long n = std::strtoull(t.substr(0, i).c_str(), nullptr, 10);
  if (errno == ERANGE) return false;
  std::string unit = t.substr(i);
  int power = 0;
  if (unit.empty() || unit == "b") power = 0;
  else if (unit == "k" || unit == "kb" || unit == "kib") power = 1;
  else if (unit == "m" || unit == "mb" || unit == "mib") power = 2;
  else if (unit == "g" || unit == "gb" || unit == "gib") power = 3;
  else if (unit == "t" || unit == "tb" || unit == "tib") power = 4;
  else return false;
  long double v = static_cast<long double>(n);
  // The same unit depends on base: "4k" is 4096 for bytes and 4000 for counts.
  for (int p = 0; p < power; ++p) v *= static_cast<long double>(base);
  if (v > static_cast<long double>(INT64_MAX)) return false;
  value = static_cast<int64_t>(v);
  return true;
}

// name must be one that IEParseLimits knows, since the user is told to type it.
std::string Raise(const char* name) { return std::string(" (raise it with --limit ") + name + "=N)"; }

}  // namespace

const TIELimits& IELimits() { return Current(); }

void IESetLimits(const TIELimits& limits) {
  Current() = limits;
  // Any negative budget is passed on as -1.
  TIEBitmap::DefaultFileStorageThreshold = limits.Memory >= 0 ? limits.Memory : -1;
  // One memory block of an image's rows is at most this large; a larger
  // image is kept in segments or a temporary file.
  TIEBitmap::MaxMemoryBlock = limits.Allocation;
}

// Width and height are tested first, so the message names the most specific limit. Zero or
// negative sizes pass.
std::string IECheckImageSize(int64_t width, int64_t height) {
  const TIELimits& l = IELimits();
  const std::string size = std::to_string(width) + " x " + std::to_string(height);
  if (width > l.Width)
    return "the image of " + size + " pixels is wider than the limit of " + std::to_string(l.Width) + " pixels" +
           Raise("width");
  if (height > l.Height)
    return "the image of " + size + " pixels is higher than the limit of " + std::to_string(l.Height) +
           " pixels" + Raise("height");
  // The division test comes first so that the product is computed only when it fits in int64_t.
  // With the default limits 50000 x 50000 passes both side limits but gives 2500000000 pixels,
  // above 1000000000.
  if (width > 0 && height > 0 && (height > INT64_MAX / width || width * height > l.Pixels))
    return "the image of " + size + " pixels is beyond the limit of " + std::to_string(l.Pixels) + " pixels" +
           Raise("pixels");
  return std::string();
}

std::string IECheckFrameCount(int64_t frames) {
  const TIELimits& l = IELimits();
  if (frames > l.Frames)
    return "the file declares " + std::to_string(frames) + " frames or pages, beyond the limit of " +
           std::to_string(l.Frames) + Raise("frames");
  return std::string();
}

std::string IECheckAllocation(int64_t bytes) {
  const TIELimits& l = IELimits();
  if (bytes > l.Allocation)
    return "the file needs a buffer of " + std::to_string(bytes) + " bytes, beyond the limit of " +
           std::to_string(l.Allocation) + " bytes" + Raise("allocation");
  return std::string();
}

namespace {
// One slot per thread, so a refusal noted on one thread cannot be taken by another.
thread_local std::string t_limitRefusal;
}  // namespace

void IENoteLimitRefusal(const std::string& reason) { t_limitRefusal = reason; }

std::string IETakeLimitRefusal() {
  std::string r;
  // Swapping with an empty string returns the reason and clears the slot together; a second call
  // gives "".
  r.swap(t_limitRefusal);
  return r;
}

bool IEParseLimits(const std::string& text, TIELimits& limits, std::string& error) {
  // Items are parsed into a copy that is stored at the end, so an error in a later item leaves the
  // caller's limits unchanged. When a name is repeated, the last value wins.
  TIELimits l = limits;
  size_t start = 0;
  bool any = false;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    const std::string item = Trim(text.substr(start, comma - start));
    start = comma + 1;
    // Empty items are skipped, so doubled or trailing commas do no harm. Text with nothing else in
    // it ends in "no limit given".
    if (item.empty()) {
      if (comma >= text.size()) break;
      continue;
    }
    const size_t eq = item.find('=');
    if (eq == std::string::npos) {
      error = "a limit needs NAME=VALUE, got \"" + item + "\"";
      return false;
    }
    const std::string name = Lower(Trim(item.substr(0, eq)));
    const std::string value = Trim(item.substr(eq + 1));
    int64_t v = 0;
    bool ok = true;
    if (name == "pixels") ok = ParseAmount(value, 1000, l.Pixels);
    else if (name == "width") ok = ParseAmount(value, 1000, l.Width);
    else if (name == "height") ok = ParseAmount(value, 1000, l.Height);
    else if (name == "frames" || name == "pages") ok = ParseAmount(value, 1000, l.Frames);
    else if (name == "allocation" || name == "alloc") ok = ParseAmount(value, 1024, l.Allocation);
    else if (name == "memory") {
      // "auto" needs its own test because ParseAmount accepts no negative number.
      if (Lower(value) == "auto") l.Memory = -1;
      else if ((ok = ParseAmount(value, 1024, v))) l.Memory = v;
    } else {
      error = "unknown limit \"" + name + "\" (limits: pixels, width, height, memory, frames, allocation)";
      return false;
    }
    if (!ok) {
      error = "the limit \"" + name + "\" needs a number with an optional K, M, G or T, got \"" + value + "\"";
      return false;
    }
    any = true;
    if (comma >= text.size()) break;
  }
  if (!any) {
    error = "no limit given";
    return false;
  }
  limits = l;
  return true;
}

// Amounts are written as plain numbers without units, so reading them back involves no rounding or
// choice of base.
std::string IELimitsText(const TIELimits& l) {
  return "pixels=" + std::to_string(l.Pixels) + ",width=" + std::to_string(l.Width) + ",height=" +
         std::to_string(l.Height) + ",memory=" + (l.Memory < 0 ? std::string("auto") : std::to_string(l.Memory)) +
         ",frames=" + std::to_string(l.Frames) + ",allocation=" + std::to_string(l.Allocation);
}

}  // namespace lumora
