/*
 * Turns command-line options into an in-memory view holding a background layer and one text object
 * per --text, then passes it to the watermark file writer. Options are parsed and checked before
 * anything is built, so a usage error leaves the disk untouched. Each text is measured on a small
 * scratch bitmap, and the furthest box edges decide the default background size. The order
 * matters: the object template is set before objects are added, and the boxes are laid out before
 * the background is allocated.
 */
#include "app/cli/textmark.h"
#include "app/cli/parse_int.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "app/compose/watermark_files.h"
#include "app/settings/settings.h"
#include "proc/text/canvas.h"
#include "proc/vect/drawobjects.h"
#include "proc/vect/imagevect.h"

namespace lumora {

namespace fs = std::filesystem;

namespace {

const char* const kProgram = "lumora-batch";
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// The editor's limits and the defaults of a new text watermark.
constexpr int kMinSide = 100, kMaxSide = 1000;
// Starting point for the default background, not a fixed size: a text box that ends further right
// or lower makes it grow, up to kMaxSide.
constexpr int kNewWidth = 260, kNewHeight = 100;
constexpr int kMaxFontSize = 100;

// Returns the usage exit code, so a caller can report and leave in one return statement.
int UsageError(std::ostream& err, const std::string& message) {
  err << "error: " << message << "\n"
      << "Run \"" << kProgram << " textmark --help\" for the usage.\n";
  return kExitUsage;
}

bool ParseInt(const std::string& s, int& value) { return ParseCliInt(s, value); }

// Accepts exactly "#" and six hex digits in either case, and leaves colour untouched on failure.
// "#FF8000" accumulates to 0xFF8000, which splits into red 255, green 128 and blue 0.
bool ParseColour(const std::string& s, TColor& colour) {
  if (s.size() != 7 || s[0] != '#') return false;
  unsigned v = 0;
  for (size_t i = 1; i < 7; ++i) {
    const char c = s[i];
    // -1 stands for a character that is no hex digit and ends the parse on the next line.
    int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (d < 0) return false;
    v = v * 16 + unsigned(d);
  }
  colour = RGBColor(uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v));
  return true;
}

std::string Trimmed(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t");
  // A string of blanks must leave here: substr would throw with a start of npos.
  if (a == std::string::npos) return std::string();
  const size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

// Top-left corner of a text's box, in background pixels.
struct TAt {
  int X = 0, Y = 0;
};

}  // namespace

// The ranges and defaults below are literal text, so a change to a limit or default in CliTextmark
// has to be repeated here.
void PrintTextmarkHelp(std::ostream& out) {
  out << "Usage: " << kProgram << " textmark [OPTIONS]\n"
      << "\n"
      << "Makes a text watermark as the text watermark editor would and writes its\n"
      << "three files (\"Wobj.w\", \"Wpng.w\", \"Wmsg.w\") into the data folder. A batch\n"
      << "run then lays it over every picture with\n"
      << "    " << kProgram << " convert --set ShuiYin=1 --set ShuiYinType=1 [--set ShuiYinPos=N] ...\n"
      << "\n"
      << "Options:\n"
      << "    --text T               one text object (repeatable, in this order)\n"
      << "    --font NAME            face name, e.g. Arial or 宋体 (default Arial)\n"
      << "    --size N               character height in pixels, 0..100; 0 fits the\n"
      << "                           text's box (default 24)\n"
      << "    --color #RRGGBB        text colour (default #000000)\n"
      << "    --bold, --italic, --underline\n"
      << "                           font style\n"
      << "    --angle DEG            rotation, -90..90 degrees counter-clockwise\n"
      << "    --shadow               a soft shadow behind the texts\n"
      << "    --at X,Y               top-left of the i-th text's box (repeatable); a text\n"
      << "                           without one goes under the text before it\n"
      << "    --width W, --height H  background size, 100..1000 (default: 260 x 100, or\n"
      << "                           what the texts need)\n"
      << "    --background #RRGGBB   background colour (default #FFFFFF)\n"
      << "    --opacity N            background opacity 0..255, 0 transparent (default 0)\n"
      << "    --data DIR             the data folder (default $XDG_CONFIG_HOME/lumora/)\n"
      << "    -h, --help             show this help\n"
      << "\n"
      << "Each text's box is at least 100 x 50 pixels and as large as the turned text\n"
      << "needs. The text colour must differ from the background colour.\n"
      << "Exit status: 0 written, 1 a file could not be written, 2 usage.\n";
}

// args holds the options alone, since an unknown word is refused. --text and --at collect their
// values in order; for the other valued options the last one given wins. Messages go to err, help
// and the final report to out.
int CliTextmark(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::vector<std::string> texts;
  std::vector<TAt> ats;
  std::string font = "Arial", data;
  // -1 marks a width or height that was not given; an accepted value is at least 100, so the two
  // cannot be confused.
  int size = 24, angle = 0, width = -1, height = -1, opacity = 0;
  TColor colour = clBlack, background = clWhite;
  bool bold = false, italic = false, underline = false, shadow = false;

  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes effect when the loop reaches it: "--help --size 500" prints the help, while "--size
    // 500 --help" ends with the usage error first.
    if (a == "-h" || a == "--help") {
      PrintTextmarkHelp(out);
      return kExitOk;
    }
    // The flags match the whole argument, so "--bold=1" is not taken here and ends as an unknown
    // option.
    if (a == "--bold") { bold = true; continue; }
    if (a == "--italic") { italic = true; continue; }
    if (a == "--underline") { underline = true; continue; }
    if (a == "--shadow") { shadow = true; continue; }
    std::string name = a, value;
    bool inlineValue = false;
    // Splits at the first "=", so "--text=a=b" gives the value "a=b". inlineValue is kept apart
    // from the value because "--text=" is a given but empty value and must not swallow the next
    // argument.
    if (size_t eq = a.find('='); eq != std::string::npos && a.rfind("--", 0) == 0) {
      name = a.substr(0, eq);
      value = a.substr(eq + 1);
      inlineValue = true;
    }
    static const char* const kValued[] = {"--text",  "--font",  "--size",       "--color",   "--angle", "--at",
                                          "--width", "--height", "--background", "--opacity", "--data"};
    bool known = false;
    for (const char* v : kValued) known = known || name == v;
    if (!known) return UsageError(err, "unknown option \"" + a + "\"");
    if (!inlineValue) {
      if (i + 1 >= args.size()) return UsageError(err, name + " needs a value");
      // The next argument is taken whatever it looks like. That lets "--angle -45" work, and it
      // also makes "--text --bold" a text reading "--bold".
      value = args[++i];
    }
    int v = 0;
    if (name == "--text") {
      // Counted in bytes. The object writer cuts longer texts to the same limit, so refusing them
      // here keeps the saved text equal to the given one.
      if (value.size() > kWobjMaxTextBytes) return UsageError(err, "--text is longer than 65536 bytes");
      texts.push_back(value);
    } else if (name == "--font") {
      if (value.empty() || value.size() > kMaxFaceNameBytes) return UsageError(err, "--font needs a name of 1..255 bytes");
      font = value;
    } else if (name == "--size") {
      if (!ParseInt(value, v) || v < 0 || v > kMaxFontSize) return UsageError(err, "--size must be 0..100, got \"" + value + "\"");
      size = v;
    } else if (name == "--color" || name == "--background") {
      TColor c = 0;
      if (!ParseColour(value, c)) return UsageError(err, name + " must be #RRGGBB, got \"" + value + "\"");
      (name == "--color" ? colour : background) = c;
    } else if (name == "--angle") {
      if (!ParseInt(value, v) || v < -90 || v > 90) return UsageError(err, "--angle must be -90..90, got \"" + value + "\"");
      angle = v;
    } else if (name == "--at") {
      const size_t comma = value.find(',');
      TAt at;
      // The bounds concern just the corner; the box may still reach past the largest background.
      if (comma == std::string::npos || !ParseInt(value.substr(0, comma), at.X) ||
          !ParseInt(value.substr(comma + 1), at.Y) || at.X < 0 || at.Y < 0 || at.X >= kMaxSide || at.Y >= kMaxSide)
        return UsageError(err, "--at must be X,Y with 0..999 each, got \"" + value + "\"");
      ats.push_back(at);
    } else if (name == "--width" || name == "--height") {
      if (!ParseInt(value, v) || v < kMinSide || v > kMaxSide)
        return UsageError(err, name + " must be 100..1000, got \"" + value + "\"");
      (name == "--width" ? width : height) = v;
    } else if (name == "--opacity") {
      if (!ParseInt(value, v) || v < 0 || v > 255) return UsageError(err, "--opacity must be 0..255, got \"" + value + "\"");
      opacity = v;
    } else if (name == "--data") {
      // An empty value is refused because an empty data string later selects the default folder.
      if (value.empty()) return UsageError(err, "--data needs a folder");
      data = value;
    }
  }
  // These checks wait until the loop has ended, because options may come in any order and a later
  // --color or --background can change the outcome.
  if (texts.empty()) return UsageError(err, "no --text given");
  // Positions pair with texts by index, so a surplus --at would have no text to place.
  if (ats.size() > texts.size()) return UsageError(err, "more --at than --text");
  for (const std::string& t : texts)
    if (!Trimmed(t).empty() && colour == background)
      return UsageError(err, "Please do not set text colors same as background color.");

