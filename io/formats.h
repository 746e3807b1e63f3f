// The process-wide format registry: one TIEFileFormatInfo row per format,
// mapping ids, names and extensions to capabilities.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io/codecs.h"

namespace lumora {

// File type ids.
constexpr int ioUnknown = 0;
constexpr int ioTIFF = 1;
constexpr int ioGIF = 2;
constexpr int ioJPEG = 3;
constexpr int ioPCX = 4;
constexpr int ioBMP = 5;
constexpr int ioICO = 6;
constexpr int ioCUR = 7;
constexpr int ioPNG = 8;
constexpr int ioWMF = 9;
constexpr int ioEMF = 10;
constexpr int ioTGA = 11;
constexpr int ioPXM = 12;
constexpr int ioJP2 = 13;
constexpr int ioJ2K = 14;
constexpr int ioAVI = 15;
constexpr int ioWBMP = 16;
constexpr int ioPS = 17;
constexpr int ioPDF = 18;
constexpr int ioDCX = 19;
constexpr int ioRAW = 20;
constexpr int ioBMPRAW = 21;
constexpr int ioPSD = 24;
constexpr int ioIEV = 25;
constexpr int ioLYR = 26;
constexpr int ioALL = 27;
constexpr int ioDICOM = 28;
constexpr int ioHDP = 29;

// Pages of the save-options dialog.
constexpr uint16_t ppJPEG = 4, ppTIFF = 8, ppGIF = 16, ppBMP = 32, ppPCX = 64, ppPNG = 128, ppTGA = 256,
                   ppJ2000 = 512;

struct TIEFileFormatInfo {
  int FileType = 0;
  std::string Description;
  // Upper-case extensions without dots, separated by ";".
  std::string Extensions;
  // 1 for the built-in rows (dispatched to the codec table by id), 0 for rows
  // added at run time (handled only through Reader / Writer / Probe).
  uint8_t BuiltIn = 0;
  uint16_t OptionsPage = 0;
  // Empty Reader: the format cannot be read; empty Writer: it cannot be
  // written. For built-in rows these are placeholders: only whether they are
  // present matters.
  TIECodecReader Reader;
  TIECodecWriter Writer;
  // Content test of a row added at run time (detection calls it with the
  // stream at the start of the data and restores the position afterwards).
  TIEContentTest Probe;

  // The extensions one by one ("TIF", "TIFF", ...).
  std::vector<std::string> ExtensionList() const;
  // The first extension, or "".
  std::string FirstExtension() const;
};

// The rows in registration order. Pointers to rows stay valid until the row
// is removed.
std::vector<const TIEFileFormatInfo*> IEFileFormats();

// Adds a row at run time (BuiltIn is forced to 0). A row with the id of an
// existing row replaces a run-time row; a built-in id is refused (false).
bool IEAddFileFormat(const TIEFileFormatInfo& info);
// Removes a row added at run time; built-in rows stay.
bool IERemoveFileFormat(int fileType);

const TIEFileFormatInfo* FindFormatById(int fileType);
// The extension is matched case-insensitively, with or without its leading
// "."; the first row (in registration order) listing it wins.
const TIEFileFormatInfo* FindFormatByExtension(const std::string& extension);
int FileTypeOfExtension(const std::string& extension);
// True when the file name's extension has a row with a Reader.
bool IsReadableFile(const std::string& fileName);

// The extension of a file name with its dot, lower-cased (".jpg"), or "".
std::string IEExtractExtension(const std::string& fileName);

}  // namespace lumora
