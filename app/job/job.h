// The conversion job: every option value of one batch run, with its range,
// its two defaults (the window's own and the one used when a settings file or
// template lacks the key), and the fixed tables the options index into
// (output formats, colour modes, quality/compression lists, resize filters).
//
// Indexes are 0-based rows of the list controls of the main window; -1 means
// "no row selected". The batch driver works on these indexes; it reads the
// job's fields at the moment it needs them (no snapshot).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace lumora {

class TIOParamsVals;

// Interface language of the text sets.
enum TLanguage : int { lgChinese = 0, lgEnglish = 1 };

// ---------------------------------------------------------------- enums
constexpr int kFileExistsReplace = 0;
constexpr int kFileExistsAutoRename = 1;

constexpr int kSizeStretch = 0;
constexpr int kSizeStretchAndCut = 1;
constexpr int kSizeCut = 2;
constexpr int kSizeFit = 3;

constexpr int kRotate90 = 0;     // 90° (counter-clockwise in the Chinese captions)
constexpr int kRotateMinus90 = 1;
constexpr int kRotate180 = 2;

constexpr int kToneIncrease = 0;
constexpr int kToneDecrease = 1;
constexpr int kToneNoChange = 2;

constexpr int kWatermarkNone = -1;
constexpr int kWatermarkImage = 0;
constexpr int kWatermarkText = 1;

// Output format rows.
constexpr int kOutAsOriginal = 0;
constexpr int kOutBMP = 1;
constexpr int kOutWBMP = 2;  // written by the BMP writer as ".bmp"
constexpr int kOutJPEG = 3;
constexpr int kOutPNG = 4;
constexpr int kOutTIF = 5;
constexpr int kOutGIF = 6;
constexpr int kOutPCX = 7;
constexpr int kOutTGA = 8;
constexpr int kOutICO = 9;
constexpr int kOutPSD = 10;
constexpr int kOutJP2 = 11;
constexpr int kOutJ2K = 12;
constexpr int kOutDCX = 13;
constexpr int kOutPDF = 14;
constexpr int kOutputFormatCount = 15;

// Colour mode rows.
constexpr int kColorBW = 0;
constexpr int kColorGray16 = 1;
constexpr int kColorGray256 = 2;
constexpr int kColor16 = 3;
constexpr int kColor256 = 4;
constexpr int kColorTrue = 5;
constexpr int kColor32 = 6;
constexpr int kColorModeCount = 7;

// PDF page image coding ("PDF_Com"): none, JPEG at the job's quality, LZW,
// CCITT Group 4 for one-bit pages (colour pages uncompressed), or chosen
// per page (JPEG for a photo source, Group 4 for one-bit pages, LZW for the
// rest).
constexpr int kPdfCompressionNone = 0;
constexpr int kPdfCompressionJpeg = 1;
constexpr int kPdfCompressionLzw = 2;
constexpr int kPdfCompressionG4 = 3;
constexpr int kPdfCompressionAuto = 4;
constexpr int kPdfCompressionCount = 5;
// PDF page size ("PDF_Page"): A4, Letter, or the image's own size at its
// resolution.
constexpr int kPdfPageA4 = 0;
constexpr int kPdfPageLetter = 1;
constexpr int kPdfPageImage = 2;
constexpr int kPdfPageCount = 3;

constexpr int kJpegQualityCount = 19;    // "10".."100", step 5
constexpr int kPngCompressionCount = 10; // "0".."9"
constexpr int kTiffCompressionCount = 7;
constexpr int kFilterCount = 12;         // TResampleFilter 0 (rfNone) .. 11 (rfBicubic)

// ---------------------------------------------------------------- ranges
struct TIntRange {
  int Min, Max;
  bool Contains(int v) const { return v >= Min && v <= Max; }
  int Clamp(int v) const { return v < Min ? Min : (v > Max ? Max : v); }
};