  // ---- the objects: the editor's template with the font row
  TImageVect view;
  TIEVObject tpl = TImageVect::TextWatermarkTemplate();
  tpl.Font.FaceName = font;
  // A negative height is the LOGFONT way to ask for a character height instead of a cell height.
  // Size 0 stays 0, the value that fits the text to its box.
  tpl.Font.Height = -size;
  tpl.Font.Weight = bold ? kFontWeightBold : kFontWeightNormal;
  tpl.Font.Italic = italic ? 1 : 0;
  tpl.Font.Underline = underline ? 1 : 0;
  // Escapement counts tenths of a degree: 45 becomes 450, and -90 becomes -900.
  tpl.Font.Escapement = int32_t(std::trunc(angle * 10.0));
  tpl.Color = colour;
  tpl.SoftShadow.Enabled = shadow;
  view.ObjectTemplate = tpl;

  TIEBitmap measure(1, 1, ie24RGB);
  TIECanvas canvas(&measure, true, true);
  const double theta = angle * 3.14159265358979323846 / 180.0;
  // Absolute values, since a text turned by 30 or by -30 degrees needs the same room.
  const double s = std::abs(std::sin(theta)), c = std::abs(std::cos(theta));
  int nextY = 0, right = 0, bottom = 0;
  for (size_t i = 0; i < texts.size(); ++i) {
    const int k = view.AddNewObject();
    TIEVObject& o = view.Objects(k);
    // The text has to be set before the layout below, which measures this object.
    o.Text = texts[i];
    // Right and Bottom are inclusive, hence the + 1 here and the - 1 when the box is stored.
    int boxW = tpl.Right - tpl.Left + 1, boxH = tpl.Bottom - tpl.Top + 1;
    // With size 0 the text adapts to the box, so the template's box is kept and nothing is
    // measured.
    if (size > 0) {
      TTextLayout l = LayoutTextObject(canvas, o, 1);
      // What the turned text needs in the box with left alignment.
      boxW = std::max(boxW, int(std::ceil(2 * s * l.Height + c * l.Width)) + 2);
      // Example at 30 degrees with a 200 x 20 layout: the width is ceil(2 * 0.5 * 20 + 0.866 *
      // 200) + 2 = 196 and the height is ceil(0.5 * 200 + 0.866 * 20) + 2 = 120. The template's
      // box remains the lower bound.
      boxH = std::max(boxH, int(std::ceil(s * l.Width + c * l.Height)) + 2);
    }
    // Texts beyond the last --at start at x 0 directly below the previous box, even when that box
    // was itself placed by --at.
    const TAt at = i < ats.size() ? ats[i] : TAt{0, nextY};
    o.Left = at.X;
    o.Top = at.Y;
    o.Right = at.X + boxW - 1;
    o.Bottom = at.Y + boxH - 1;
    nextY = o.Bottom + 1;
    right = std::max(right, o.Right + 1);
    bottom = std::max(bottom, o.Bottom + 1);
  }

