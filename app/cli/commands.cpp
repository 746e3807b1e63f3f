/*
 * Implements the info, save and formats commands of the batch tool, plus the dispatcher that picks
 * one by the first argument. Each command parses its arguments first and answers a mistake with a
 * usage error before it works on a file. For info and save the image work runs inside RunIsolated:
 * the child sends its outcome as one message of kind kResultMessage, and the parent turns that
 * message, or the reason the child ended early, into output and an exit status. Values given with
 * --limit take force while the arguments are parsed, so they are set before a child starts. The
 * printing and JSON helpers at the top are shared by the commands.
 */
#include "app/cli/commands.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <sstream>
#include <utility>

#include "app/cli/operations.h"
#include "app/worker/process.h"
#include "image/bitmap.h"
#include "image/ioparams.h"
#include "image/ioparams_fields.h"
#include "image/limits.h"
#include "image/stream.h"
#include "io/codecs.h"
#include "io/detect.h"
#include "io/formats.h"
#include "io/imageio.h"
#include "proc/imageproc.h"

namespace lumora {

namespace {

const char* const kProgram = "lumora-batch";

// These codes also travel from the child of the save command to its parent as a plain integer,
// where CliSave returns the number unchanged.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// ---------------------------------------------------------------- help texts

void PrintInfoHelp(std::ostream& out) {
  out << "Usage: " << kProgram << " info [--json] FILE...\n"
      << "\n"
      << "Reads the header of each file and prints one \"key: value\" line for File,\n"
      << "FileType, Format, Width, Height, BitsPerSample, SamplesPerPixel, DpiX, DpiY\n"
      << "and ImageCount, then the fields of the format's own group that its reader\n"
      << "filled (BmpVersion, BmpCompression for a BMP file...). A blank line\n"
      << "separates the files.\n"
      << "\n"
      << "Options:\n"
      << "    --json                 print a JSON array with one object per file\n";
  // The --limit lines come from one function, which keeps the info and save help texts alike.
  CliPrintLimitHelp(out);
  out << "    -h, --help             show this help\n"
      << "\n"
      << "A file that cannot be read is reported as \"error: FILE: REASON\" on standard\n"
      << "error; the other files are still shown and the exit status is 1.\n";
}

void PrintSaveHelp(std::ostream& out) {
  out << "Usage: " << kProgram << " save [OPTIONS] INPUT OUTPUT\n"
      << "\n"
      << "Loads INPUT (the reader follows its extension), applies the processing\n"
      << "operations in the order given and saves OUTPUT (the writer follows its\n"
      << "extension).\n"
      << "\n"
      << "Options:\n"
      << "    --set FIELD=VALUE      set an I/O parameter field by name, e.g.\n"
      << "                           --set BmpCompression=1 --set BitsPerSample=4\n"
      << "                           The fields are set before the load (reader options\n"
      << "                           such as ImageIndex) and again before the save, so a\n"
      << "                           value the reader found does not replace the one asked\n"
      << "                           for. Repeatable; applied in order.\n"
      << "    --native               the same as --set NativePixelFormat=1\n"
      << "    --proc OPERATION       apply a processing operation, e.g. 'Rotate(90)';\n"
      << "                           numbers only, trailing defaults may be left out.\n"
      << "                           Repeatable; applied in order.\n"
      << "    --list-fields          list the fields --set accepts, with their types\n";
  CliPrintLimitHelp(out);
  out << "    -h, --help             show this help\n"
      << "\n"
      << "Values: integers in decimal (or 0x hex), bools 0/1, colours #RRGGBB,\n"
      << "dates \"YYYY-MM-DD HH:MM:SS\".\n"
      << "\n"
      << "Operations:\n";
  // The list is read from CliOperations(), so an operation added there appears in this help
  // without an edit here.
  for (const TCliOperation& op : CliOperations()) {
    std::string sig = op.Signature();
    out << "    " << sig;
    // Help texts start in one column, after 4 blanks, 48 characters of signature and 1 blank. A
    // signature of 20 characters is padded with 28 blanks; one of 48 or more stays alone on its
    // line and its help moves to the next line, in the same column.
    if (sig.size() < 48)
      out << std::string(48 - sig.size(), ' ');
    else
      out << "\n    " << std::string(48, ' ');
    out << " " << op.Help << "\n";
  }
  out << "\n"
      << "A load or save that fails is reported as \"error: FILE: REASON\" on standard\n"
      << "error and the exit status is 1.\n";
}

void PrintFormatsHelp(std::ostream& out) {
  out << "Usage: " << kProgram << " formats [--json]\n"
      << "\n"
      << "Lists the registered formats: id, name, whether they can be read (r) and\n"
      << "written (w), and their extensions. With --json: a JSON array with one\n"
      << "object per format (FileType, Format, Read, Write, Extensions).\n";
}

// Names joined by ", " and wrapped at about 80 columns, each line indented.
void PrintWrapped(std::ostream& out, const std::vector<std::string>& names) {
  // Three blanks only: each item brings its own leading blank, which makes an indent of four.
  std::string line = "   ";
  for (size_t i = 0; i < names.size(); ++i) {
    // The comma belongs to the item, so it is counted in the width before the line is chosen. The
    // last name gets none.
    std::string item = " " + names[i] + (i + 1 < names.size() ? "," : "");
    // The second test keeps a name too long for one line from pushing out an empty line first;
    // such a name simply gets a line of its own. A line of 70 characters still takes " Width," (77
    // in all).
    if (line.size() + item.size() > 80 && line.size() > 3) {
      out << line << "\n";
      line = "   ";
    }
    line += item;
  }
  // Writes the unfinished last line. With no names nothing is printed at all.
  if (line.size() > 3) out << line << "\n";
}

// Returns the status so that a caller can report and leave in one statement. An empty command
// points the user to the top-level help, "info" to "lumora-batch info --help".
int UsageError(std::ostream& err, const std::string& command, const std::string& message) {
  err << "error: " << message << "\n"
      << "Run \"" << kProgram << (command.empty() ? "" : " " + command) << " --help\" for the usage.\n";
  return kExitUsage;
}

// The fallback is used only when reason is empty. It must not be null, because it is then made
// into a std::string.
void FileError(std::ostream& err, const std::string& file, const std::string& reason, const char* fallback) {
  err << "error: " << file << ": " << (reason.empty() ? fallback : reason) << "\n";
}

bool IsHelp(const std::string& a) { return a == "-h" || a == "--help"; }

// ---------------------------------------------------------------- info

// One "key: value" entry of the info output.
struct InfoEntry {
  // Serves as the label in the text output and as the member name in the JSON output.
  std::string key;
  TIEFieldValue value;
};

// Integers and bools are written bare. JSON has no infinity or NaN, so a double that is not finite
// becomes null. What is neither integer, bool nor double is written as a quoted string.
std::string JsonValue(const TIEFieldValue& v) {
  if (const int64_t* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
  if (const bool* b = std::get_if<bool>(&v)) return *b ? "true" : "false";
  if (const double* d = std::get_if<double>(&v)) return std::isfinite(*d) ? IOParamsValueText(v) : "null";
  return CliJsonString(IOParamsValueText(v));
}

// A value for a "key: value" line: control characters of texts are written
// as escapes (\n, \t, \x01...) so every entry stays on its own line.
std::string LineValue(const TIEFieldValue& v) {
  std::string text = IOParamsValueText(v);
  // Only values held as text go through the escaping below; the others keep their text as it is.
  if (!std::holds_alternative<std::string>(v)) return text;
  std::string out;
  for (char ch : text) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the c < 0x20 test, and
    // UTF-8 text would come out as escapes.
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      // Byte 0x1B becomes \x1B: four characters and the terminator, within the 8 bytes of buf.
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out;
}

// Builds the one ordered record that both output forms are made from, so the text and the JSON
// show the same entries in the same order.
std::vector<InfoEntry> InfoOf(const TIOParamsVals& p, const std::string& file) {
  std::vector<InfoEntry> e;
  e.push_back({"File", file});
  e.push_back({"FileType", int64_t(p.FileType)});
  std::string format = p.FormatDescription();
  // The description held by the parameters comes first; the codec's name fills in when that is
  // empty.
  if (format.empty()) format = IECodecName(p.FileType);
  e.push_back({"Format", format});
  // A name the field table does not know is left out without a message.
  for (const char* name : {"Width", "Height", "BitsPerSample", "SamplesPerPixel", "DpiX", "DpiY", "ImageCount"})
    if (const TIOParamsField* f = FindIOParamsField(name)) e.push_back({f->Name, f->Get(p)});
  // The format's own group follows the common entries, in the order the lookup gives it.
  for (const TIOParamsField* f : IOParamsFormatFields(p.FileType)) e.push_back({f->Name, f->Get(p)});
  return e;
}

// ---------------------------------------------------------------- save

struct FieldSetting {
  // Points at a field descriptor that is not owned here. The value beside it was parsed for this
  // very field.
  const TIOParamsField* field;
  TIEFieldValue value;
};

// Runs in the order given, so of two settings for one field the later wins: BmpCompression=1 and
// then BmpCompression=0 leaves 0. SaveOne calls it twice with the same list.
void Apply(TIOParamsVals& params, const std::vector<FieldSetting>& settings) {
  for (const FieldSetting& s : settings) s.field->Set(params, s.value);
}

void PrintFieldList(std::ostream& out) {
  for (const TIOParamsField& f : IOParamsFields()) {
    // CliSave refuses to set read-only fields, so they are not offered here.
    if (f.ReadOnly()) continue;
    const std::string name = f.Name;
    // The type starts at column 32; a name of 32 characters or more is followed by a single blank.
    out << name << std::string(name.size() < 32 ? 32 - name.size() : 1, ' ') << IOParamsFieldTypeName(f) << "\n";
  }
}

}  // namespace

// ---------------------------------------------------------------- public

bool CliApplyLimits(const std::string& text, std::string& error) {
  // Parsing starts from a copy of the limits in force. Limits that are not named keep their
  // values, several --limit options add up, and a text that fails to parse changes nothing because
  // IESetLimits is not reached.
  TIELimits limits = IELimits();
  if (!IEParseLimits(text, limits, error)) return false;
  IESetLimits(limits);
  return true;
}

void CliPrintLimitHelp(std::ostream& out) {
  // A default-made object supplies the numbers shown, so the help gives the defaults even after
  // --limit has changed the limits in force.
  const TIELimits d;
  out << "    --limit NAME=VALUE,... resource limits: pixels (" << d.Pixels << "), width and\n"
      << "                           height (" << d.Width << " each), memory (bytes of pixels\n"
      << "                           kept in memory before a temporary file is used;\n"
      << "                           auto), frames (" << d.Frames << "), allocation (largest\n"
      << "                           buffer, 4G); sizes with K, M, G, e.g. pixels=2G,memory=8G\n";
}

// Goes through the bytes once. ASCII is copied or escaped one byte at a time, a longer UTF-8
// sequence is checked as a whole and then copied, and a byte that fits neither is replaced on its
// own.
std::string CliJsonString(const std::string& text) {
  std::string out = "\"";
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    // Unsigned, so that bytes from 0x80 up compare as 128 to 255 in the range tests below.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04X", c);
            out += buf;
          } else {
            out += char(c);
          }
      }
      ++i;
      continue;
    }
    // A well-formed UTF-8 sequence is copied; anything else becomes U+FFFD.
    int len = 0;
    // Collects the code point, six bits for each continuation byte. For 0xC3 0xA9 the lead byte
    // gives 0x03, and (0x03 << 6) | 0x29 makes 0xE9.
    uint32_t cp = 0;
    // A byte outside these three ranges leaves len at 0 and is rejected. That covers stray
    // continuation bytes, 0xC0 and 0xC1, which could begin only overlong forms, and 0xF5 upwards,
    // which would exceed U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    }
    // A sequence cut off by the end of the text is refused here, before the loop could read past
    // it. The loop also stops at the first byte that is no continuation byte.
    bool ok = len > 0 && i + size_t(len) <= n;
    for (int k = 1; ok && k < len; ++k) {
      const unsigned char cc = static_cast<unsigned char>(text[i + size_t(k)]);
      ok = (cc & 0xC0) == 0x80;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Right bit patterns are not enough: 0xED 0xA0 0x80 passes the loop but decodes to 0xD800, a
    // surrogate, and is refused here.
    if (ok) {
      // Overlong forms, surrogates and values above U+10FFFF are not UTF-8.
      ok = !(len == 3 && cp < 0x800) && !(len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) &&
           !(cp >= 0xD800 && cp <= 0xDFFF);
    }
    if (ok) {
      out.append(text, i, size_t(len));
      i += size_t(len);
    } else {
      // Only one byte is skipped, so the scan resumes at the very next one and no valid character
      // after a broken sequence is lost. 0xE2 0x82 followed by "A" gives two replacements and then
      // the A.
      out += "\\uFFFD";
      ++i;
    }
  }
  return out + "\"";
}