constexpr TIntRange kRangeOutputFormat{0, 14};
constexpr TIntRange kRangeColorMode{0, 6};
constexpr TIntRange kRangeJpegQualityIndex{0, 18};
constexpr TIntRange kRangePngCompressionIndex{0, 9};
constexpr TIntRange kRangeTiffCompressionIndex{0, 6};
constexpr TIntRange kRangeDpi{10, 500};
constexpr TIntRange kRangeIcoTransparencyRange{0, 255};
constexpr TIntRange kRangeFileExistsMode{0, 1};
constexpr TIntRange kRangeScalePercent{1, 10000};
constexpr TIntRange kRangeTargetSize{1, 1000000};
constexpr TIntRange kRangeSizeMode{0, 3};
constexpr TIntRange kRangeFilter{0, 11};  // -1 is "none selected" (no resizing)
constexpr TIntRange kRangeRotateIndex{0, 2};
constexpr TIntRange kRangeToneMode{0, 2};
constexpr TIntRange kRangeToneValue{0, 100};
constexpr TIntRange kRangeWatermarkType{0, 1};
constexpr TIntRange kRangeWatermarkOpacity{0, 255};
constexpr TIntRange kRangeWatermarkScale{10, 10000};  // spin step 10
constexpr int kWatermarkScaleStep = 10;
constexpr TIntRange kRangeWatermarkPosition{1, 9};
constexpr TIntRange kRangeMargin{0, 1000};
constexpr TIntRange kRangeJobs{0, 256};
constexpr TIntRange kRangeThreads{0, 256};

// Output options beside the quality boxes. JPEG chroma subsampling
// ("JPEG_Subsampling"): what the YCbCr writer samples the chroma at.
constexpr int kSubsampling420 = 0;  // 2 x 2 (the writer's default)
constexpr int kSubsampling422 = 1;  // 2 x 1
constexpr int kSubsampling444 = 2;  // 1 x 1
constexpr int kSubsamplingAuto = 3; // 4:4:4 at quality 90 and above, else 4:2:0
constexpr TIntRange kRangeJpegSubsampling{0, 3};
constexpr int kAutoSubsamplingQuality = 90;
// PNG row filters ("PNG_Filter"); the values are those of PngFilter.
constexpr int kPngFilterNone = 0;
constexpr int kPngFilterSub = 1;
constexpr int kPngFilterPaeth = 2;
constexpr int kPngFilterUp = 3;
constexpr int kPngFilterAverage = 4;
constexpr int kPngFilterAdaptive = 5;
constexpr TIntRange kRangePngFilter{0, 5};
// zlib strategies of PNG output ("PNG_Strategy"); 0 leaves the choice to
// libpng (filtered data for filtered rows, else the default strategy).
constexpr TIntRange kRangePngStrategy{0, 5};

// What an emptied spin box reads as.
constexpr int kDpiWhenEmpty = 10;
constexpr int kIcoRangeWhenEmpty = 255;
constexpr int kWatermarkOpacityWhenEmpty = 255;

