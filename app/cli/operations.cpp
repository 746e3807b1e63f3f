/*
 * Turns text such as "Rotate(90)" into a checked call and runs it on an image. One table drives it
 * all: parsing takes argument counts, kinds, ranges and defaults from a row, and running hands the
 * finished values to that row's lambda. Values travel as doubles and are narrowed to integers only
 * inside the lambdas, which do no checks of their own. A call therefore has to come through
 * ParseCliOperation before RunCliOperation, which adds size and memory checks around the two
 * resizing operations.
 */
#include "app/cli/operations.h"

#include <cctype>
#include <charconv>
#include <cmath>

#include <new>

#include "image/limits.h"
#include "proc/imageproc.h"
#include "proc/resample.h"

namespace lumora {

namespace {

// The widest range an Int argument may have; staying inside it keeps the cast in I() defined.
constexpr double kInt32Min = -2147483648.0, kInt32Max = 2147483647.0;

// Argument makers for the table below.
TCliArg Int(const char* name, double min = kInt32Min, double max = kInt32Max) {
  return TCliArg{name, TCliArgKind::Int, min, max, false, 0};
}
TCliArg IntOr(const char* name, double fallback, double min = kInt32Min, double max = kInt32Max) {
  return TCliArg{name, TCliArgKind::Int, min, max, true, fallback};
}
// The zero bounds mean nothing here, since the parser applies Min and Max to Int arguments only.
TCliArg Num(const char* name) { return TCliArg{name, TCliArgKind::Double, 0, 0, false, 0}; }

// No check here: the index must exist and the value must fit int32_t, which the parser's count and
// range tests guarantee.
int32_t I(const std::vector<double>& a, size_t i) { return int32_t(a[i]); }

// The operations, in the order --help lists them. Each row: name, arguments
// (the defaulted ones last), a line of help, and the call.
const std::vector<TCliOperation>& Table() {
  // Built on first use and kept until the program ends, so the row pointers held by parsed calls
  // stay valid. Argument order in a row must match the indices its lambda reads, and defaulted
  // arguments must come last because missing values are filled in from the right.
  static const std::vector<TCliOperation> kCliOperations = {
      {"Resample",
       {Int("width"), Int("height"), IntOr("filter", 0, 0, kResampleFilterCount - 1)},
       "scale to width x height (-1 keeps the aspect ratio, 0 the side); filter 0..13",
       [](TImageProc& p, const std::vector<double>& a) {
         p.Resample(I(a, 0), I(a, 1), TResampleFilter(I(a, 2)));
       }},
      {"ImageResize",
       {Int("width", 1), Int("height", 1), IntOr("halign", 0, 0, 2), IntOr("valign", 0, 0, 2),
        IntOr("fillalpha", 255, 0, 255)},
       "canvas size without scaling; align 0 left/top, 1 centre, 2 right/bottom",
       [](TImageProc& p, const std::vector<double>& a) {
         p.ImageResize(I(a, 0), I(a, 1), I(a, 2), I(a, 3), I(a, 4));
       }},
      {"Rotate",
       {Num("angle"), IntOr("antialias", 0, 0, 1), IntOr("mode", 0, 0, 255), IntOr("background", -1)},
       "turn by angle degrees counter-clockwise; background -1 = the default",
       [](TImageProc& p, const std::vector<double>& a) {
         p.Rotate(a[0], I(a, 1) != 0, uint8_t(I(a, 2)), TColor(I(a, 3)));
       }},
      {"IntensityRGBall",
       {Int("red"), Int("green"), Int("blue")},
       "add to the red, green and blue channels",
       [](TImageProc& p, const std::vector<double>& a) { p.IntensityRGBall(I(a, 0), I(a, 1), I(a, 2)); }},
      {"Contrast",
       {Num("amount")},
       "stretch (> 0) or compress (< 0) the channels around the mean colour",
       [](TImageProc& p, const std::vector<double>& a) { p.Contrast(a[0]); }},
      {"ConvertToGray", {}, "make every pixel gray", [](TImageProc& p, const std::vector<double>&) {
         p.ConvertToGray();
       }},
      {"ConvertToBWOrdered", {}, "ordered dither to black and white",
       [](TImageProc& p, const std::vector<double>&) { p.ConvertToBWOrdered(); }},
      {"ConvertTo",
       {Int("colours"), IntOr("threshold", 0, 0, 1)},
       "reduce to at most that many colours (below 3: black and white)",
       [](TImageProc& p, const std::vector<double>& a) { p.ConvertTo(I(a, 0), I(a, 1) != 0); }},
      {"ConvertTo24Bit", {}, "black and white to 24-bit colour", [](TImageProc& p, const std::vector<double>&) {
         p.ConvertTo24Bit();
       }},
      {"SetTransparentColors",
       {Int("mincolour", 0, 0xFFFFFF), Int("maxcolour", 0, 0xFFFFFF), Int("alpha", 0, 255)},
       "alpha for the colours in a range (packed 0xRRGGBB values)",
       [](TImageProc& p, const std::vector<double>& a) {
         p.SetTransparentColors(uint32_t(I(a, 0)), uint32_t(I(a, 1)), I(a, 2));
       }},
  };
  return kCliOperations;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::string Number(double v) {
  char buf[32];
  // Gives the shortest text that reads back as the same double, so 255 prints as "255" and not
  // "255.000000".
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, end) : std::to_string(v);
}

bool ParseNumber(std::string_view text, double& v) {
  text = Trim(text);
  // std::from_chars does not accept a leading plus sign, so it is removed here.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  int base = 0;
  bool negative = false;
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '-') {
    negative = true;
    digits.remove_prefix(1);
  }
  // At least one character must follow the prefix; a bare "0x" falls through to the decimal parse
  // and fails there, because "x" is left over.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) base = 16;
  if (base == 16) {
    // Hexadecimal whole numbers for colour values ("0xFF8000").
    uint64_t u = 0;
    digits.remove_prefix(2);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), u, 16);
    // Whole numbers up to 2^53 convert to double exactly, so larger ones are refused rather than
    // rounded. "0xFF8000" gives 16744448.
    if (ec != std::errc() || end != digits.data() + digits.size() || u > (uint64_t(1) << 53)) return false;
    v = negative ? -double(u) : double(u);
    return true;
  }
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must be consumed, so "12px" fails. from_chars also reads "inf" and "nan", which
  // the finite test turns away.
  return ec == std::errc() && end == text.data() + text.size() && std::isfinite(v);
}

}  // namespace

