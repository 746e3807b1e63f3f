// The fields of TIOParamsVals by name: a table of every scalar field (public
// data members and the getter/setter pairs) with its type, a getter and a
// setter, and their text forms. The batch tool sets options with it
// ("BmpCompression=1") and lists what a reader found.
//
// Text forms
//   Int       decimal ("-1", "300"); byte fields take 0..255
//   Bool      "0" / "1" (also "false"/"true", "no"/"yes", "off"/"on" when set)
//   Double    shortest round-trip decimal ("2.2"); finite values only
//   String    the text itself (UTF-8)
//   Colour    "#RRGGBB", red first (TRGB holds blue, green, red)
//   DateTime  "YYYY-MM-DD HH:MM:SS"
//
// Lists, arrays, blobs, ICC profiles, the thumbnail and the LZW routine
// references are not in the table. The rows come from
// image/ioparams_fields_table.inc, written by scripts/gen_ioparams_fields.py.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "image/ioparams.h"

namespace lumora {

enum class TIEFieldType : uint8_t { Int, Bool, Double, String, Colour, DateTime };

// A field's value; the alternative follows the field's type (Int: int64_t).
using TIEFieldValue = std::variant<int64_t, bool, double, std::string, TRGB, TIEDateTime>;

// Field flags.
enum : uint32_t {
  // Set by the caller to steer a reader (page to read, load scale, ...); no
  // reader reports a value in it.
  kFieldLoadOption = 1,
  // Set by the caller for a writer (quality, compression effort, document
  // texts of the write-only formats); no reader reports a value in it.
  kFieldSaveOption = 2,
};

struct TIOParamsField {
  const char* Name;
  TIEFieldType Type;
  uint32_t Flags;
  // Range of Int fields (0..255 for the byte fields).
  int64_t Min, Max;
  TIEFieldValue (*Get)(const TIOParamsVals& params);
  // Null for read-only fields. The value has the field's alternative and lies
  // in its range (SetIOParamsField checks both).
  void (*Set)(TIOParamsVals& params, const TIEFieldValue& value);

  bool ReadOnly() const { return Set == nullptr; }
};

// Every field, in declaration order (the EXIF base first).
const std::vector<TIOParamsField>& IOParamsFields();
// The field of that name: an exact match, else the only case-insensitive one;
// nullptr for an unknown name.
const TIOParamsField* FindIOParamsField(std::string_view name);
// The names of every field (or only of the settable ones), in table order.
std::vector<std::string> IOParamsFieldNames(bool settableOnly = false);
// "int", "byte", "bool", "double", "string", "colour", "date".
std::string IOParamsFieldTypeName(const TIOParamsField& field);

// Current value as text (see the text forms above).
std::string IOParamsFieldText(const TIOParamsVals& params, const TIOParamsField& field);
std::string IOParamsValueText(const TIEFieldValue& value);
// Parses text for the field; false with a message in error when the text is
// not a value of the field's type or lies outside its range.
bool ParseIOParamsFieldValue(const TIOParamsField& field, std::string_view text, TIEFieldValue& value,
                             std::string* error = nullptr);
// Finds the field, parses the text and sets it. False with a message
// ("unknown field", "read-only field", a value error) when nothing was set.
bool SetIOParamsField(TIOParamsVals& params, std::string_view name, std::string_view text,
                      std::string* error = nullptr);

// The name prefixes of a format's own field group ("Bmp" for BMP, "Tiff" for
// TIFF, "J2k" for both JPEG 2000 types, "Dcx" and "Pcx" for DCX...); empty for
// formats without one.
std::vector<std::string> IOParamsFormatPrefixes(int fileType);
// True when name starts with prefix followed by an upper-case letter or a
// digit ("BmpVersion" has the prefix "Bmp"; "PsdLoadLayers" has not "Ps").
bool IOParamsFieldHasPrefix(std::string_view name, std::string_view prefix);
// The fields of the format's group that a reader can fill (load and save
// options left out), in table order.
std::vector<const TIOParamsField*> IOParamsFormatFields(int fileType);

}  // namespace lumora
