// The process-wide format list: one TIEFileFormatInfo row per format,
// mapping ids, names and extensions to capabilities. The built-in rows come
// from the codec folders' descriptors (io/registry.h); rows can be added at
// run time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/format_ids.h"
#include "io/codecs.h"

namespace lumora {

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