// ---------------------------------------------------------------- the job
struct ConversionJob {
  // A default-constructed job holds the window's own defaults (the values
  // shown before any settings are applied).
  int OutputFormat = -1;          // 0..14, -1 none selected
  int ColorMode = 0;              // 0..6
  int JpegQualityIndex = -1;      // 0..18: quality = 10 + 5 * index; -1 none
  int PngCompressionIndex = -1;   // 0..9: level = index; -1 none
  int TiffCompressionIndex = -1;  // 0..6: row of the TIFF compression table; -1 none
  bool SetDpi = false;
  int Dpi = 72;                   // 10..500
  bool IcoTransparent = false;    // ICO output only
  int IcoTransparencyRange = 0;   // 0..255 per channel
  std::string DestinationFolder;  // POSIX path
  bool UseSourceFolder = false;
  int FileExistsMode = kFileExistsAutoRename;
  bool KeepExif = false;
  // Convert pictures with an embedded colour profile to sRGB even where the
  // output could keep the profile (outputs that cannot are always converted).
  bool ToSRGB = false;
  // How a batch run converts its files: Jobs files at once (0: one per
  // processor core), each in a worker process that a crash in a decoding
  // library cannot take the run down with (Isolation off: in the calling
  // process, one at a time; for trusted input and tests).
  int Jobs = 0;
  bool Isolation = true;
  // Threads a process uses for one picture (the resampler's workers), shared
  // out among the Jobs; 0: the LUMORA_THREADS environment variable when set,
  // else one per processor core. Like Jobs, not part of templates.
  int Threads = 0;
  // Shrink-on-load: when the resize step makes a JPEG or camera RAW picture
  // at least twice smaller, decode it at the largest reduced scale the reader
  // offers that still covers the target size (JPEG's DCT scaling, a RAW
  // file's half-size development or embedded preview), then resample from
  // there. Faster, at a small cost in accuracy; off unless asked for.
  bool FastLoad = false;
  bool Resize = false;
  bool ResizeByScale = true;
  int ScalePercent = 100;         // 1..10000
  int TargetWidth = 1;            // 1..1000000
  int TargetHeight = 1;           // 1..1000000
  int SizeMode = kSizeStretch;    // 0..3
  bool FillAddedAreas = false;
  int Filter = -1;                // 0..11 TResampleFilter; -1 disables resizing
  bool Rotate = false;
  int RotateIndex = kRotate90;    // 0..2
  int BrightnessMode = kToneNoChange;  // never stored
  int BrightnessValue = 0;             // 0..100, never stored
  int ContrastMode = kToneNoChange;    // never stored
  int ContrastValue = 0;               // 0..100, never stored
  bool Watermark = false;
  int WatermarkType = kWatermarkNone;  // 0 image, 1 text, -1 none
  std::string WatermarkFile;
  int WatermarkOpacity = 0;       // 0..255, 255 opaque
  int WatermarkScale = 100;       // 10..10000 percent
  int WatermarkPosition = 5;      // 1..9: 1 top-left .. 5 centre .. 9 bottom-right; -1 none
  int MarginHorizontal = 0;       // 0..1000
  int MarginVertical = 0;         // 0..1000
  bool Frame = false;
  int FrameIndex = -1;            // index into the frame list, -1 none
  // Turn each picture upright on load by its EXIF/TIFF orientation (and
  // keep orientation 1 in the EXIF written), so later steps see it as shown.
  bool AutoOrient = true;
  // PDF output: the coding of the page image (kPdfCompression...) and the
  // page size (kPdfPage...).
  int PdfCompressionIndex = kPdfCompressionG4;
  int PdfPage = kPdfPageA4;
  // Output options; the defaults leave the writers as they always were.
  int JpegSubsampling = kSubsampling420;  // kSubsampling*
  bool JpegOptimize = false;              // optimized Huffman tables
  bool JpegProgressive = false;           // progressive JPEG
  int PngFilter = kPngFilterNone;         // kPngFilter*
  int PngStrategy = 0;                    // 0 libpng's, 1 default, 2 filtered, 3 Huffman only, 4 RLE, 5 fixed
  // Floyd-Steinberg error diffusion after the palette is built: the 16/256
  // colour and gray modes and the GIF output.
  bool Dither = false;

  // The window's defaults (same as a default-constructed job).
  static ConversionJob FormDefaults();
  // The values used for keys missing from Convert.ini or a template (what a
  // first-time user sees). DestinationFolder is empty here: it comes from the
  // first line of the destination history.
  static ConversionJob SettingsDefaults();

  // ---- derived values the driver uses
  // JPEG quality shown in the quality box (10..100), or -1 when no row is
  // selected.
  int JpegQuality() const;
  // PNG compression level (0..9), or -1.
  int PngCompression() const;
  // TiffCompression code of the selected row (PACKBITS is 8), or -1.
  int TiffCompression() const;
  // True when resizing takes place: Resize on and a filter selected.
  bool ResizeActive() const { return Resize && Filter >= 0 && Filter < kFilterCount; }
  // The ICO transparency counts only for ICO output.
  bool IcoTransparencyActive() const { return IcoTransparent && OutputFormat == kOutICO; }

  bool operator==(const ConversionJob&) const = default;
};

// ---------------------------------------------------------------- output formats
struct TOutputFormatRow {
  const char* ItemTextZh;  // list item, Chinese interface
  const char* ItemTextEn;  // list item, English interface
  int FileType;            // registry file type id of the extension (0 for row 0: per file)
};
// Rows 0..14 in list order.
const std::vector<TOutputFormatRow>& OutputFormatTable();
// The item text of a row in a language ("" for an index outside the table).
std::string OutputFormatItemText(int index, TLanguage lang);

// The extension cut from an item text: the characters after the first "*" up
// to, not including, the last character. "" when the text has no "*" or is
// too short.
std::string ExtensionFromItemText(const std::string& itemText);

// The extension of a file name as written (with its dot, case kept), or "".
// The extension starts at the last "." after the last "/".
std::string FileExtensionAsWritten(const std::string& fileName);

// The output extension for a source file name: for row 0 the source's own
// extension as written; for rows 1..14 the extension cut from the row's item
// text (".bmp" for "WBMP (*.bmp)"); "" for an index outside the table.
std::string OutputExtension(int outputFormat, const std::string& sourceFileName);
// The file type the writer is chosen by: the format registry's lookup of the
// extension (0 when unknown).
int OutputFileType(const std::string& extension);

