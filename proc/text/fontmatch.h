// Face names to font files, through fontconfig.
//
// A face name as stored in a text object ("Arial", "宋体", "Microsoft
// YaHei") is matched against the installed fonts with its weight and slant;
// fontconfig's own aliases give metric-compatible faces (Arial → Liberation
// Sans). A Chinese face name (written in Han characters, a known Chinese
// Windows family, or a Chinese character set in the font record) is matched
// with the Chinese language so it lands on a CJK face. A name nothing matches
// gives the default sans face. Results are cached for the process.
#pragma once

#include <cstdint>
#include <string>

namespace lumora {

struct TFontFile {
  std::string Path;  // empty when fontconfig has no font at all
  int Index = 0;     // face index in a collection
  // The style the file itself has, so the caller can synthesise what the
  // request asks for and the file lacks.
  bool Bold = false;
  bool Italic = false;
  friend bool operator==(const TFontFile&, const TFontFile&) = default;
};

// The file for a face name, weight (400 normal, 700 bold) and italic flag;
// charSet is the font record's character set byte.
TFontFile MatchFontFile(const std::string& faceName, int weight, bool italic, uint8_t charSet);

// A font file holding a glyph for the code point (preferring the style
// asked for), or an empty path.
TFontFile MatchFontForCodePoint(uint32_t codePoint, int weight, bool italic);

// Whether a face name names a Chinese face (see above).
bool IsChineseFaceName(const std::string& faceName);

}  // namespace lumora