// CliPrintUsageWithConvert searches this text for the heading "Commands:" with its line end and
// inserts its own commands right below. Keep that heading as it is when editing the text.
void CliPrintUsage(std::ostream& out) {
  out << "Usage: " << kProgram << " COMMAND [ARGUMENTS]\n"
      << "\n"
      << "Commands:\n"
      << "    info [--json] FILE...        show the format, size, depth, resolution and\n"
      << "                                 the format's own fields of each file\n"
      << "    save [OPTIONS] INPUT OUTPUT  load INPUT, set I/O fields, apply processing\n"
      << "                                 operations and save OUTPUT (format by extension)\n"
      << "    formats [--json]             list the known formats and what can be read\n"
      << "                                 or written\n"
      << "\n"
      << "Options:\n"
      << "    -h, --help                   show this help\n"
      << "    --version                    show the version\n"
      << "\n"
      << "Run \"" << kProgram << " COMMAND --help\" for the options of a command.\n";
}

namespace {

// One file of the info command: its lines, its JSON members, or why not.
struct TInfoText {
  bool Ok = false;
  // May be empty even when Ok is false; CliInfo then supplies a general reason.
  std::string Reason;
  std::string Lines;
  // Holds the members only. CliInfo puts the braces around them and the commas between the
  // objects.
  std::string Json;
};

// Must differ from kStageMessage, since both kinds arrive over one channel and CliSave tells them
// apart by the kind alone.
constexpr uint8_t kResultMessage = 2;

// The decoder a file goes to: the format its content shows, else its
// extension's.
int DecoderType(const std::string& file) {
  // Content wins over the name, so a PNG file named .bmp counts as PNG. The result can still be
  // ioUnknown. It is used for the stage reports and does not choose the reader.
  const int detected = DetectFileFormat(file, false);
  return detected != ioUnknown ? detected : FileTypeOfExtension(IEExtractExtension(file));
}

TInfoText InfoText(const std::string& file) {
  TInfoText t;
  // Declared before io, which keeps a pointer to it, and so destroyed after it.
  TIEBitmap scratch;
  TImageIO io(&scratch);
  io.ReadParams(file);
  // WBMP has no signature to detect; its extension is taken at its word.
  if (io.Params().FileType == ioUnknown && FileTypeOfExtension(IEExtractExtension(file)) == ioWBMP &&
      FileExists(file))
    io.ReadParamsAs(file, ioWBMP);
  // An unknown type without an abort is a failure too. The reason is then empty and CliInfo prints
  // "unknown file format".
  if (io.AbortFlag || io.Params().FileType == ioUnknown) {
    t.Reason = io.AbortReason;
    return t;
  }
  t.Ok = true;
  const std::vector<InfoEntry> record = InfoOf(io.Params(), file);
  for (size_t i = 0; i < record.size(); ++i) {
    t.Lines += record[i].key + ": " + LineValue(record[i].value) + "\n";
    // The separator stands before each member, with no comma before the first, so none is left
    // over at the end.
    t.Json += (i ? ",\n    " : "\n    ") + CliJsonString(record[i].key) + ": " + JsonValue(record[i].value);
  }
  return t;
}

// Runs InfoText in the child and rebuilds its result from the message sent back. The lambda's own
// TInfoText stays in the child; only what Send carries reaches the caller.
TInfoText IsolatedInfo(const std::string& file) {
  const TIsolatedResult r = RunIsolated(
      [&](TWorkerChannel& channel) {
        ReportStage(channel, wsDecode, DecoderType(file));
        const TInfoText t = InfoText(file);
        // The order here is a contract with the reads below: Ok, Reason, Lines, Json. A field
        // added on one side must be added at the same place on the other.
        channel.Send(TWorkerMessage(kResultMessage).Int(t.Ok ? 1 : 0).Text(t.Reason).Text(t.Lines).Text(t.Json));
      },
      DefaultWorkerLimits());
  TInfoText t;
  // A filled Ended means the child did not finish normally, and its text becomes the file's
  // reason.
  if (!r.Ended.empty()) {
    t.Reason = r.Ended;
    return t;
  }
  // Each message is copied because reading steps through its fields, while the result itself is
  // const.
  for (TWorkerMessage m : r.Messages) {
    if (m.Kind() != kResultMessage) continue;
    t.Ok = m.NextInt() != 0;
    t.Reason = m.NextText();
    t.Lines = m.NextText();
    t.Json = m.NextText();
    return t;
  }
  // Reached when the child ended normally but sent no result.
  t.Reason = "the header could not be read";
  return t;
}

}  // namespace

