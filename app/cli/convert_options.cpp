/*
 * Turns the text of each convert option into changes on one shared TCliOptionContext, and prints
 * the help for those options. A row of the option table ties a name and its accepted words to an
 * Apply function, which checks the value and then writes to the job settings or to the run
 * options. Apply functions return false with a message in Error, and those messages are built from
 * the row that Current points to. Choices that depend on several options are only noted while
 * options are applied. SettleCliOptions resolves them, so it has to run after the last Apply call.
 */
#include "app/cli/convert_options.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <system_error>

#include "app/cli/commands.h"
#include "app/cli/convert.h"
#include "app/cli/inputs.h"
#include "app/cli/output_options.h"
#include "app/cli/parse_int.h"
#include "app/settings/settings.h"

namespace lumora {

namespace fs = std::filesystem;

namespace {

// The words of a Choices text; each entry holds the spellings of one choice.
std::vector<std::vector<std::string>> ChoiceWords(const char* choices) {
  // Spaces separate the choices and '|' separates spellings of the same choice, so an entry's
  // position in the outer list is the number of that choice. A null text gives an empty list.
  std::vector<std::vector<std::string>> words;
  std::istringstream in(choices ? choices : "");
  std::string word;
  while (in >> word) {
    std::vector<std::string> spellings;
    size_t start = 0;
    // For "jpg|jpeg" the loop finds the bar at 3, stores "jpg" and moves start to 4. The push
    // after the loop stores the tail "jpeg", or the whole word when it has no bar.
    for (size_t bar; (bar = word.find('|', start)) != std::string::npos; start = bar + 1)
      spellings.push_back(word.substr(start, bar - start));
    spellings.push_back(word.substr(start));
    words.push_back(std::move(spellings));
  }
  return words;
}

// Digits only: no sign, no spaces.
bool Digits(const std::string& s, int& value) {
  // Nine digits at most keeps the value at 999999999 or below, which fits a 32-bit int. Refusing
  // the empty string is what rejects half-written values such as "800x", "%" or "10,".
  if (s.empty() || s.size() > 9) return false;
  for (char ch : s)
    if (ch < '0' || ch > '9') return false;
  return ParseCliInt(s, value);
}

// Makes the path independent of the current folder and removes "." and ".." by text alone:
// "../x.png" given in /a/b becomes "/a/x.png". If the absolute path can't be formed, the path
// comes back as it was given.
std::string AbsolutePath(const std::string& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  return ec ? path : abs.lexically_normal().string();
}

// The error code overload keeps a missing or unreachable path from throwing; it simply counts as
// no file. A folder is refused as well, since only regular files pass.
bool ExistingFile(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_regular_file(path, ec);
}

// The position of "lanczos" in the Choices of --filter, counted from 0 at "none". Reordering that
// list means changing this number too, because SettleCliOptions stores it directly as the filter.
constexpr int kLanczos = 5;

// ---------------------------------------------------------------- rows
bool ApplySet(TCliOptionContext& c, const std::string& value) {
  std::string error;
  if (!ApplyCliJobSetting(value, c.Settings, int(c.Frames.size()), error)) {
    c.Error = error;  // names the key and its range
    return false;
  }
  // A key set through --set has to count as given, just like its friendly option. Without these
  // flags SettleCliOptions would replace the value just stored with its own default for the
  // filter, the size mode or the PDF compression.
  const std::string key = value.substr(0, value.find('='));
  if (SameText(key, "Filter")) c.FilterGiven = true;
  if (SameText(key, "ResizeCut")) c.SizeModeGiven = true;
  if (SameText(key, "PDF_Com")) c.PdfCompressionGiven = true;
  return true;
}

// The row number of the chosen word is stored as the output format, so the order of the Choices
// text is part of the meaning: "jpg" and "jpeg" both give 3.
bool ApplyTo(TCliOptionContext& c, const std::string& value) {
  int row = 0;
  if (!c.Pick(value, row)) return false;
  c.Job().OutputFormat = row;
  return true;
}

bool ApplyColors(TCliOptionContext& c, const std::string& value) {
  int row = 0;
  if (!c.Pick(value, row)) return false;
  c.Job().ColorMode = row;
  return true;
}

// Checked once the output format is known (SettleCliOptions).
bool ApplyQuality(TCliOptionContext& c, const std::string& value) {
  // An empty Quality means that the option was not given, so an empty value has to be refused
  // here; otherwise SettleCliOptions would silently pass over it.
  if (value.empty()) return c.Invalid(value);
  c.Quality = value;
  return true;
}

// "N%" scales by percent, "WxH" sets the size.
bool ApplyResize(TCliOptionContext& c, const std::string& value) {
  // The two forms exclude each other through ResizeByScale, so with several --resize options the
  // last one decides. Every check comes before the first write of its branch, and a refused value
  // leaves the job as it was.
  ConversionJob& j = c.Job();
  int a = 0, b = 0;
  if (!value.empty() && value.back() == '%') {
    // The percent sign is cut off before parsing, so "150%" gives a scale of 150.
    if (!Digits(value.substr(0, value.size() - 1), a) || !kRangeScalePercent.Contains(a)) return c.Invalid(value);
    j.ResizeByScale = true;
    j.ScalePercent = a;
  } else {
    // Splits at the first x: "800x600" gives 800 and 600. In "800x600x2" the second part is
    // "600x2", which Digits refuses.
    const size_t x = value.find_first_of("xX");
    if (x == std::string::npos || !Digits(value.substr(0, x), a) || !Digits(value.substr(x + 1), b) ||
        !kRangeTargetSize.Contains(a) || !kRangeTargetSize.Contains(b))
      return c.Invalid(value);
    j.ResizeByScale = false;
    j.TargetWidth = a;
    j.TargetHeight = b;
  }
  j.Resize = true;
  // Tells SettleCliOptions that it may fill in a filter and a size mode. ApplySet leaves this flag
  // alone, so resizing through --set does not bring in those defaults.
  c.ResizeGiven = true;
  return true;
}

// Besides storing the mode, notes that it was chosen, which stops SettleCliOptions from switching
// a WxH resize to fit.
bool ApplyMode(TCliOptionContext& c, const std::string& value) {
  int mode = 0;
  if (!c.Pick(value, mode)) return false;
  c.Job().SizeMode = mode;
  c.SizeModeGiven = true;
  return true;
}

// A switch without an argument: its row has no Arg, and the value parameter is there only so that
// all Apply functions share one signature.
bool ApplyFill(TCliOptionContext& c, const std::string&) {
  c.Job().FillAddedAreas = true;
  return true;
}

bool ApplyFilter(TCliOptionContext& c, const std::string& value) {
  int filter = 0;
  if (!c.Pick(value, filter)) return false;
  c.Job().Filter = filter;
  c.FilterGiven = true;
  return true;
}

// RotateIndex is the row of the angle: "90" gives 0, "-90" and "270" both give 1, and "180" gives
// 2. Rotate has to be switched on with it, as the index alone doesn't say whether a rotation is
// wanted.
bool ApplyRotate(TCliOptionContext& c, const std::string& value) {
  int row = 0;
  if (!c.Pick(value, row)) return false;
  c.Job().Rotate = true;
  c.Job().RotateIndex = row;
  return true;
}

// SetDpi goes on together with the value, and neither is touched when the number is outside
// kRangeDpi.
bool ApplyDpi(TCliOptionContext& c, const std::string& value) {
  int dpi = 0;
  if (!c.Int(value, kRangeDpi.Min, kRangeDpi.Max, dpi)) return false;
  c.Job().SetDpi = true;
  c.Job().Dpi = dpi;
  return true;
}

bool ApplyKeepExif(TCliOptionContext& c, const std::string&) {
  c.Job().KeepExif = true;
  return true;
}

// Writes the same field as ApplyRename, so when both options appear the later one wins.
bool ApplyOverwrite(TCliOptionContext& c, const std::string&) {
  c.Job().FileExistsMode = kFileExistsReplace;
  return true;
}

bool ApplyRename(TCliOptionContext& c, const std::string&) {
  c.Job().FileExistsMode = kFileExistsAutoRename;
  return true;
}

// The file is checked while the options are read, so a wrong name stops the command before the job
// is changed. The stored path is absolute and no longer depends on the current folder.
bool ApplyWatermark(TCliOptionContext& c, const std::string& value) {
  if (!ExistingFile(value)) return c.Invalid(value);
  ConversionJob& j = c.Job();
  j.Watermark = true;
  j.WatermarkType = kWatermarkImage;
  j.WatermarkFile = AbsolutePath(value);
  return true;
}

// Shares Watermark and WatermarkType with ApplyWatermark: the later of the two options picks the
// kind. A WatermarkFile stored earlier stays in the job.
bool ApplyTextWatermark(TCliOptionContext& c, const std::string&) {
  c.Job().Watermark = true;
  c.Job().WatermarkType = kWatermarkText;
  return true;
}

// Positions are numbered from 1 in reading order, while Pick counts from 0, hence the + 1:
// "top-left" is row 0 and gives 1, "center" is row 4 and gives 5. A number outside the range, such
// as "12", falls through to Pick, which matches no name and reports it.
bool ApplyPosition(TCliOptionContext& c, const std::string& value) {
  int position = 0;
  if (Digits(value, position) && kRangeWatermarkPosition.Contains(position)) {
    c.Job().WatermarkPosition = position;
    return true;
  }
  if (!c.Pick(value, position)) return false;
  c.Job().WatermarkPosition = position + 1;
  return true;
}

// "N" for both margins, "H,V" for each.
bool ApplyMargin(TCliOptionContext& c, const std::string& value) {
  // Without a comma the single number is parsed into h and copied to v by the comma operator, so
  // "10" means 10 and 10. With "10,20" each side is parsed by itself and both must be present.
  const size_t comma = value.find(',');
  int h = 0, v = 0;
  const bool ok = comma == std::string::npos
                      ? Digits(value, h) && (v = h, true)
                      : Digits(value.substr(0, comma), h) && Digits(value.substr(comma + 1), v);
  if (!ok || !kRangeMargin.Contains(h) || !kRangeMargin.Contains(v)) return c.Invalid(value);
  c.Job().MarginHorizontal = h;
  c.Job().MarginVertical = v;
  return true;
}

// 0..255, or a percentage "0%".."100%".
bool ApplyOpacity(TCliOptionContext& c, const std::string& value) {
  // A percentage is mapped to 0..255 and rounded: 50% is 127.5 and becomes 128, 100% becomes 255.
  // Only the upper bound needs a test there, because Digits accepts no sign.
  int v = 0;
  if (!value.empty() && value.back() == '%') {
    if (!Digits(value.substr(0, value.size() - 1), v) || v > 100) return c.Invalid(value);
    v = int(std::lround(v * 255.0 / 100.0));
  } else if (!Digits(value, v) || !kRangeWatermarkOpacity.Contains(v)) {
    return c.Invalid(value);
  }
  c.Job().WatermarkOpacity = v;
  return true;
}

bool ApplyWatermarkScale(TCliOptionContext& c, const std::string& value) {
  // The percent sign is optional, so "50" and "50%" mean the same. An empty value stays empty and
  // is refused by Digits.
  const std::string digits = !value.empty() && value.back() == '%' ? value.substr(0, value.size() - 1) : value;
  int v = 0;
  if (!Digits(digits, v) || !kRangeWatermarkScale.Contains(v)) return c.Invalid(value);
  c.Job().WatermarkScale = v;
  return true;
}

// A frame of the frame list by its name, or a picture file (added to the
// list for this run).
bool ApplyFrame(TCliOptionContext& c, const std::string& value) {
  // An existing file takes precedence over a frame of the same name. In both searches the first
  // match ends the loop, because index is then no longer negative.
  int index = -1;
  if (ExistingFile(value)) {
    // Paths are compared in absolute, normalised form, so naming a picture that is already listed
    // reuses its entry instead of adding a second one.
    const std::string path = AbsolutePath(value);
    for (size_t i = 0; i < c.Frames.size() && index < 0; ++i)
      if (c.Frames[i].Path == path) index = int(i);
    if (index < 0) {
      // The new entry is named after the file without folder and extension and goes at the end,
      // which keeps the existing frame numbers valid. A --set that comes later on the command line
      // already sees the longer list as its bound for FrameIdx.
      c.Frames.push_back({fs::path(path).stem().string(), path});
      index = int(c.Frames.size()) - 1;
    }
  } else {
    for (size_t i = 0; i < c.Frames.size() && index < 0; ++i)
      if (SameText(c.Frames[i].Name, value)) index = int(i);
  }
  if (index < 0) {
    // The message lists the frames that would have matched; with an empty frame list it mentions
    // only a picture file.
    std::string names;
    for (const TFrameEntry& f : c.Frames) names += (names.empty() ? "" : ", ") + f.Name;
    return c.Fail("no picture file or frame named \"" + value + "\" (valid: a picture file" +
                  (names.empty() ? std::string() : " or one of " + names) + ")");
  }
  c.Job().Frame = true;
  c.Job().FrameIndex = index;
  return true;
}

// Brightness and contrast: -100..100, the sign picks increase or decrease.
bool Tone(TCliOptionContext& c, const std::string& value, int& mode, int& amount) {
  // The signed number is split into a direction and a positive amount: -30 becomes kToneDecrease
  // with 30, and 0 becomes kToneNoChange with 0. Neither output is written when the value is
  // refused.
  int v = 0;
  if (!c.Int(value, -kRangeToneValue.Max, kRangeToneValue.Max, v)) return false;
  mode = v > 0 ? kToneIncrease : (v < 0 ? kToneDecrease : kToneNoChange);
  amount = v < 0 ? -v : v;
  return true;
}

bool ApplyBrightness(TCliOptionContext& c, const std::string& value) {
  return Tone(c, value, c.Job().BrightnessMode, c.Job().BrightnessValue);
}

bool ApplyContrast(TCliOptionContext& c, const std::string& value) {
  return Tone(c, value, c.Job().ContrastMode, c.Job().ContrastValue);
}

bool ApplyFastLoad(TCliOptionContext& c, const std::string&) {
  c.Job().FastLoad = true;
  return true;
}

bool ApplyToSRGB(TCliOptionContext& c, const std::string&) {
  c.Job().ToSRGB = true;
  return true;
}

// The flag keeps SettleCliOptions from overriding the choice with automatic coding.
bool ApplyPdfCompression(TCliOptionContext& c, const std::string& value) {
  int row = 0;
  if (!c.Pick(value, row)) return false;
  c.Job().PdfCompressionIndex = row;
  c.PdfCompressionGiven = true;
  return true;
}

bool ApplyPage(TCliOptionContext& c, const std::string& value) {
  int row = 0;
  if (!c.Pick(value, row)) return false;
  c.Job().PdfPage = row;
  return true;
}

// The lower bound is 1, so "0" is refused; the job's own count is kept only by leaving the option
// out.
bool ApplyJobs(TCliOptionContext& c, const std::string& value) {
  int jobs = 0;
  if (!c.Int(value, 1, kRangeJobs.Max, jobs)) return false;
  c.Job().Jobs = jobs;
  return true;
}

// ---- options of the run
bool ApplyTemplate(TCliOptionContext& c, const std::string& value) {
  if (value.empty()) return c.Invalid(value);
  c.Run.TemplateFile = value;
  return true;
}

bool ApplySaveTemplate(TCliOptionContext& c, const std::string& value) {
  if (value.empty()) return c.Invalid(value);
  c.Run.SaveTemplateFile = value;
  return true;
}

// DataFolder is kept with a trailing slash, added here when missing: "cfg" becomes "cfg/". The
// emptiness test has to come first, since back() on an empty string is undefined.
bool ApplyData(TCliOptionContext& c, const std::string& value) {
  if (value.empty()) return c.Invalid(value);
  c.Run.DataFolder = value.back() == '/' ? value : value + "/";
  return true;
}

bool ApplyDest(TCliOptionContext& c, const std::string& value) {
  if (value.empty()) return c.Invalid(value);
  c.Run.Dest = value;
  return true;
}

bool ApplyNoCreate(TCliOptionContext& c, const std::string&) {
  c.Run.NoCreate = true;
  return true;
}

bool ApplyReport(TCliOptionContext& c, const std::string& value) {
  if (value.empty()) return c.Invalid(value);
  c.Run.Report = value;
  return true;
}

// Each use adds a list, in command-line order, where the other file and folder options keep just
// the last value.
bool ApplyFilesFrom(TCliOptionContext& c, const std::string& value) {
  if (value.empty()) return c.Invalid(value);
  c.Run.FilesFrom.push_back(value);
  return true;
}

bool ApplyNul(TCliOptionContext& c, const std::string&) {
  c.Run.NulSeparated = true;
  return true;
}

bool ApplyRecursive(TCliOptionContext& c, const std::string&) {
  c.Run.Recursive = true;
  return true;
}

// ParseCliShard writes straight into the run options, index first and count second.
bool ApplyShard(TCliOptionContext& c, const std::string& value) {
  if (!ParseCliShard(value, c.Run.ShardIndex, c.Run.ShardCount)) return c.Invalid(value);
  return true;
}

bool ApplySourceFolder(TCliOptionContext& c, const std::string&) {
  c.Run.SourceFolder = true;
  return true;
}

bool ApplyLang(TCliOptionContext& c, const std::string& value) {
  int lang = 0;
  if (!c.Pick(value, lang)) return false;
  c.Run.Lang = lang == 0 ? lgEnglish : lgChinese;
  return true;
}

bool ApplyYes(TCliOptionContext& c, const std::string&) {
  c.Run.Yes = true;
  return true;
}

// The limits are not stored in the context: CliApplyLimits gets only the text. Its reason is
// passed on through Fail, because this row has neither Valid nor Choices from which Invalid could
// build a useful message.
bool ApplyLimit(TCliOptionContext& c, const std::string& value) {
  std::string why;
  if (!CliApplyLimits(value, why)) return c.Fail(why);
  return true;
}

}  // namespace

// ---------------------------------------------------------------- the table
const std::vector<TCliOption>& CliConvertOptions() {
  // Built once on the first call and kept until the program ends, so pointers to rows stay valid.
  // A row needs Name, Help and Apply. The word order in Choices fixes the numbers that Pick
  // returns, so a new word put in the middle would shift the stored value of those after it.
  // Valid, where present, replaces the word list in messages and help.
  static const std::vector<TCliOption> options = {
      // ---- the job
      {.Name = "--to", .Arg = "FORMAT", .Keys = "Type",
       .Choices = "original bmp wbmp jpg|jpeg png tif|tiff gif pcx tga ico psd jp2 j2k dcx pdf",
       .Help = "output format (original: each file in its own format)", .Apply = ApplyTo},
      {.Name = "--quality", .Arg = "Q", .Keys = "JPEG_Com, PNG_Com, Tiff_Com",
       .Choices = "none rle g3 g3-2d g4 lzw packbits",
       .Valid = "jpg: 10..100 in steps of 5; png: compression 0..9; tif: none, rle, g3, g3-2d, g4, lzw, packbits",
       .Help = "JPEG quality, PNG compression level or TIFF compression of --to's format",
       .Apply = ApplyQuality},
      {.Name = "--colors", .Arg = "MODE", .Keys = "Color",
       .Choices = "bw gray16 gray256 16 256 truecolor 32bit", .Help = "colour mode", .Apply = ApplyColors},
      {.Name = "--resize", .Arg = "SIZE", .Keys = "Resize, UseScale, Scale, Width, Height",
       .Valid = "N% (1..10000) or WxH (1..1000000 each)",
       .Help = "scale by N percent or to W x H pixels (with Lanczos and --mode fit unless given)",
       .Apply = ApplyResize},
      {.Name = "--mode", .Arg = "MODE", .Keys = "ResizeCut", .Choices = "stretch stretch-cut cut fit",
       .Help = "how --resize WxH is reached: stretch, stretch then cut, cut only, fit inside",
       .Apply = ApplyMode},
      {.Name = "--fill", .Keys = "Fill", .Help = "cut and fit may enlarge the canvas to W x H", .Apply = ApplyFill},
      {.Name = "--filter", .Arg = "NAME", .Keys = "Filter",
       .Choices = "none triangle hermite bell spline lanczos mitchell nearest linear fastlinear bilinear bicubic",
       .Help = "resampling filter of the resizing", .Apply = ApplyFilter},
      {.Name = "--rotate", .Arg = "ANGLE", .Keys = "Rotate90, RotateIdx", .Choices = "90 -90|270 180",
       .Help = "rotate by 90, -90 or 180 degrees", .Apply = ApplyRotate},
      {.Name = "--dpi", .Arg = "N", .Keys = "DPI, DPIvalue", .Valid = "10..500",
       .Help = "write N dots per inch as the resolution", .Apply = ApplyDpi},
      {.Name = "--keep-exif", .Keys = "Exif", .Help = "copy the EXIF block of a JPEG source into a JPEG output",
       .Apply = ApplyKeepExif},
      {.Name = "--overwrite", .Keys = "FileExists", .Help = "replace an existing output file",
       .Apply = ApplyOverwrite},
      {.Name = "--rename", .Keys = "FileExists",
       .Help = "give an output whose name is taken the next free NAME_n name (default)", .Apply = ApplyRename},
      {.Name = "--watermark", .Arg = "FILE", .Keys = "ShuiYin, ShuiYinType, ShuiYinFile", .Valid = "an existing file",
       .Help = "lay the picture FILE over every picture", .Apply = ApplyWatermark},
      {.Name = "--text-watermark", .Keys = "ShuiYin, ShuiYinType",
       .Help = "lay the text watermark of the data folder (made with \"textmark\") over every picture",
       .Apply = ApplyTextWatermark},
      {.Name = "--position", .Arg = "POS", .Keys = "ShuiYinPos",
       .Choices = "top-left top top-right left center|centre right bottom-left bottom bottom-right",
       .Valid = "1..9 or top-left, top, top-right, left, center, right, bottom-left, bottom, bottom-right",
       .Help = "where the watermark goes (default center)", .Apply = ApplyPosition},
      {.Name = "--margin", .Arg = "H[,V]", .Keys = "ShuiYinLR, ShuiYinTB", .Valid = "0..1000 each",
       .Help = "watermark distance in pixels from the left or right and the top or bottom edge",
       .Apply = ApplyMargin},
      {.Name = "--opacity", .Arg = "N", .Keys = "ShuiYinTrans", .Valid = "0..255 or 0%..100%",
       .Help = "opacity of the picture watermark (255 or 100% opaque)", .Apply = ApplyOpacity},
      {.Name = "--watermark-scale", .Arg = "N%", .Keys = "ShuiYinScale", .Valid = "10..10000 (%)",
       .Help = "size of the picture watermark in percent of its own", .Apply = ApplyWatermarkScale},
      {.Name = "--frame", .Arg = "FILE", .Keys = "Frame, FrameIdx", .Valid = "a picture file or a frame list name",
       .Help = "lay a frame (a picture file, or a frame of the frame list by name)", .Apply = ApplyFrame},
      {.Name = "--brightness", .Arg = "N", .Valid = "-100..100",
       .Help = "add N to red, green and blue", .Apply = ApplyBrightness},
      {.Name = "--contrast", .Arg = "N", .Valid = "-100..100",
       .Help = "raise (N > 0) or lower (N < 0) the contrast", .Apply = ApplyContrast},
      {.Name = "--jobs", .Arg = "N", .Keys = "Jobs", .Valid = "1..256",
       .Help = "convert N files at once (default: one per core, fewer when memory is short)", .Apply = ApplyJobs},
      {.Name = "--fast-load", .Keys = "FastLoad",
       .Help = "decode JPEG and camera RAW pictures that the resize makes at least twice smaller at a reduced "
               "scale (faster, slightly less accurate)",
       .Apply = ApplyFastLoad},
      {.Name = "--pdf-compression", .Arg = "CODING", .Keys = "PDF_Com", .Choices = "none jpeg|jpg lzw g4 auto",
       .Help = "PDF pages: JPEG at the --quality, LZW, CCITT G4 for one-bit pages, none; auto (the default) "
               "takes JPEG for photos, G4 for one-bit pages and LZW for the rest",
       .Apply = ApplyPdfCompression},
      {.Name = "--page", .Arg = "SIZE", .Keys = "PDF_Page", .Choices = "a4 letter image",
       .Help = "the PDF page: A4 (default), Letter, or the picture's own size at its resolution",
       .Apply = ApplyPage},
      {.Name = "--subsampling", .Arg = "MODE", .Keys = "JPEG_Subsampling", .Choices = kSubsamplingChoices,
       .Valid = "420, 422, 444 (also 4:2:0, 4:2:2, 4:4:4) or auto",
       .Help = "JPEG chroma subsampling (default 420; auto: 444 at quality 90 and above, else 420)",
       .Apply = ApplySubsampling},
      {.Name = "--optimize", .Keys = "JPEG_Optimize", .Help = "JPEG: optimized Huffman tables (default off)",
       .Apply = ApplyOptimize},
      {.Name = "--progressive", .Keys = "JPEG_Progressive", .Help = "JPEG: progressive scans (default off)",
       .Apply = ApplyProgressive},
      {.Name = "--png-filter", .Arg = "NAME", .Keys = "PNG_Filter", .Choices = kPngFilterChoices,
       .Help = "PNG row filter (default none; adaptive: the best filter of each row)", .Apply = ApplyPngFilter},
      {.Name = "--png-strategy", .Arg = "NAME", .Keys = "PNG_Strategy", .Choices = kPngStrategyChoices,
       .Help = "PNG zlib strategy (default auto: filtered data for filtered rows)", .Apply = ApplyPngStrategy},
      {.Name = "--dither", .Keys = "Dither",
       .Help = "Floyd-Steinberg dithering into the palette of the 16/256 colour and gray modes and of GIF "
               "output (default off)",
       .Apply = ApplyDither},
      {.Name = "--threads", .Arg = "N", .Keys = "Threads", .Valid = "1..256",
       .Help = "threads in all, shared out among the jobs (default: $LUMORA_THREADS, else one per core)",
       .Apply = ApplyThreads},
      {.Name = "--to-srgb", .Keys = "ToSRGB",
       .Help = "convert pictures with a colour profile to sRGB even for outputs that could keep the profile "
               "(outputs that cannot, such as BMP or GIF, are always converted)",
       .Apply = ApplyToSRGB},
      {.Name = "--set", .Arg = "KEY=VALUE", .Valid = "a key below with a value in its range",
       .Help = "set one option by its settings-file key", .Apply = ApplySet},

      // ---- the run
      {.Name = "--template", .Arg = "FILE.ecv", .Valid = "a template file",
       .Help = "start from the options of a template (before every other option)", .Apply = ApplyTemplate,
       .Run = true},
      {.Name = "--save-template", .Arg = "FILE.ecv", .Valid = "a file name",
       .Help = "write the options as a template (the window loads it too); without FILE, only that",
       .Apply = ApplySaveTemplate, .Run = true},
      {.Name = "--dest", .Arg = "DIR", .Valid = "a folder", .Help = "write the files into DIR, made with its parents when missing (default: the current folder)",
       .Apply = ApplyDest, .Run = true},
      {.Name = "--no-create", .Help = "fail when the --dest folder is missing instead of creating it",
       .Apply = ApplyNoCreate, .Run = true},
      {.Name = "--source-folder", .Help = "write each file next to its source", .Apply = ApplySourceFolder,
       .Run = true},
      {.Name = "--data", .Arg = "DIR", .Valid = "a folder",
       .Help = "the data folder: frame list, text watermark (default $XDG_CONFIG_HOME/lumora/)",
       .Apply = ApplyData, .Run = true},
      {.Name = "--files-from", .Arg = "FILE", .Valid = "a list file, or - for standard input",
       .Help = "convert the files named in FILE too, one path a line (repeatable)", .Apply = ApplyFilesFrom,
       .Run = true},
      {.Name = "--null", .Help = "the --files-from lists separate their paths by NUL characters (find -print0)",
       .Apply = ApplyNul, .Run = true, .Short = "-0"},
      {.Name = "--recursive", .Help = "a folder stands for the files of its subfolders too",
       .Apply = ApplyRecursive, .Run = true, .Short = "-r"},
      {.Name = "--shard", .Arg = "K/N", .Valid = "K/N with 1 <= K <= N",
       .Help = "convert only the K-th of N parts of the sorted input list (see Shards below)", .Apply = ApplyShard,
       .Run = true},
      {.Name = "--report", .Arg = "FILE", .Valid = "a file, or - for standard output",
       .Help = "write one JSON line per source: source, output, status, reason, sizes, seconds", .Apply = ApplyReport,
       .Run = true},
      {.Name = "--lang", .Arg = "LANG", .Choices = "en zh", .Valid = "en or zh", .Help = "the text set of the messages (default en)",
       .Apply = ApplyLang, .Run = true},
      {.Name = "--limit", .Arg = "NAME=VALUE,...",
       .Help = "resource limits: pixels, width, height, memory (bytes of rows kept in memory), frames, allocation "
               "(largest buffer); sizes with K, M, G, e.g. pixels=2G,memory=8G", .Apply = ApplyLimit, .Run = true},
      {.Name = "--yes", .Help = "do not ask for confirmation", .Apply = ApplyYes, .Run = true, .Short = "-y"},
  };
  return options;
}

// Names are compared exactly, including case, against the long name and the short one if there is
// one. The result is null for an unknown name; otherwise it points into the static table and must
// not be freed.
const TCliOption* FindCliConvertOption(const std::string& name) {
  for (const TCliOption& o : CliConvertOptions())
    if (name == o.Name || (o.Short && name == o.Short)) return &o;
  return nullptr;
}

// Prefers the written Valid text, then the first spelling of each choice, then "a value". For
// --rotate this gives "one of 90, -90, 180"; the other spelling 270 is accepted but not listed.
std::string CliOptionValidText(const TCliOption& option) {
  if (option.Valid && *option.Valid) return option.Valid;
  std::string text;
  for (const std::vector<std::string>& choice : ChoiceWords(option.Choices)) {
    text += text.empty() ? "" : ", ";
    text += choice.front();
  }
  return text.empty() ? std::string("a value") : "one of " + text;
}

// ---------------------------------------------------------------- context
ConversionJob& TCliOptionContext::Job() { return Settings.Job; }

// Always returns false so that an Apply function can end with it directly. For --dpi with the
// value 5 the message reads: --dpi must be 10..500, got "5". Without a current row a neutral
// wording is used.
bool TCliOptionContext::Invalid(const std::string& value) {
  const std::string name = Current ? Current->Name : "the option";
  Error = name + " must be " + (Current ? CliOptionValidText(*Current) : std::string("valid")) + ", got \"" +
          value + "\"";
  return false;
}

// For refusals that need their own reason instead of the row's valid text. The option name and a
// colon go in front when there is a current row.
bool TCliOptionContext::Fail(const std::string& why) {
  Error = (Current ? std::string(Current->Name) + ": " : std::string()) + why;
  return false;
}

// Finds the choice in the current row without regard to case. The index is that of the choice and
// not of the spelling, so synonyms give the same number. When nothing matches, index keeps its old
// value and Error is set.
bool TCliOptionContext::Pick(const std::string& value, int& index) {
  const std::vector<std::vector<std::string>> words = ChoiceWords(Current ? Current->Choices : "");
  for (size_t i = 0; i < words.size(); ++i)
    for (const std::string& w : words[i])
      if (SameText(w, value)) {
        index = int(i);
        return true;
      }
  return Invalid(value);
}

// Both bounds are included, and result is written only on success, so callers may pass in a
// variable that already holds a usable value.
bool TCliOptionContext::Int(const std::string& value, int min, int max, int& result) {
  int v = 0;
  if (!ParseCliInt(value, v) || v < min || v > max) return Invalid(value);
  result = v;
  return true;
}

// ---------------------------------------------------------------- settling
bool SettleCliOptions(TCliOptionContext& c) {
  // Quality comes first because its meaning depends on the final output format; this is why
  // --quality may stand before --to on the command line.
  ConversionJob& j = c.Job();
  if (!c.Quality.empty()) {
    // By now Current may be another row or null. Pointing it at --quality puts the right name into
    // the messages and gives Pick the TIFF words to search.
    c.Current = FindCliConvertOption("--quality");
    const std::string& q = c.Quality;
    int v = 0;
    // PDF pages coded as JPEG take the JPEG quality.
    switch (j.OutputFormat == kOutPDF ? qbJpeg : QualityBoxKindOf(j.OutputFormat)) {
      case qbJpeg:
        if (!Digits(q, v) || v < 10 || v > 100 || v % 5 != 0)
          return c.Fail("for jpg output must be 10..100 in steps of 5, got \"" + q + "\"");
        // The job stores a step number, not the quality itself: 10 gives 0, 85 gives 15 and 100
        // gives 18. The test for multiples of 5 makes sure that nothing is lost in the division.
        j.JpegQualityIndex = (v - 10) / 5;
        break;
      case qbPng:
        if (!Digits(q, v) || !kRangePngCompressionIndex.Contains(v))
          return c.Fail("for png output must be a compression level 0..9, got \"" + q + "\"");
        j.PngCompressionIndex = v;
        break;
      case qbTiff:
        // Pick has already set a message on failure; Fail replaces it with one that names the tif
        // format.
        if (!c.Pick(q, v))
          return c.Fail("for tif output must be one of none, rle, g3, g3-2d, g4, lzw, packbits, got \"" + q + "\"");
        j.TiffCompressionIndex = v;
        break;
      // A quality for a format that has none is an error rather than being ignored.
      default:
        return c.Fail("applies to jpg, png, tif and pdf output only (set the format with --to)");
    }
  }
  // The command line codes PDF pages by their content unless told otherwise
  // (here or by the template).
  if (!c.PdfCompressionGiven) {
    // The template is read again only to learn whether it names PDF_Com, as the job's value can't
    // show where it came from. Automatic coding is chosen when there is no template, when it can't
    // be loaded, or when it lacks the key; the order of the tests avoids loading an empty name.
    TIniFile ini;
    if (c.Run.TemplateFile.empty() || !ini.Load(c.Run.TemplateFile) || !ini.HasKey(kSettingsSection, "PDF_Com"))
      j.PdfCompressionIndex = kPdfCompressionAuto;
  }
  // These defaults belong to --resize alone and depend on the flags, not on the values now in the
  // job. The size mode matters only for the WxH form, so a percentage leaves it untouched.
  if (c.ResizeGiven) {
    if (!c.FilterGiven) j.Filter = kLanczos;
    if (!j.ResizeByScale && !c.SizeModeGiven) j.SizeMode = kSizeFit;
  }
  return true;
}

// ---------------------------------------------------------------- help
namespace {

// Collects all text for the right-hand column in lines first, then prints it with the option name
// to the left of the first line.
void PrintRow(std::ostream& out, const TCliOption& o) {
  std::string head = std::string("    ") + (o.Short ? std::string(o.Short) + ", " : std::string()) + o.Name;
  if (o.Arg) head += std::string(" ") + o.Arg;
  const std::string help = o.Help;
  // Help text starts after 29 characters and ends by 79, which leaves 50 for the text.
  constexpr size_t kColumn = 29;
  constexpr size_t kWidth = 79;
  // Help words wrapped at kWidth, the first line beside the name when it fits.
  std::vector<std::string> lines;
  std::string line;
  std::istringstream words(help);
  std::string w;
  while (words >> w) {
    // The extra 1 is the space before the next word. A line that is still empty takes any word, so
    // a word too long for the column gets a line of its own and no blank line is made.
    if (!line.empty() && kColumn + line.size() + 1 + w.size() > kWidth) {
      lines.push_back(line);
      line.clear();
    }
    line += (line.empty() ? "" : " ") + w;
  }
  if (!line.empty()) lines.push_back(line);
  // A comma in Keys means that several settings keys are listed, which decides between "keys:" and
  // "key:".
  if (o.Keys && *o.Keys) lines.push_back(std::string(std::strchr(o.Keys, ',') ? "keys: " : "key: ") + o.Keys);
  // Switches get no such line, and neither does an option with nothing to state, such as --limit;
  // the fallback "a value" would tell the reader nothing.
  if (o.Arg && ((o.Valid && *o.Valid) || (o.Choices && *o.Choices))) {
    std::istringstream valid(CliOptionValidText(o));
    line = "valid:";
    while (valid >> w) {
      if (kColumn + line.size() + 1 + w.size() > kWidth) {
        lines.push_back(line);
        // Continuation lines start with one space and each word adds another before itself, so
        // they are indented by two under "valid:".
        line = " ";
      }
      line += " " + w;
    }
    lines.push_back(line);
  }
  // A name needs at least one space before the help column, so 28 characters still fit, as with
  // "--pdf-compression CODING" and its indent. A longer one gets its own line. Clearing head also
  // keeps the unsigned subtraction kColumn - lead.size() below from wrapping around.
  if (head.size() + 1 > kColumn) {
    out << head << "\n";
    head.clear();
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string lead = i == 0 ? head : std::string();
    out << lead << std::string(kColumn - lead.size(), ' ') << lines[i] << "\n";
  }
  if (lines.empty()) out << head << "\n";
}

}  // namespace

// The help follows the order of the table, so moving a row there also moves it in the printed
// text.
void PrintCliConvertOptions(std::ostream& out) {
  for (const TCliOption& o : CliConvertOptions()) PrintRow(out, o);
}

}  // namespace lumora