// ---------------------------------------------------------------- colour modes
enum TColorProcessing : int {
  cpBWOrdered,       // ConvertToBWOrdered
  cpGrayThen16,      // ConvertToGray, then ConvertTo(16, 0)
  cpGrayThen256,     // ConvertToGray, then ConvertTo(256, 0)
  cpColors16,        // ConvertTo(16, 0)
  cpColors256,       // ConvertTo(256, 0)
  cpTo24Bit,         // ConvertTo24Bit
  cpNone,            // leave the pixels as they are (32 Bit)
};
struct TColorModeRow {
  const char* TextZh;
  const char* TextEn;
  TColorProcessing Processing;
  int BitsPerSample;
  int SamplesPerPixel;
  int IcoBitCount;
  int JpegColorSpace;  // 1 gray for 256 shades of gray, 2 YCbCr otherwise
};
const std::vector<TColorModeRow>& ColorModeTable();
std::string ColorModeText(int index, TLanguage lang);

// ---------------------------------------------------------------- quality box
// Which list the quality/compression box shows for an output format row.
enum TQualityBoxKind : int { qbNone, qbJpeg, qbPng, qbTiff };
TQualityBoxKind QualityBoxKindOf(int outputFormat);
// The box's label ("品质:" / "Quality:", "压缩:" / "Compression:"); "" for qbNone.
std::string QualityBoxLabel(TQualityBoxKind kind, TLanguage lang);
// The items of the box for a kind (empty for qbNone).
std::vector<std::string> QualityBoxItems(TQualityBoxKind kind);
// The remembered index of the format shown (what a format change restores),
// -1 for qbNone.
int RememberedQualityIndex(const ConversionJob& job, TQualityBoxKind kind);
// Stores a selection change of the box under the kind shown.
void StoreQualityIndex(ConversionJob& job, TQualityBoxKind kind, int index);

struct TTiffCompressionRow {
  const char* ItemText;
  int Code;  // TiffCompression value
};
const std::vector<TTiffCompressionRow>& TiffCompressionTable();

// ---------------------------------------------------------------- filters
struct TFilterRow {
  const char* TextZh;
  const char* TextEn;
};
// Rows 0..11; the index is the TResampleFilter value.
const std::vector<TFilterRow>& FilterTable();
std::string FilterText(int index, TLanguage lang);

// ---------------------------------------------------------------- output names
// The folder with a trailing "/" added when missing ("" stays "").
std::string WithTrailingSlash(const std::string& folder);
// The file name up to its last "." (the whole name when it has no "." after
// its last "/").
std::string BaseName(const std::string& fileName);
// The file name with its extension replaced by ext (appended when it has none).
std::string ChangeExtension(const std::string& fileName, const std::string& ext);

// Auto rename: folder + base + ext when no file of that name exists, else the
// first free folder + base + "_" + n + ext for n = 1, 2, ... . `exists` tests a
// full path; the default asks the file system (so the case rule is the file
// system's).
std::string MakeUniqueName(const std::string& folder, const std::string& base, const std::string& ext);
std::string MakeUniqueName(const std::string& folder, const std::string& base, const std::string& ext,
                           const std::function<bool(const std::string&)>& exists);

// The output path of a source file name under a file-exists mode: Replace gives
// folder + the name with its extension changed; Auto Rename (and any other
// mode value) gives MakeUniqueName(folder, BaseName(name), ext). `folder` must
// already end with "/". The GIF rule (a multi-frame GIF written over itself
// takes the auto-rename name) is the driver's.
std::string OutputPath(const std::string& folder, const std::string& sourceFileName, const std::string& ext,
                       int fileExistsMode);

// ---------------------------------------------------------------- icons
// The icon a converter reads from an ICO/CUR header (IcoSizes / IcoBitCounts
// as ReadParams filled them): the largest width wins, on equal width the larger
// bit count, then the first; the list ends at the first entry of width 0.
// Returns 0 when the list is empty.
int PickIconIndex(const TIOParamsVals& params);

// ---------------------------------------------------------------- text compare
// Case-insensitive equality / ordering of UTF-8 texts (simple case folding of
// the Latin, Greek and Cyrillic letters; other characters compare as they are).
bool SameText(const std::string& a, const std::string& b);
int CompareText(const std::string& a, const std::string& b);

}  // namespace lumora