int TCliOperation::RequiredCount() const {
  int n = 0;
  for (const TCliArg& a : Args)
    if (!a.HasDefault) ++n;
  return n;
}

std::string TCliOperation::Signature() const {
  std::string s = Name;
  if (Args.empty()) return s;
  s += "(";
  for (size_t i = 0; i < Args.size(); ++i) {
    if (i) s += ", ";
    s += Args[i].Name;
    if (Args[i].HasDefault) s += "=" + Number(Args[i].Default);
  }
  return s + ")";
}

const std::vector<TCliOperation>& CliOperations() { return Table(); }

// The match is exact, including case; null when no row has the name.
const TCliOperation* FindCliOperation(std::string_view name) {
  for (const TCliOperation& op : Table())
    if (name == op.Name) return &op;
  return nullptr;
}

// The call is assembled in a local and moved out at the end, so on failure the caller's object is
// unchanged.
bool ParseCliOperation(std::string_view text, TCliOperationCall& call, std::string& error) {
  text = Trim(text);
  std::string_view name = text, inside;
  bool hasParens = false;
  if (size_t open = text.find('('); open != std::string_view::npos) {
    if (text.back() != ')') {
      error = "\"" + std::string(text) + "\": missing \")\"";
      return false;
    }
    name = Trim(text.substr(0, open));
    // Leaves out both parentheses: "Rotate(90)" has 10 characters with "(" at 6, so 2 characters
    // remain, "90".
    inside = text.substr(open + 1, text.size() - open - 2);
    hasParens = true;
  }
  const TCliOperation* op = FindCliOperation(name);
  if (!op) {
    error = "unknown operation \"" + std::string(name) + "\"";
    return false;
  }
  std::vector<std::string_view> parts;
  // Empty parentheses mean no arguments, the same as none at all. Otherwise each comma separates
  // two parts, so "Resample(10,,2)" has an empty second part, which is later rejected as not a
  // number instead of taking a default.
  if (hasParens && !Trim(inside).empty()) {
    size_t start = 0;
    while (true) {
      size_t comma = inside.find(',', start);
      parts.push_back(inside.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
  }
  const int required = op->RequiredCount();
  // Too few and too many share one message, which ends with the signature. For Resample the range
  // is 2 to 3.
  if (int(parts.size()) < required || parts.size() > op->Args.size()) {
    error = std::string(op->Name) + " takes ";
    if (size_t(required) == op->Args.size())
      error += std::to_string(required);
    else
      error += std::to_string(required) + " to " + std::to_string(op->Args.size());
    error += " argument" + std::string(op->Args.size() == 1 && required == 1 ? "" : "s") + ", not " +
             std::to_string(parts.size()) + ": " + op->Signature();
    return false;
  }
  TCliOperationCall out;
  out.Operation = op;
  for (size_t i = 0; i < op->Args.size(); ++i) {
    const TCliArg& arg = op->Args[i];
    // Only defaulted arguments can be missing at this point, as the count test has passed.
    if (i >= parts.size()) {
      out.Args.push_back(arg.Default);
      continue;
    }
    double v = 0;
    if (!ParseNumber(parts[i], v)) {
      error = std::string(op->Name) + ": " + arg.Name + " \"" + std::string(Trim(parts[i])) + "\" is not a number";
      return false;
    }
    if (arg.Kind == TCliArgKind::Int) {
      if (v != std::floor(v)) {
        error = std::string(op->Name) + ": " + arg.Name + " must be a whole number";
        return false;
      }
      if (v < arg.Min || v > arg.Max) {
        error = std::string(op->Name) + ": " + arg.Name + " must be " + Number(arg.Min) + ".." + Number(arg.Max);
        return false;
      }
    }
    out.Args.push_back(v);
  }
  call = std::move(out);
  return true;
}

bool RunCliOperation(TImageProc& proc, const TCliOperationCall& call, std::string& error) {
  // Calls can also be filled in by hand or left default-constructed; the lambdas index Args
  // unchecked, so the count has to match exactly.
  if (!call.Operation || !call.Operation->Run || call.Args.size() != call.Operation->Args.size()) {
    error = "not a complete operation call";
    return false;
  }
  const std::string name = call.Operation->Name;
  // The size the resizing operations make, checked before they allocate and
  // compared with what they made.
  int64_t wantW = 0, wantH = 0;
  TIEBitmap* bmp = proc.Bitmap();
  if (bmp && !bmp->IsEmpty()) {
    if (name == "Resample") {
      int rw = 0, rh = 0;
      // The wanted size stays 0 when Resample would keep the dimensions or no target can be worked
      // out, and both size checks below are then passed over.
      if (ResampleTargetSize(bmp->Width(), bmp->Height(), I(call.Args, 0), I(call.Args, 1), rw, rh) &&
          (rw != bmp->Width() || rh != bmp->Height())) {
        wantW = rw;
        wantH = rh;
      }
    } else if (name == "ImageResize") {
      wantW = I(call.Args, 0);
      wantH = I(call.Args, 1);
    }
  }
  // Only a growing pixel count is tested: 4000 x 3000 to 2000 x 1500 goes straight on. A positive
  // wanted size implies that bmp is not null. The products are 64-bit, since two int sides can
  // overflow 32 bits.
  if (wantW > 0 && wantH > 0 && int64_t(bmp->Width()) * bmp->Height() < wantW * wantH) {
    const std::string why = IECheckImageSize(wantW, wantH);
    if (!why.empty()) {
      error = name + ": " + why;
      return false;
    }
  }
  try {
    call.Operation->Run(proc, call.Args);
  } catch (const std::bad_alloc&) {
    error = name + ": out of memory";
    return false;
  }
  // The bitmap is fetched again because the operation has run since. A size other than the wanted
  // one reveals a failure that threw nothing.
  bmp = proc.Bitmap();
  if (wantW > 0 && wantH > 0 && (!bmp || bmp->Width() != wantW || bmp->Height() != wantH)) {
    error = name + ": making the image of " + std::to_string(wantW) + " x " + std::to_string(wantH) +
            " pixels failed (out of memory)";
    return false;
  }
  return true;
}

}  // namespace lumora