// Reads all arguments first, so a usage error comes before any file is opened. After that each
// file stands alone: a failure is reported, sets the exit status and leaves the remaining files to
// be shown.
int CliInfo(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  bool json = false, optionsDone = false;
  std::vector<std::string> files;
  // Set by a bare --limit. The next argument is then taken as its value whatever it looks like,
  // even if it begins with a dash.
  bool limitNext = false;
  for (const std::string& a : args) {
    if (limitNext) {
      limitNext = false;
      std::string why;
      if (!CliApplyLimits(a, why)) return UsageError(err, "info", why);
      continue;
    }
    if (!optionsDone && IsHelp(a)) {
      PrintInfoHelp(out);
      return kExitOk;
    }
    if (!optionsDone && a == "--limit") {
      limitNext = true;
    } else if (!optionsDone && a.rfind("--limit=", 0) == 0) {
      std::string why;
      // 8 is the length of "--limit=".
      if (!CliApplyLimits(a.substr(8), why)) return UsageError(err, "info", why);
    } else if (!optionsDone && a == "--json") {
      json = true;
    } else if (!optionsDone && a == "--") {
      optionsDone = true;
    } else if (!optionsDone && a.size() > 1 && a[0] == '-') {
      return UsageError(err, "info", "unknown option \"" + a + "\"");
    } else {
      // Files are the arguments without a leading dash, a lone "-", the empty argument, and
      // whatever follows "--".
      files.push_back(a);
    }
  }
  if (limitNext) return UsageError(err, "info", "--limit needs a value");
  if (files.empty()) return UsageError(err, "info", "info needs at least one file");

  int rc = kExitOk;
  std::vector<std::string> records;
  for (const std::string& file : files) {
    // The header is read in a child process: a crash in a decoding library
    // fails this file with the reason, never the command.
    const TInfoText info = IsolatedInfo(file);
    if (!info.Ok) {
      FileError(err, file, info.Reason, "unknown file format");
      rc = kExitFailed;
      continue;
    }
    if (!json) {
      // records is filled only by files that were read, so the blank line stands between two shown
      // files and not after a failed one.
      if (!records.empty()) out << "\n";
      out << info.Lines;
      // Flushed for each file, so finished results are visible while a slow file is still being
      // read.
      out.flush();
    }
    // In JSON mode nothing is printed until the end; failures still go to err as they happen.
    records.push_back(info.Json);
  }
  if (json) {
    out << "[";
    for (size_t r = 0; r < records.size(); ++r) out << (r ? ",\n  {" : "\n  {") << records[r] << "\n  }";
    // With no record the array closes on the same line, as "[]", so the output stays valid JSON
    // even if every file failed.
    out << (records.empty() ? "]\n" : "\n]\n");
  }
  return rc;
}

