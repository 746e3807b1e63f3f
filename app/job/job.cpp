/*
 * Turns the settings of a conversion job into the values a run works with: writer codes, output
 * extensions and file types, list texts and output paths. Tables hold the fixed choices, and an
 * index kept in the job is a row position in them, so row order is part of what a stored index
 * means. An output name is built in steps: the format row's text gives the extension, which joins
 * the source's base name, and unless files are replaced a counter is added until the name is free.
 * Icon choice and a case-blind UTF-8 text comparison stand beside this and share no state with it.
 */
#include "app/job/job.h"

#include <cstdint>
#include <filesystem>
#include <system_error>

#include "image/ioparams.h"
#include "io/formats.h"

namespace lumora {

// ---------------------------------------------------------------- defaults
ConversionJob ConversionJob::FormDefaults() { return ConversionJob(); }

// Starts from a default-constructed job, so a field that is not assigned below keeps the value its
// own initialiser gives it.
ConversionJob ConversionJob::SettingsDefaults() {
  ConversionJob j;
  j.OutputFormat = 0;
  j.ColorMode = kColorTrue;
  j.JpegQualityIndex = 16;
  j.PngCompressionIndex = 5;
  j.TiffCompressionIndex = 5;
  j.SetDpi = false;
  j.Dpi = 72;
  j.IcoTransparent = false;
  j.IcoTransparencyRange = 0;
  j.UseSourceFolder = false;
  j.FileExistsMode = kFileExistsAutoRename;
  j.KeepExif = false;
  j.Resize = false;
  j.ResizeByScale = true;
  j.ScalePercent = 100;
  j.TargetWidth = 640;
  j.TargetHeight = 480;
  j.SizeMode = kSizeCut;
  j.FillAddedAreas = false;
  j.Filter = 0;
  j.Rotate = false;
  j.RotateIndex = kRotate90;
  j.Watermark = false;
  j.WatermarkType = kWatermarkImage;
  j.WatermarkOpacity = 255;
  j.WatermarkScale = 100;
  j.WatermarkPosition = 5;
  j.MarginHorizontal = 0;
  j.MarginVertical = 0;
  j.Frame = false;
  j.FrameIndex = -1;
  j.AutoOrient = true;
  j.PdfCompressionIndex = kPdfCompressionG4;
  j.PdfPage = kPdfPageA4;
  return j;
}

// Maps the list position to the quality number: index 16 gives 10 + 5 * 16 = 90. An index out of
// range gives -1, which callers must tell apart from a quality. QualityBoxItems builds its texts
// with the same formula, so the two have to change together.
int ConversionJob::JpegQuality() const {
  return kRangeJpegQualityIndex.Contains(JpegQualityIndex) ? 10 + 5 * JpegQualityIndex : -1;
}

int ConversionJob::PngCompression() const {
  return kRangePngCompressionIndex.Contains(PngCompressionIndex) ? PngCompressionIndex : -1;
}

// The list position is not the code: row 5 has code 5, but row 6 has code 8. The range is checked
// first because the table access itself has no bounds check.
int ConversionJob::TiffCompression() const {
  if (!kRangeTiffCompressionIndex.Contains(TiffCompressionIndex)) return -1;
  return TiffCompressionTable()[TiffCompressionIndex].Code;
}

// ---------------------------------------------------------------- output formats
const std::vector<TOutputFormatRow>& OutputFormatTable() {
  // Built once on the first call and kept until the program ends, so the returned reference stays
  // valid. ExtensionFromItemText cuts the extension out of these texts, so the "(*.ext)" ending
  // must stay intact. The BMP and WBMP rows share extension and type; only their row position
  // tells them apart.
  static const std::vector<TOutputFormatRow> rows = {
      {"原始格式", "As Original", 0},
      {"BMP (*.bmp)", "BMP (*.bmp)", ioBMP},
      {"WBMP (*.bmp)", "WBMP (*.bmp)", ioBMP},
      {"JPEG (*.jpg)", "JPEG (*.jpg)", ioJPEG},
      {"PNG (*.png)", "PNG (*.png)", ioPNG},
      {"TIF (*.tif)", "TIF (*.tif)", ioTIFF},
      {"GIF (*.gif)", "GIF (*.gif)", ioGIF},
      {"PCX (*.pcx)", "PCX (*.pcx)", ioPCX},
      {"TGA (*.tga)", "TGA (*.tga)", ioTGA},
      {"ICO (*.ico)", "ICO (*.ico)", ioICO},
      {"PSD (*.psd)", "PSD (*.psd)", ioPSD},
      {"JP2 (*.jp2)", "JP2 (*.jp2)", ioJP2},
      {"J2K (*.j2k)", "J2K (*.j2k)", ioJ2K},
      {"DCX (*.dcx)", "DCX (*.dcx)", ioDCX},
      {"PDF (*.pdf)", "PDF (*.pdf)", ioPDF},
  };
  return rows;
}

std::string OutputFormatItemText(int index, TLanguage lang) {
  if (!kRangeOutputFormat.Contains(index)) return std::string();
  const TOutputFormatRow& r = OutputFormatTable()[index];
  return lang == lgChinese ? r.ItemTextZh : r.ItemTextEn;
}

// Takes what lies between the star and the closing bracket, dot included. For "JPEG (*.jpg)" the
// star is at 6 and the last character at 11, so 4 characters from position 7 give ".jpg". A text
// without a star, such as "As Original", gives an empty string.
std::string ExtensionFromItemText(const std::string& itemText) {
  size_t star = itemText.find('*');
  if (star == std::string::npos || itemText.size() < 2) return std::string();
  size_t end = itemText.size() - 1;  // the last character is dropped
  if (star + 1 >= end) return std::string();
  return itemText.substr(star + 1, end - star - 1);
}

// Returns the extension with its dot and its letter case unchanged. A dot before the last slash
// belongs to a folder, so "a.b/c" has no extension.
std::string FileExtensionAsWritten(const std::string& fileName) {
  size_t slash = fileName.find_last_of('/');
  size_t dot = fileName.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
  return fileName.substr(dot);
}

std::string OutputExtension(int outputFormat, const std::string& sourceFileName) {
  // Has to be decided before the table is used: row 0 has no star in its text and would give an
  // empty extension.
  if (outputFormat == kOutAsOriginal) return FileExtensionAsWritten(sourceFileName);
  if (!kRangeOutputFormat.Contains(outputFormat)) return std::string();
  // The item texts of rows 1..14 are the same in both languages.
  return ExtensionFromItemText(OutputFormatTable()[outputFormat].ItemTextEn);
}

int OutputFileType(const std::string& extension) {
  if (extension.empty()) return 0;
  return FileTypeOfExtension(extension);
}

// ---------------------------------------------------------------- colour modes
const std::vector<TColorModeRow>& ColorModeTable() {
  // ColorModeText looks rows up by position, so a new mode inserted in the middle would shift the
  // meaning of the indexes after it.
  static const std::vector<TColorModeRow> rows = {
      {"黑白", "Black & White", cpBWOrdered, 1, 1, 1, 2},
      {"16灰度渐变", "16 Shades of Gray", cpGrayThen16, 4, 1, 4, 2},
      {"256灰度渐变", "256 Shades of Gray", cpGrayThen256, 8, 1, 8, 1},
      {"16色", "16 Colors", cpColors16, 4, 1, 4, 2},
      {"256色", "256 Colors", cpColors256, 8, 1, 8, 2},
      {"真彩", "True Color", cpTo24Bit, 8, 3, 24, 2},
      {"32位真彩", "32 Bit", cpNone, 8, 4, 32, 2},
  };
  return rows;
}

std::string ColorModeText(int index, TLanguage lang) {
  if (!kRangeColorMode.Contains(index)) return std::string();
  const TColorModeRow& r = ColorModeTable()[index];
  return lang == lgChinese ? r.TextZh : r.TextEn;
}

// ---------------------------------------------------------------- quality box
TQualityBoxKind QualityBoxKindOf(int outputFormat) {
  switch (outputFormat) {
    case kOutJPEG: return qbJpeg;
    case kOutPNG: return qbPng;
    case kOutTIF: return qbTiff;
    default: return qbNone;
  }
}

std::string QualityBoxLabel(TQualityBoxKind kind, TLanguage lang) {
  switch (kind) {
    case qbJpeg: return lang == lgChinese ? "品质:" : "Quality:";
    case qbPng:
    case qbTiff: return lang == lgChinese ? "压缩:" : "Compression:";
    default: return std::string();
  }
}

// Item order must match the index that the job stores: position i here is what JpegQuality,
// PngCompression and TiffCompression later translate back.
std::vector<std::string> QualityBoxItems(TQualityBoxKind kind) {
  std::vector<std::string> items;
  switch (kind) {
    case qbJpeg:
      for (int i = 0; i < kJpegQualityCount; ++i) items.push_back(std::to_string(10 + 5 * i));
      break;
    case qbPng:
      for (int i = 0; i < kPngCompressionCount; ++i) items.push_back(std::to_string(i));
      break;
    case qbTiff:
      for (const TTiffCompressionRow& r : TiffCompressionTable()) items.push_back(r.ItemText);
      break;
    default: break;
  }
  return items;
}

int RememberedQualityIndex(const ConversionJob& job, TQualityBoxKind kind) {
  switch (kind) {
    case qbJpeg: return job.JpegQualityIndex;
    case qbPng: return job.PngCompressionIndex;
    case qbTiff: return job.TiffCompressionIndex;
    default: return -1;
  }
}

// Each kind has its own field, so changing one format's choice leaves the others as they were. The
// index is stored unchecked; an out-of-range one shows up later as -1 from the job's getters.
void StoreQualityIndex(ConversionJob& job, TQualityBoxKind kind, int index) {
  switch (kind) {
    case qbJpeg: job.JpegQualityIndex = index; break;
    case qbPng: job.PngCompressionIndex = index; break;
    case qbTiff: job.TiffCompressionIndex = index; break;
    default: break;
  }
}

const std::vector<TTiffCompressionRow>& TiffCompressionTable() {
  static const std::vector<TTiffCompressionRow> rows = {
      {"TIFF_UNCOMPRESSED", 0}, {"TIFF_CCITT1D", 1}, {"TIFF_G3FAX1D", 2}, {"TIFF_G3FAX2D", 3},
      {"TIFF_G4FAX", 4},        {"TIFF_LZW", 5},     {"TIFF_PACKBITS", 8},
  };
  return rows;
}

// ---------------------------------------------------------------- filters
const std::vector<TFilterRow>& FilterTable() {
  static const std::vector<TFilterRow> rows = {
      {"None  (速度最快 质量最低)", "None  (fastest, lowest quality)"},
      {"Triangle (速度快 质量低)", "Triangle (fast, low quality)"},
      {"Hermite (速度慢 质量高)", "Hermite (slow, best quality)"},
      {"Bell (速度慢 质量高)", "Bell (slow, best quality)"},
      {"Spline (速度慢 质量高)", "Spline (slow, best quality)"},
      {"Lanczos (速度慢 质量高)", "Lanczos (slow, best quality)"},
      {"Mitchell (速度慢 质量高)", "Mitchell (slow, best quality)"},
      {"Nearest (速度慢 质量高)", "Nearest (slow, best quality)"},
      {"Linear (速度快 质量中)", "Linear (fast, good quality)"},
      {"FastLinear (速度快 质量低)", "FastLinear (fast, low quality)"},
      {"Bilinear (速度慢 质量高)", "Bilinear (slow, best quality)"},
      {"Bicubic (速度慢 质量高)", "Bicubic (slow, best quality)"},
  };
  return rows;
}

std::string FilterText(int index, TLanguage lang) {
  if (!kRangeFilter.Contains(index)) return std::string();
  const TFilterRow& r = FilterTable()[index];
  return lang == lgChinese ? r.TextZh : r.TextEn;
}

// ---------------------------------------------------------------- output names
std::string WithTrailingSlash(const std::string& folder) {
  // An empty folder stays empty, since adding a slash would turn a relative path into one at the
  // root.
  if (folder.empty() || folder.back() == '/') return folder;
  return folder + "/";
}

// Removes only the last extension and keeps any folder part: "a/b.c.png" becomes "a/b.c".
std::string BaseName(const std::string& fileName) {
  size_t slash = fileName.find_last_of('/');
  size_t dot = fileName.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return fileName;
  return fileName.substr(0, dot);
}

std::string ChangeExtension(const std::string& fileName, const std::string& ext) {
  return BaseName(fileName) + ext;
}

static bool FileSystemHas(const std::string& path) {
  // With an error code the lookup does not throw. A path whose status cannot be read counts as
  // free, so the search in MakeUniqueName still ends.
  std::error_code ec;
  // A dangling link or any other entry takes the name as well.
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

std::string MakeUniqueName(const std::string& folder, const std::string& base, const std::string& ext) {
  return MakeUniqueName(folder, base, ext, FileSystemHas);
}

// Tries base + ext, then base_1, base_2 and so on until exists returns false. The folder is joined
// as it stands and so needs its trailing slash. Nothing is created here: two calls with the same
// arguments give the same name until the first file exists.
std::string MakeUniqueName(const std::string& folder, const std::string& base, const std::string& ext,
                           const std::function<bool(const std::string&)>& exists) {
  std::string name = folder + base + ext;
  // 64-bit counter: the loop ends long before it could wrap.
  for (uint64_t n = 1; exists(name); ++n) name = folder + base + "_" + std::to_string(n) + ext;
  return name;
}

std::string OutputPath(const std::string& folder, const std::string& sourceFileName, const std::string& ext,
                       int fileExistsMode) {
  // Only the replace mode skips the existence check; every other value, known or not, takes the
  // path that avoids existing files.
  if (fileExistsMode == kFileExistsReplace) return folder + ChangeExtension(sourceFileName, ext);
  return MakeUniqueName(folder, BaseName(sourceFileName), ext);
}

// ---------------------------------------------------------------- icons
int PickIconIndex(const TIOParamsVals& params) {
  int best = 0, bestWidth = -1, bestBits = -1;
  for (size_t i = 0; i < params.IcoSizes.size(); ++i) {
    int w = params.IcoSizes[i].Width;
    // A zero width ends the list, so entries after it are ignored.
    if (w == 0) break;
    int bits = params.IcoBitCounts[i];
    if (w > bestWidth || (w == bestWidth && bits > bestBits)) {
      best = static_cast<int>(i);
      bestWidth = w;
      bestBits = bits;
    }
  }
  return best;
}

// ---------------------------------------------------------------- text compare
namespace {

// Decodes one UTF-8 sequence at s[i]; invalid bytes stand for themselves
// (mapped above the Unicode range so they never equal a real character).
uint32_t NextCodePoint(const std::string& s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // Checks the bound before reading, so a sequence cut off at the end of the string counts as
  // invalid. The helper below has no such check and may only be used after this one succeeds.
  auto cont = [&](size_t k) {
    return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
  };
  auto at = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F); };
  if (c < 0x80) {
    i += 1;
    return c;
  }
  if (c >= 0xC2 && c < 0xE0 && cont(1)) {
    uint32_t v = ((c & 0x1Fu) << 6) | at(1);
    i += 2;
    return v;
  }
  if (c >= 0xE0 && c < 0xF0 && cont(1) && cont(2)) {
    uint32_t v = ((c & 0x0Fu) << 12) | (at(1) << 6) | at(2);
    // Rejects overlong forms, which would give one character several spellings; the lower bound C2
    // does this for two-byte sequences.
    if (v >= 0x800) {
      i += 3;
      return v;
    }
  }
  if (c >= 0xF0 && c < 0xF5 && cont(1) && cont(2) && cont(3)) {
    uint32_t v = ((c & 0x07u) << 18) | (at(1) << 12) | (at(2) << 6) | at(3);
    if (v >= 0x10000 && v <= 0x10FFFF) {
      i += 4;
      return v;
    }
  }
  // Only one byte is consumed, so decoding resumes at the very next byte.
  i += 1;
  return 0x110000u + c;
}

// Folds one code point to one code point by fixed ranges, independent of locale. Characters
// outside the ranges are returned unchanged and so compare case-sensitively.
uint32_t FoldCase(uint32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;                   // Latin-1
  if (c >= 0x100 && c <= 0x137 && (c & 1) == 0) return c + 1;               // Latin Extended-A
  // Capitals are odd in this block and even in its neighbours, so each range needs its own parity
  // test.
  if (c >= 0x139 && c <= 0x148 && (c & 1) == 1) return c + 1;
  if (c >= 0x14A && c <= 0x177 && (c & 1) == 0) return c + 1;
  if (c == 0x178) return 0xFF;
  if (c >= 0x179 && c <= 0x17E && (c & 1) == 1) return c + 1;
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;                // Greek
  if (c >= 0x400 && c <= 0x40F) return c + 80;                              // Cyrillic
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if (c >= 0xFF21 && c <= 0xFF3A) return c + 32;                            // full-width Latin
  return c;
}

}  // namespace

// Orders by folded code point, not by a language's sorting rules. When one text is the start of
// the other, the shorter comes first: "Ab" against "abc" gives -1. Invalid bytes sort after every
// real character.
int CompareText(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    uint32_t x = FoldCase(NextCodePoint(a, i));
    uint32_t y = FoldCase(NextCodePoint(b, j));
    if (x != y) return x < y ? -1 : 1;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

bool SameText(const std::string& a, const std::string& b) { return CompareText(a, b) == 0; }

}  // namespace lumora
