/*
 * Reads and writes members of TIOParamsVals by name and as text, through a table whose rows carry
 * a getter and a setter as function pointers. FieldTraits moves a value between its C++ type and
 * the TIEFieldValue variant, and three macros build the rows from it. A write goes from name to
 * row, then text to variant, then variant to setter; a read runs the getter and formats the
 * variant. Setters do not check ranges themselves and depend on the parser having done so. The
 * format functions at the end choose rows by matching name prefixes for a file type.
 */
#include "image/ioparams_fields.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace lumora {

namespace {

// Conversions between a field's C++ type and its TIEFieldValue alternative.
template <class T>
struct FieldTraits;

// The cast to int64_t in To selects the integer alternative of the variant. The parser refuses
// numbers outside the int32_t range, so the narrowing in From loses nothing for a parsed value.
template <>
struct FieldTraits<int> {
  static constexpr TIEFieldType kType = TIEFieldType::Int;
  static constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
  static constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  static TIEFieldValue To(int v) { return int64_t(v); }
  static int From(const TIEFieldValue& v) { return int(std::get<int64_t>(v)); }
};
// Shares TIEFieldType::Int with int fields and differs by its range. Without the 0..255 check
// before it, the cast in From would wrap, turning 300 into 44.
template <>
struct FieldTraits<uint8_t> {
  static constexpr TIEFieldType kType = TIEFieldType::Int;
  static constexpr int64_t kMin = 0;
  static constexpr int64_t kMax = 255;
  static TIEFieldValue To(uint8_t v) { return int64_t(v); }
  static uint8_t From(const TIEFieldValue& v) { return uint8_t(std::get<int64_t>(v)); }
};
// From here on kMin and kMax just fill the table columns, since the parser compares the range for
// Int fields alone.
template <>
struct FieldTraits<bool> {
  static constexpr TIEFieldType kType = TIEFieldType::Bool;
  static constexpr int64_t kMin = 0;
  static constexpr int64_t kMax = 1;
  static TIEFieldValue To(bool v) { return v; }
  static bool From(const TIEFieldValue& v) { return std::get<bool>(v); }
};
template <>
struct FieldTraits<double> {
  static constexpr TIEFieldType kType = TIEFieldType::Double;
  static constexpr int64_t kMin = 0;
  static constexpr int64_t kMax = 0;
  static TIEFieldValue To(double v) { return v; }
  static double From(const TIEFieldValue& v) { return std::get<double>(v); }
};
// From hands out a reference into the variant instead of a copy, so the variant has to outlive its
// use.
template <>
struct FieldTraits<std::string> {
  static constexpr TIEFieldType kType = TIEFieldType::String;
  static constexpr int64_t kMin = 0;
  static constexpr int64_t kMax = 0;
  static TIEFieldValue To(const std::string& v) { return v; }
  static const std::string& From(const TIEFieldValue& v) { return std::get<std::string>(v); }
};
template <>
struct FieldTraits<TRGB> {
  static constexpr TIEFieldType kType = TIEFieldType::Colour;
  static constexpr int64_t kMin = 0;
  static constexpr int64_t kMax = 0;
  static TIEFieldValue To(TRGB v) { return v; }
  static TRGB From(const TIEFieldValue& v) { return std::get<TRGB>(v); }
};
template <>
struct FieldTraits<TIEDateTime> {
  static constexpr TIEFieldType kType = TIEFieldType::DateTime;
  static constexpr int64_t kMin = 0;
  static constexpr int64_t kMax = 0;
  static TIEFieldValue To(const TIEDateTime& v) { return v; }
  static TIEDateTime From(const TIEFieldValue& v) { return std::get<TIEDateTime>(v); }
};

// Row for a plain data member. #N makes the lookup name from the member name itself, so the two
// cannot drift apart. The lambdas capture nothing, which is what lets them convert to the plain
// function pointers of TIOParamsField.
#define LUMORA_FIELD_MEMBER(T, N, F)                                                                    \
  {#N,                                                                                                  \
   FieldTraits<T>::kType,                                                                               \
   F,                                                                                                   \
   FieldTraits<T>::kMin,                                                                                \
   FieldTraits<T>::kMax,                                                                                \
   [](const TIOParamsVals& p) -> TIEFieldValue { return FieldTraits<T>::To(p.N); },                     \
   [](TIOParamsVals& p, const TIEFieldValue& v) { p.N = FieldTraits<T>::From(v); }},
// Row for a property with methods: N() reads it and SetN() writes it, so both must exist under
// exactly those names.
#define LUMORA_FIELD_ACCESSOR(T, N, F)                                                                  \
  {#N,                                                                                                  \
   FieldTraits<T>::kType,                                                                               \
   F,                                                                                                   \
   FieldTraits<T>::kMin,                                                                                \
   FieldTraits<T>::kMax,                                                                                \
   [](const TIOParamsVals& p) -> TIEFieldValue { return FieldTraits<T>::To(p.N()); },                   \
   [](TIOParamsVals& p, const TIEFieldValue& v) { p.Set##N(FieldTraits<T>::From(v)); }},
// Row with a getter alone. The null setter makes ReadOnly() true, and SetIOParamsField then stops
// before it would call it.
#define LUMORA_FIELD_GETTER(T, N, F)                                                                    \
  {#N,                                                                                                  \
   FieldTraits<T>::kType,                                                                               \
   F,                                                                                                   \
   FieldTraits<T>::kMin,                                                                                \
   FieldTraits<T>::kMax,                                                                                \
   [](const TIOParamsVals& p) -> TIEFieldValue { return FieldTraits<T>::To(p.N()); },                   \
   nullptr},

// The included rows are macro calls, so the macros must be defined before this point. Lookups
// return addresses of these elements; the vector is const, so they are not moved by later growth.
const std::vector<TIOParamsField> kFields = {
#include "image/ioparams_fields_table.inc"
};

#undef LUMORA_FIELD_MEMBER
#undef LUMORA_FIELD_ACCESSOR
#undef LUMORA_FIELD_GETTER

// The casts matter because std::tolower is undefined for negative values, which a plain char above
// 127 may have.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// The result is a view into the caller's text, not a copy. Text of nothing but white space becomes
// an empty view.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Takes an optional sign and an optional 0x prefix after it, so "-0x10" gives -16. out is written
// on success alone.
bool ParseInt(std::string_view s, int64_t& out) {
  s = Trim(s);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  // The length test leaves a bare "0x" to the decimal branch, where the unread "x" makes it fail.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  if (s.empty()) return false;
  // Parsing into an unsigned type also refuses a second sign: from_chars accepts no minus there,
  // so "--5" fails.
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
  // Requiring end to reach the end of the text rejects trailing characters, as in "12px".
  if (ec != std::errc() || end != s.data() + s.size()) return false;
  // This cap keeps the cast and the negation below within int64_t. The lowest number accepted is
  // therefore -9223372036854775807.
  if (magnitude > uint64_t(std::numeric_limits<int64_t>::max())) return false;
  out = negative ? -int64_t(magnitude) : int64_t(magnitude);
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Always returns false, so a caller can report and leave in one statement. error may be null.
bool Fail(std::string* error, std::string message) {
  if (error) *error = std::move(message);
  return false;
}

}  // namespace

const std::vector<TIOParamsField>& IOParamsFields() { return kFields; }

// The exact pass comes first so that a correctly spelled name wins even when another name differs
// from it by case alone.
const TIOParamsField* FindIOParamsField(std::string_view name) {
  for (const TIOParamsField& f : kFields)
    if (name == f.Name) return &f;
  const TIOParamsField* found = nullptr;
  // This pass cannot stop at its first hit; it has to go on to learn whether a second name matches
  // too.
  for (const TIOParamsField& f : kFields) {
    if (!EqualsNoCase(name, f.Name)) continue;
    if (found) return nullptr;  // ambiguous
    found = &f;
  }
  return found;
}

std::vector<std::string> IOParamsFieldNames(bool settableOnly) {
  std::vector<std::string> names;
  for (const TIOParamsField& f : kFields)
    if (!settableOnly || !f.ReadOnly()) names.emplace_back(f.Name);
  return names;
}

std::string IOParamsFieldTypeName(const TIOParamsField& field) {
  switch (field.Type) {
    // Int and byte fields have the same type tag, so the range is what tells them apart.
    case TIEFieldType::Int: return field.Min == 0 && field.Max == 255 ? "byte" : "int";
    case TIEFieldType::Bool: return "bool";
    case TIEFieldType::Double: return "double";
    case TIEFieldType::String: return "string";
    case TIEFieldType::Colour: return "colour";
    case TIEFieldType::DateTime: return "date";
  }
  return "";
}

std::string IOParamsValueText(const TIEFieldValue& value) {
  struct Visitor {
    std::string operator()(int64_t v) const { return std::to_string(v); }
    std::string operator()(bool v) const { return v ? "1" : "0"; }
    std::string operator()(double v) const {
      // These spellings are for display: ParseIOParamsFieldValue refuses non-finite numbers, so
      // they cannot be set back.
      if (std::isnan(v)) return "nan";
      if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
      char buf[64];
      // Without a precision, to_chars gives the shortest digits that read back to the same double.
      // It writes no terminator, hence the string built from the range buf..end.
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
      if (ec != std::errc()) return std::to_string(v);
      return std::string(buf, end);
    }
    std::string operator()(const std::string& v) const { return v; }
    std::string operator()(TRGB v) const {
      // Eight bytes are exactly '#', six hex digits and the terminator.
      char buf[8];
      std::snprintf(buf, sizeof buf, "#%02X%02X%02X", v.r, v.g, v.b);
      return buf;
    }
    std::string operator()(const TIEDateTime& d) const {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", d.Year, d.Month, d.Day, d.Hour, d.Minute,
                    d.Second);
      return buf;
    }
  };
  return std::visit(Visitor{}, value);
}

std::string IOParamsFieldText(const TIOParamsVals& params, const TIOParamsField& field) {
  return IOParamsValueText(field.Get(params));
}

// value is assigned just before each successful return, so a failed parse leaves the caller's
// variant as it was. The case is chosen by field.Type, which also fixes the alternative stored.
bool ParseIOParamsFieldValue(const TIOParamsField& field, std::string_view text, TIEFieldValue& value,
                             std::string* error) {
  const std::string shown(text);
  switch (field.Type) {
    case TIEFieldType::Int: {
      int64_t v = 0;
      if (!ParseInt(text, v)) return Fail(error, "\"" + shown + "\" is not an integer");
      if (v < field.Min || v > field.Max)
        return Fail(error, shown + " is outside " + std::to_string(field.Min) + ".." + std::to_string(field.Max));
      value = v;
      return true;
    }
    case TIEFieldType::Bool: {
      std::string_view t = Trim(text);
      for (const char* yes : {"1", "true", "yes", "on"})
        if (EqualsNoCase(t, yes)) {
          value = true;
          return true;
        }
      for (const char* no : {"0", "false", "no", "off"})
        if (EqualsNoCase(t, no)) {
          value = false;
          return true;
        }
      return Fail(error, "\"" + shown + "\" is not 0 or 1");
    }
    case TIEFieldType::Double: {
      std::string_view t = Trim(text);
      // from_chars does not accept a leading plus, so it is dropped first.
      if (!t.empty() && t.front() == '+') t.remove_prefix(1);
      double v = 0;
      auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
      if (t.empty() || ec != std::errc() || end != t.data() + t.size())
        return Fail(error, "\"" + shown + "\" is not a number");
      // from_chars reads "inf" and "nan" as valid numbers, so they have to be refused separately.
      if (!std::isfinite(v)) return Fail(error, "\"" + shown + "\" is not a finite number");
      value = v;
      return true;
    }
    case TIEFieldType::String:
      // Not trimmed, unlike the other types: blanks are part of a string value, and empty text is
      // accepted.
      value = std::string(text);
      return true;
    case TIEFieldType::Colour: {
      std::string_view t = Trim(text);
      if (!t.empty() && t.front() == '#') t.remove_prefix(1);
      int d[6];
      bool ok = t.size() == 6;
      // Stops at the first character that is not a hex digit. d is filled completely only when ok
      // stays true, so it must not be read before the test below.
      for (size_t i = 0; ok && i < 6; ++i) ok = (d[i] = HexDigit(t[i])) >= 0;
      if (!ok) return Fail(error, "\"" + shown + "\" is not a colour #RRGGBB");
      // TRGB is built in the order blue, green, red, so the digit pairs are taken from the back.
      // "#FF8000" gives d = 15, 15, 8, 0, 0, 0 and so blue 0, green 128, red 255.
      value = TRGB{uint8_t(d[4] * 16 + d[5]), uint8_t(d[2] * 16 + d[3]), uint8_t(d[0] * 16 + d[1])};
      return true;
    }
    case TIEFieldType::DateTime: {
      // sscanf needs a terminated string, which a string_view does not promise.
      std::string t(Trim(text));
      TIEDateTime dt;
      char sep = 0;
      int consumed = 0;
      // %c captures the separator so that a blank and a "T" can both be accepted. %n stores the
      // characters read but is not counted in the result, so a full match is 7. For
      // "2024-05-06T07:08:09" consumed is 19; text after the seconds makes it differ from the
      // size.
      int n = std::sscanf(t.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%n", &dt.Year, &dt.Month, &dt.Day, &sep, &dt.Hour,
                          &dt.Minute, &dt.Second, &consumed);
      // Month and day may be 0, so an unset date such as "0000-00-00 00:00:00" passes.
      bool ok = n == 7 && size_t(consumed) == t.size() && (sep == ' ' || sep == 'T') && dt.Year >= 0 &&
                dt.Month >= 0 && dt.Month <= 12 && dt.Day >= 0 && dt.Day <= 31 && dt.Hour >= 0 && dt.Hour <= 23 &&
                dt.Minute >= 0 && dt.Minute <= 59 && dt.Second >= 0 && dt.Second <= 59;
      if (!ok) return Fail(error, "\"" + shown + "\" is not a date YYYY-MM-DD HH:MM:SS");
      value = dt;
      return true;
    }
  }
  return Fail(error, "unsupported field type");
}

// Lookup, read-only test and parsing all come before the setter, so params is untouched on
// failure.
bool SetIOParamsField(TIOParamsVals& params, std::string_view name, std::string_view text, std::string* error) {
  const TIOParamsField* field = FindIOParamsField(name);
  if (!field) return Fail(error, "unknown field \"" + std::string(name) + "\"");
  if (field->ReadOnly()) return Fail(error, "field " + std::string(field->Name) + " is read-only");
  TIEFieldValue value;
  std::string why;
  // The reason is collected locally so that the field name can be put in front of it, as in "NAME:
  // 300 is outside 0..255".
  if (!ParseIOParamsFieldValue(*field, text, value, &why))
    return Fail(error, std::string(field->Name) + ": " + why);
  field->Set(params, value);
  return true;
}

// A file type without a case here gets no prefixes, and IOParamsFormatFields then returns an empty
// list for it.
std::vector<std::string> IOParamsFormatPrefixes(int fileType) {
  switch (fileType) {
    case 1: return {"Tiff"};          // TIFF
    case 2: return {"Gif"};           // GIF
    case 3: return {"Jpeg"};          // JPEG
    case 4: return {"Pcx"};           // PCX
    case 5: return {"Bmp"};           // BMP
    case 6: return {"Ico"};           // ICO
    case 7: return {"Cur", "Ico"};    // CUR (the image count is the icon one)
    case 8: return {"Png"};           // PNG
    case 11: return {"Tga"};          // TGA
    case 12: return {"Pxm"};          // PBM / PGM / PPM
    case 13: case 14: return {"J2k"};  // JPEG 2000 (JP2, J2K)
    case 17: return {"Ps"};           // PostScript
    case 18: return {"Pdf"};          // PDF
    case 19: return {"Dcx", "Pcx"};   // DCX: PCX pages
    case 20: return {"Raw"};          // camera RAW
    case 24: return {"Psd"};          // PSD
    case 28: return {"Dicom"};        // DICOM
    case 29: return {"Hdp"};          // HD Photo
    default: return {};
  }
}

bool IOParamsFieldHasPrefix(std::string_view name, std::string_view prefix) {
  // The match is case-sensitive. A name no longer than the prefix is refused here, which also
  // keeps the index on the next line inside the name.
  if (prefix.empty() || name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) return false;
  const unsigned char next = static_cast<unsigned char>(name[prefix.size()]);
  return std::isupper(next) || std::isdigit(next);
}

// The outer loop runs over the table, so the result keeps table order whatever the order of the
// prefixes. The pointers refer to kFields and are not owned by the caller.
std::vector<const TIOParamsField*> IOParamsFormatFields(int fileType) {
  std::vector<const TIOParamsField*> out;
  const std::vector<std::string> prefixes = IOParamsFormatPrefixes(fileType);
  for (const TIOParamsField& f : kFields) {
    if (f.Flags & (kFieldLoadOption | kFieldSaveOption)) continue;
    for (const std::string& p : prefixes)
      if (IOParamsFieldHasPrefix(f.Name, p)) {
        out.push_back(&f);
        // Keeps a field from being listed twice should more than one prefix match.
        break;
      }
  }
  return out;
}

}  // namespace lumora
