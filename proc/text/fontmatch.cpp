/*
 * Finds the font file for a face name or for a single character by asking fontconfig. A request
 * becomes a pattern of family, language or character set plus style; fontconfig completes it from
 * its configuration, and the chosen face is reduced to a TFontFile. Both lookups hold one mutex
 * for their whole run and remember each answer in their own cache. A name that fontconfig does not
 * know gets the default sans face, with an extra check by character when Chinese is wanted.
 */
#include "proc/text/fontmatch.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <tuple>

#include "proc/vect/vectobject.h"

namespace lumora {

namespace {

// Guards both caches and the fontconfig work behind them. The helpers below take no lock and rely
// on the two Match functions holding it; as the mutex is not recursive, those two must not call
// each other.
std::mutex gMutex;

// Chinese families of the Windows world, matched without regard to case.
const char* const kChineseFamilies[] = {
    "simsun", "nsimsun", "simhei", "kaiti", "kaiti_gb2312", "fangsong", "fangsong_gb2312", "microsoft yahei",
    "microsoft jhenghei", "mingliu", "pmingliu", "dfkai-sb", "stsong", "stheiti", "stkaiti", "stfangsong",
    "youyuan", "lisu", "dengxian",
};

// Folds ASCII letters only, so the bytes of multi-byte UTF-8 characters pass through unchanged.
std::string Lower(const std::string& s) {
  std::string r = s;
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return r;
}

// Whether the UTF-8 text holds a CJK unified ideograph.
bool HasHan(const std::string& s) {
  // Stepping byte by byte is enough, because a continuation byte (10xxxxxx) never passes the test
  // for a three-byte lead. Example: E6 B0 B4 gives 0x6000 | 0xC00 | 0x34 = U+6C34, which is in the
  // first range. Ideographs that take four bytes are not looked for.
  for (size_t i = 0; i + 2 < s.size(); ++i) {
    const uint8_t c = uint8_t(s[i]);
    if ((c & 0xF0) == 0xE0) {
      const uint32_t cp = (uint32_t(c & 0x0F) << 12) | (uint32_t(uint8_t(s[i + 1]) & 0x3F) << 6) |
                          (uint32_t(uint8_t(s[i + 2]) & 0x3F));
      if ((cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3400 && cp <= 0x4DBF)) return true;
    }
  }
  return false;
}

bool Initialised() {
  // FcInit runs once; a failure is remembered, and later lookups then give an empty result.
  static bool ok = FcInit() == FcTrue;
  return ok;
}

TFontFile FromPattern(FcPattern* font) {
  TFontFile f;
  FcChar8* file = nullptr;
  // The string belongs to the pattern, which the callers destroy soon after this returns.
  if (FcPatternGetString(font, FC_FILE, 0, &file) == FcResultMatch && file) f.Path = reinterpret_cast<char*>(file);
  int index = 0;
  if (FcPatternGetInteger(font, FC_INDEX, 0, &index) == FcResultMatch) f.Index = index;
  // These defaults stand when the pattern lacks the property, so such a face counts as regular and
  // upright.
  int weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN;
  FcPatternGetInteger(font, FC_WEIGHT, 0, &weight);
  FcPatternGetInteger(font, FC_SLANT, 0, &slant);
  f.Bold = weight >= FC_WEIGHT_DEMIBOLD;
  // Oblique faces count as italic too.
  f.Italic = slant != FC_SLANT_ROMAN;
  return f;
}

void AddStyle(FcPattern* p, int weight, bool italic) {
  // Takes weights on the 1..1000 scale, zero or less meaning 400, and converts them to
  // fontconfig's own scale, where 400 becomes 80 and 700 becomes 200.
  FcPatternAddInteger(p, FC_WEIGHT, FcWeightFromOpenType(std::clamp(weight <= 0 ? 400 : weight, 1, 1000)));
  FcPatternAddInteger(p, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddBool(p, FC_SCALABLE, FcTrue);
}

// The best match of a pattern (configured and defaulted), or an empty path.
TFontFile Match(FcPattern* p) {
  // Both substitutions must come before FcFontMatch, which expects a completed pattern; they
  // modify p itself.
  FcConfigSubstitute(nullptr, p, FcMatchPattern);
  FcDefaultSubstitute(p);
  FcResult result = FcResultNoMatch;
  FcPattern* font = FcFontMatch(nullptr, p, &result);
  TFontFile f;
  if (font) {
    f = FromPattern(font);
    FcPatternDestroy(font);
  }
  return f;
}

// Whether fontconfig knows the family (itself or through an alias that
// names an installed family): the matched face's family list compared with
// what the alias rules turn the name into.
bool FamilyKnown(const std::string& name) {
  FcPattern* p = FcPatternCreate();
  FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  FcConfigSubstitute(nullptr, p, FcMatchPattern);
  FcDefaultSubstitute(p);
  FcResult result = FcResultNoMatch;
  // FcFontMatch returns the nearest face even for an unknown name, so getting a font proves
  // nothing; the family names have to be compared.
  FcPattern* font = FcFontMatch(nullptr, p, &result);
  bool known = false;
  if (font) {
    // The families the request expanded to, up to the generic fallbacks.
    for (int i = 0;; ++i) {
      FcChar8* want = nullptr;
      if (FcPatternGetString(p, FC_FAMILY, i, &want) != FcResultMatch) break;
      const std::string w = Lower(reinterpret_cast<char*>(want));
      // The configuration usually appends generic families to every request. Comparing past them
      // would make nearly any name look known, through the default face.
      if (w == "sans-serif" || w == "serif" || w == "monospace" || w == "sans" || w == "dejavu sans") break;
      for (int k = 0; !known; ++k) {
        FcChar8* have = nullptr;
        if (FcPatternGetString(font, FC_FAMILY, k, &have) != FcResultMatch) break;
        known = Lower(reinterpret_cast<char*>(have)) == w;
      }
      if (known) break;
    }
    FcPatternDestroy(font);
  }
  FcPatternDestroy(p);
  return known;
}

}  // namespace

bool IsChineseFaceName(const std::string& faceName) {
  if (HasHan(faceName)) return true;
  const std::string l = Lower(faceName);
  for (const char* f : kChineseFamilies)
    if (l == f) return true;
  return false;
}

TFontFile MatchFontFile(const std::string& faceName, int weight, bool italic, uint8_t charSet) {
  std::lock_guard<std::mutex> lock(gMutex);
  static std::map<std::tuple<std::string, int, bool, uint8_t>, TFontFile> cache;
  // The face name enters the key as given, so spellings that differ in case are looked up and
  // cached separately.
  const auto key = std::make_tuple(faceName, weight, italic, charSet);
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  TFontFile result;
  if (Initialised()) {
    const bool chinese =
        IsChineseFaceName(faceName) || charSet == kCharsetGB2312 || charSet == kCharsetChineseBig5;
    const bool known = !faceName.empty() && FamilyKnown(faceName);
    FcPattern* p = FcPatternCreate();
    if (known) {
      FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(faceName.c_str()));
    } else {
      // A name no installed face answers to: the default sans face (of the
      // language, for a Chinese name).
      FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
    }
    if (chinese) {
      // Traditional Chinese is asked for only by the Big5 character set; a Chinese face name with
      // any other character set asks for zh-cn.
      FcPatternAddString(p, FC_LANG, reinterpret_cast<const FcChar8*>(charSet == kCharsetChineseBig5 ? "zh-tw"
                                                                                                     : "zh-cn"));
    }
    AddStyle(p, weight, italic);
    result = Match(p);
    FcPatternDestroy(p);
    if (chinese && !known && !result.Path.empty()) {
      // Make sure the face really covers Han characters; else ask by
      // character.
      FcPattern* q = FcPatternCreate();
      FcCharSet* cs = FcCharSetCreate();
      FcCharSetAddChar(cs, 0x6C34);  // 水
      FcPatternAddCharSet(q, FC_CHARSET, cs);
      FcPatternAddString(q, FC_LANG, reinterpret_cast<const FcChar8*>("zh-cn"));
      AddStyle(q, weight, italic);
      TFontFile han = Match(q);
      FcCharSetDestroy(cs);
      FcPatternDestroy(q);
      // When the search by character finds nothing, the first match is kept.
      if (!han.Path.empty()) result = han;
    }
  }
  // Empty results are cached as well, so a failed lookup is not repeated while the process runs.
  cache[key] = result;
  return result;
}

TFontFile MatchFontForCodePoint(uint32_t codePoint, int weight, bool italic) {
  std::lock_guard<std::mutex> lock(gMutex);
  static std::map<std::tuple<uint32_t, int, bool>, TFontFile> cache;
  const auto key = std::make_tuple(codePoint, weight, italic);
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  TFontFile result;
  if (Initialised()) {
    FcPattern* p = FcPatternCreate();
    FcCharSet* cs = FcCharSetCreate();
    FcCharSetAddChar(cs, codePoint);
    FcPatternAddCharSet(p, FC_CHARSET, cs);
    AddStyle(p, weight, italic);
    FcConfigSubstitute(nullptr, p, FcMatchPattern);
    FcDefaultSubstitute(p);
    FcResult r = FcResultNoMatch;
    // Sorting gives candidates from best to worst, where a single match could be a face without
    // the character. FcFalse turns trimming off, so faces that add no new coverage stay in the
    // list.
    FcFontSet* set = FcFontSort(nullptr, p, FcFalse, nullptr, &r);
    if (set) {
      for (int i = 0; i < set->nfont; ++i) {
        FcCharSet* have = nullptr;
        // The first face that has the character wins; when none has it, result keeps its empty
        // path. The character set read here belongs to the font and is not freed.
        if (FcPatternGetCharSet(set->fonts[i], FC_CHARSET, 0, &have) == FcResultMatch && have &&
            FcCharSetHasChar(have, codePoint)) {
          // Combines the request with the chosen face into a new pattern, which must be destroyed
          // here, apart from the set.
          FcPattern* full = FcFontRenderPrepare(nullptr, p, set->fonts[i]);
          if (full) {
            result = FromPattern(full);
            FcPatternDestroy(full);
          }
          break;
        }
      }
      FcFontSetDestroy(set);
    }
    FcCharSetDestroy(cs);
    FcPatternDestroy(p);
  }
  cache[key] = result;
  return result;
}

}  // namespace lumora