namespace {

// The save command's work on one input: load, fields, operations, save.
// `stage` hears of each part before it starts.
int SaveOne(const std::string& input, const std::string& output, const std::vector<FieldSetting>& settings,
            const std::vector<TCliOperationCall>& calls, std::ostream& err,
            const std::function<void(TWorkStage, int)>& stage) {
  // The extension is asked before the content, the reverse of DecoderType, because loading follows
  // the extension. The content is looked at only for an extension that is not known.
  const int byExtension = FileTypeOfExtension(IEExtractExtension(input));
  stage(wsDecode, byExtension != ioUnknown ? byExtension : DecoderType(input));
  TIEBitmap image;
  TImageIO io(&image);
  Apply(io.Params(), settings);
  io.LoadFromFile(input);
  if (io.AbortFlag) {
    FileError(err, input, io.AbortReason, "cannot be loaded");
    return kExitFailed;
  }
  // The reader wrote what it found (depth, compression, version...) into the
  // fields; the values asked for win for the save.
  Apply(io.Params(), settings);
  stage(wsProcess, 0);
  // The processor works on the same bitmap that io saves from, so the changes reach the output
  // without a copy.
  if (!calls.empty()) {
    TImageProc proc(&image);
    for (const TCliOperationCall& call : calls) {
      std::string why;
      if (!RunCliOperation(proc, call, why)) {
        // An operation that fails ends the work before the save, so the output is not written.
        // Earlier operations have changed only the bitmap in memory.
        FileError(err, input, why, "an operation failed");
        return kExitFailed;
      }
    }
  }
  // Must be announced before the save: if the child dies while encoding, CliSave reads the last
  // stage to decide that the output file is the one to name.
  stage(wsEncode, IESaveTypeOfExtension(IEExtractExtension(output)));
  io.SaveToFile(output);
  if (io.AbortFlag) {
    FileError(err, output, io.AbortReason, "cannot be saved");
    return kExitFailed;
  }
  // A save that raised no abort must also have left a file; otherwise the status would be 0 with
  // no output.
  if (!FileExists(output)) {
    FileError(err, output, "the output file was not written", "");
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace

// Turns every --set and --proc into checked values before the child starts, so a mistyped option
// is a usage error and not a failed file. --help and --list-fields answer at once and ignore the
// arguments after them.
int CliSave(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::vector<FieldSetting> settings;
  std::vector<TCliOperationCall> calls;
  std::vector<std::string> files;
  bool optionsDone = false;

  // Returns 0 when the setting was taken. Any other result is the exit status, and the caller
  // passes it straight on.
  auto addSetting = [&](const std::string& text) -> int {
    const size_t eq = text.find('=');
    // The split is at the first "=", so a value may contain more of them. An empty name is
    // refused.
    if (eq == std::string::npos || eq == 0)
      return UsageError(err, "save", "--set needs FIELD=VALUE, not \"" + text + "\"");
    const std::string name = text.substr(0, eq);
    const TIOParamsField* field = FindIOParamsField(name);
    if (!field) {
      err << "error: unknown field \"" << name << "\"; the fields are:\n";
      PrintWrapped(err, IOParamsFieldNames(true));
      return kExitUsage;
    }
    // From here on messages use the spelling of the field table, not the one typed.
    if (field->ReadOnly()) return UsageError(err, "save", std::string("field ") + field->Name + " is read-only");
    TIEFieldValue value;
    std::string why;
    if (!ParseIOParamsFieldValue(*field, text.substr(eq + 1), value, &why))
      return UsageError(err, "save", std::string(field->Name) + ": " + why);
    settings.push_back({field, std::move(value)});
    return kExitOk;
  };
  // Follows the convention of addSetting: 0 for success, else the exit status with the message
  // already printed.
  auto addCall = [&](const std::string& text) -> int {
    TCliOperationCall call;
    std::string why;
    if (!ParseCliOperation(text, call, why)) {
      err << "error: " << why << "\nThe operations are:\n";
      for (const TCliOperation& op : CliOperations()) err << "    " << op.Signature() << "\n";
      return kExitUsage;
    }
    calls.push_back(std::move(call));
    return kExitOk;
  };

  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "-" and an empty argument count as files here.
    if (optionsDone || a.size() < 2 || a[0] != '-') {
      files.push_back(a);
      continue;
    }
    if (IsHelp(a)) {
      PrintSaveHelp(out);
      return kExitOk;
    }
    if (a == "--") {
      optionsDone = true;
    } else if (a == "--list-fields") {
      PrintFieldList(out);
      return kExitOk;
    } else if (a == "--native") {
      // Goes into the same list as --set, so a later --set NativePixelFormat=0 overrides it. The
      // name has to stay in the field table, because Apply follows this pointer.
      settings.push_back({FindIOParamsField("NativePixelFormat"), true});
    } else if (a == "--set" || a == "--proc") {
      if (i + 1 >= args.size()) return UsageError(err, "save", a + " needs a value");
      // The next argument is the value whatever it begins with. The reference a was bound before i
      // moves on, so it still names the option in the line below.
      const std::string& v = args[++i];
      if (int rc = a == "--set" ? addSetting(v) : addCall(v)) return rc;
    } else if (a == "--limit" || a.rfind("--limit=", 0) == 0) {
      std::string v;
      if (a == "--limit") {
        if (i + 1 >= args.size()) return UsageError(err, "save", a + " needs a value");
        v = args[++i];
      } else {
        v = a.substr(8);
      }
      std::string why;
      if (!CliApplyLimits(v, why)) return UsageError(err, "save", why);
    } else if (a.rfind("--set=", 0) == 0) {
      if (int rc = addSetting(a.substr(6))) return rc;
    } else if (a.rfind("--proc=", 0) == 0) {
      if (int rc = addCall(a.substr(7))) return rc;
    } else {
      return UsageError(err, "save", "unknown option \"" + a + "\"");
    }
  }
  // The command takes exactly one input and one output; several inputs are not spread over one
  // output.
  if (files.size() != 2)
    return UsageError(err, "save",
                      "save needs an input and an output file (" + std::to_string(files.size()) + " given)");
  const std::string& input = files[0];
  const std::string& output = files[1];

  // Load, operations and save run in a child process: a crash in a decoding
  // (or encoding) library gives "error: FILE: REASON" and exit status 1,
  // never a signal.
  std::ostringstream childErr;
  // Counts as failed until a result message says otherwise, so a child that ends without sending
  // one does not pass for a success.
  int childRc = kExitFailed;
  const TIsolatedResult r = RunIsolated(
      [&](TWorkerChannel& channel) {
        const int rc = SaveOne(input, output, settings, calls, childErr, [&](TWorkStage stage, int type) {
          ReportStage(channel, stage, type);
        });
        // The error text is written to a string in the child and sent along with the status, and
        // the parent prints it to err.
        channel.Send(TWorkerMessage(kResultMessage).Int(rc).Text(childErr.str()));
      },
      DefaultWorkerLimits());
  if (!r.Ended.empty()) {
    // The last stage announced decides which file is blamed. After the stages decode, process and
    // encode it is the output; if the child ended while decoding or processing, it is the input.
    TWorkStage stage = wsDecode;
    for (TWorkerMessage m : r.Messages)
      if (m.Kind() == kStageMessage) stage = TWorkStage(m.NextInt());
    FileError(err, stage == wsEncode ? output : input, r.Ended, "");
    return kExitFailed;
  }
  for (TWorkerMessage m : r.Messages) {
    if (m.Kind() != kResultMessage) continue;
    childRc = int(m.NextInt());
    err << m.NextText();
  }
  return childRc;
}

int CliFormats(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  bool json = false;
  for (const std::string& a : args) {
    if (IsHelp(a)) {
      PrintFormatsHelp(out);
      return kExitOk;
    }
    if (a == "--json") {
      json = true;
      continue;
    }
    return UsageError(err, "formats", "unknown argument \"" + a + "\" (formats takes only --json)");
  }
  bool first = true;
  if (json) out << "[";
  for (const TIEFileFormatInfo* row : IEFileFormats()) {
    bool canRead = false, canWrite = false;
    // A built-in format needs both the mark in its row and a codec that has the function. For the
    // others the reader or writer in the row decides alone.
    if (row->BuiltIn) {
      const TIECodec* codec = IEFindCodec(row->FileType);
      canRead = row->Reader && codec && codec->Read;
      canWrite = row->Writer && codec && codec->Write;
    } else {
      canRead = bool(row->Reader);
      canWrite = bool(row->Writer);
    }
    if (json) {
      // "Extensions" is a ";"-separated list, upper case; JSON gets them as
      // file names carry them.
      std::string list;
      std::string ext;
      // Ends one extension: drops a leading "*.", adds the rest as a JSON string and clears it for
      // the next. "*.JPG;*.JPEG" gives "jpg", "jpeg". Empty pieces, as between ";" and a blank,
      // are dropped.
      auto flush = [&]() {
        if (ext.rfind("*.", 0) == 0) ext = ext.substr(2);
        if (!ext.empty()) list += (list.empty() ? "" : ", ") + CliJsonString(ext);
        ext.clear();
      };
      for (char ch : row->Extensions) {
        if (ch == ';' || ch == ',' || ch == ' ')
          flush();
        else
          ext += char(std::tolower(static_cast<unsigned char>(ch)));
      }
      // The last extension has no separator behind it, so it must be ended here or it would be
      // missing.
      flush();
      out << (first ? "\n  " : ",\n  ") << "{\"FileType\": " << row->FileType
          << ", \"Format\": " << CliJsonString(row->Description) << ", \"Read\": " << (canRead ? "true" : "false")
          << ", \"Write\": " << (canWrite ? "true" : "false") << ", \"Extensions\": [" << list << "]}";
      first = false;
      continue;
    }
    const std::string ext = row->Extensions.empty() ? "-" : row->Extensions;
    char line[160];
    // snprintf cuts the text at 159 characters, so a long description cannot overrun the buffer.
    // The extensions are written outside it and are not cut.
    std::snprintf(line, sizeof line, "%3d  %-34s %-3s", row->FileType, row->Description.c_str(),
                  canRead && canWrite ? "rw" : canRead ? "r" : canWrite ? "w" : "-");
    out << line << " " << ext << "\n";
  }
  if (json) out << (first ? "]\n" : "\n]\n");
  return kExitOk;
}

int CliMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // A call without arguments is an error: the usage goes to err with status 2, while a request for
  // help goes to out with status 0.
  if (args.empty()) {
    CliPrintUsage(err);
    return kExitUsage;
  }
  const std::string& command = args[0];
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (IsHelp(command) || command == "help") {
    if (command == "help" && !rest.empty()) {
      // Runs the command itself with --help, so "help info" and "info --help" print the same text.
      if (rest[0] == "info") return CliInfo({"--help"}, out, err);
      if (rest[0] == "save") return CliSave({"--help"}, out, err);
      if (rest[0] == "formats") return CliFormats({"--help"}, out, err);
      return UsageError(err, "", "unknown command \"" + rest[0] + "\"");
    }
    CliPrintUsage(out);
    return kExitOk;
  }
  if (command == "--version") {
    out << kProgram << " " << LUMORA_VERSION << "\n";
    return kExitOk;
  }
  if (command == "info") return CliInfo(rest, out, err);
  if (command == "save") return CliSave(rest, out, err);
  if (command == "formats") return CliFormats(rest, out, err);
  return UsageError(err, "", "unknown command \"" + command + "\"");
}

}  // namespace lumora
