// lumora-batch: the command-line face of the image engine.
//
//   lumora-batch info FILE...            format, size, bits and resolution
//   lumora-batch convert-file IN OUT     load IN, save OUT (format by extension)
//   lumora-batch formats                 the format registry and its codecs
//
// Errors go to stderr as "lumora-batch: FILE: reason"; the exit code is 1
// when any file failed, 2 for a wrong command line.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "image/ioparams.h"
#include "image/stream.h"
#include "io/codecs.h"
#include "io/formats.h"
#include "io/imageio.h"

using namespace lumora;

namespace {

const char* kProgram = "lumora-batch";

void PrintUsage(std::ostream& out) {
  out << "Usage: " << kProgram << " COMMAND [ARGUMENTS]\n"
      << "\n"
      << "Commands:\n"
      << "    info FILE...           show the format, size, bits per pixel and resolution\n"
      << "                           of each file (read from its header)\n"
      << "    convert-file IN OUT    load IN and save it as OUT; the output format\n"
      << "                           follows OUT's extension\n"
      << "    formats                list the known formats and what can be read or written\n"
      << "\n"
      << "Options:\n"
      << "    -h, --help             show this help\n"
      << "    --version              show the version\n";
}

void Fail(const std::string& file, const std::string& reason) {
  std::cerr << kProgram << ": " << file << ": " << (reason.empty() ? "failed" : reason) << "\n";
}

int Info(const std::vector<std::string>& files) {
  int rc = 0;
  for (const std::string& file : files) {
    TIEBitmap scratch;
    TImageIO io(&scratch);
    io.ReadParams(file);
    // WBMP has no signature to detect; its extension is taken at its word.
    if (io.Params().FileType == 0 && FileTypeOfExtension(IEExtractExtension(file)) == ioWBMP &&
        FileExists(file))
      io.ReadParamsAs(file, ioWBMP);
    const TIOParamsVals& p = io.Params();
    if (io.AbortFlag || p.FileType == 0) {
      Fail(file, io.AbortReason.empty() ? "unknown file format" : io.AbortReason);
      rc = 1;
      continue;
    }
    std::string format = p.FormatDescription();
    if (format.empty()) format = IECodecName(p.FileType);
    std::cout << file << ": " << format << ", " << p.Width << " x " << p.Height << ", "
              << p.BitsPerSample * p.SamplesPerPixel << " bits per pixel (" << p.BitsPerSample << " x "
              << p.SamplesPerPixel << "), " << p.DpiX() << " x " << p.DpiY() << " dpi";
    if (p.ImageCount() > 1) std::cout << ", " << p.ImageCount() << " images";
    std::cout << "\n";
  }
  return rc;
}

int ConvertFile(const std::string& in, const std::string& out) {
  TIEBitmap image;
  TImageIO io(&image);
  io.LoadFromFile(in);
  if (io.AbortFlag) {
    Fail(in, io.AbortReason);
    return 1;
  }
  io.SaveToFile(out);
  if (io.AbortFlag) {
    Fail(out, io.AbortReason);
    return 1;
  }
  if (!FileExists(out)) {
    Fail(out, "the output file was not written");
    return 1;
  }
  return 0;
}

int Formats() {
  for (const TIEFileFormatInfo* row : IEFileFormats()) {
    bool canRead = false, canWrite = false;
    if (row->BuiltIn) {
      const TIECodec* codec = IEFindCodec(row->FileType);
      canRead = row->Reader && codec && codec->Read;
      canWrite = row->Writer && codec && codec->Write;
    } else {
      canRead = bool(row->Reader);
      canWrite = bool(row->Writer);
    }
    std::string ext = row->Extensions.empty() ? "-" : row->Extensions;
    std::printf("%3d  %-34s %-6s %s\n", row->FileType, row->Description.c_str(),
                canRead && canWrite ? "rw" : canRead ? "r" : canWrite ? "w" : "-", ext.c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    PrintUsage(std::cerr);
    return 2;
  }
  const std::string& command = args[0];
  if (command == "-h" || command == "--help" || command == "help") {
    PrintUsage(std::cout);
    return 0;
  }
  if (command == "--version") {
    std::cout << kProgram << " " << LUMORA_VERSION << "\n";
    return 0;
  }
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (command == "info") {
    if (rest.empty()) {
      std::cerr << kProgram << ": info needs at least one file\n";
      return 2;
    }
    return Info(rest);
  }
  if (command == "convert-file") {
    if (rest.size() != 2) {
      std::cerr << kProgram << ": convert-file needs an input and an output file\n";
      return 2;
    }
    return ConvertFile(rest[0], rest[1]);
  }
  if (command == "formats") return Formats();
  std::cerr << kProgram << ": unknown command \"" << command << "\" (see --help)\n";
  return 2;
}