  // ---- the background layer
  const int w = width > 0 ? width : std::clamp(std::max(kNewWidth, right), kMinSide, kMaxSide);
  // A given size wins even if boxes stick out. Otherwise a lowest edge of 150 gives height 150,
  // and one of 1400 is held to 1000.
  const int h = height > 0 ? height : std::clamp(std::max(kNewHeight, bottom), kMinSide, kMaxSide);
  TIELayer& base = view.Layers(0);
  base.Bitmap()->Allocate(w, h, ie24RGB);
  // TRGB stores blue first, so the components are listed in that order.
  const TRGB bg{ColorBlue(background), ColorGreen(background), ColorRed(background)};
  for (int y = 0; y < h; ++y) {
    TRGB* row = reinterpret_cast<TRGB*>(base.Bitmap()->Row(y));
    std::fill(row, row + w, bg);
  }
  // The shown size equals the bitmap's size, so the layer is displayed unscaled.
  base.Width = w;
  base.Height = h;
  base.Opacity = opacity;
  view.Background = background;

  // ---- the files
  std::string folder = data.empty() ? DefaultUserFolder() : data;
  // Has to come before folder.back(), which needs a non-empty string. This counts as a failure,
  // not as a usage error.
  if (folder.empty()) {
    err << "error: no data folder (set HOME or XDG_CONFIG_HOME, or give --data)\n";
    return kExitFailed;
  }
  // File names are appended directly to the folder, so it must end in a slash.
  if (folder.back() != '/') folder += '/';
  std::error_code ec;
  // The error_code overload does not throw, and ec is not examined: success is judged by the write
  // that follows.
  fs::create_directories(folder, ec);
  std::string error;
  if (!WriteTextWatermarkFiles(folder, view, background, opacity, error)) {
    err << "error: " << folder << ": " << error << "\n";
    return kExitFailed;
  }
  out << "Text watermark: " << WatermarkSummary(view) << "\n"
      << "Background: " << w << " x " << h << ", opacity " << opacity << "\n"
      << "Written: " << folder << kWatermarkObjectsFile << ", " << folder << kWatermarkPictureFile << ", " << folder
      << kWatermarkMessageFile << "\n";
  return kExitOk;
}

}  // namespace lumora
