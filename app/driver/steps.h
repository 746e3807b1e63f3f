// The per-image transformation steps of a batch run, between the copy of the
// source into the working image and the save: icon transparency, colour mode,
// format parameters, rotation, resizing, icon size list, brightness,
// contrast, (frame and watermark: app/driver/composition.h), alpha
// flattening, resolution and the dithered palette. Each step reads the job at the moment it runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/job/job.h"
#include "app/driver/images.h"
#include "proc/resample.h"

namespace lumora {

// What the steps of one image share with the driver.
struct TImageStepState {
  int SourceType = 0;  // r: file type of the source extension
  int OutputType = 0;  // p: file type of the output extension
  int W0 = 0, H0 = 0;  // source size from the header (as turned upright on load)
  // The reader of a file whose extension's reader does not take its content
  // but another reader's content test does (0: the extension's), and that
  // format's name for the status line.
  int ContentType = 0;
  std::string ContentFormat;
  // Notes for the file's status line (read by content, EXIF left out...).
  std::vector<std::string> StatusNotes;
  bool FlattenAlpha = true;
  // The header names 16-bit samples (9 to 16 bits).
  bool WideSource = false;
  // The image is read and kept with 16 bits per sample: a wide source, an
  // output that stores 16 bits (PNG, TIFF, PSD, PNM) and a colour mode that
  // keeps colour depth (true colour, 32 bit).
  bool Keep16 = false;
  // Target size bookkeeping; -1 is a side that follows from the aspect ratio.
  int TargetW = 0, TargetH = 0;
  // Set when a step failed (a result beyond the limits, or one that could
  // not be allocated): the image is then not saved, and FailReason says why.
  bool TooLarge = false;
  // The source was decoded smaller than its header size (shrink-on-load):
  // the resize step then takes the output size from the header size.
  bool ScaledLoad = false;
  // The source image as loaded had an alpha channel.
  bool SourceHasAlpha = false;
  std::string FailReason;
  // The colour profile the output carries (empty: none), decided before
  // the first step and set again before the save (an image watermark's
  // load replaces the working parameters' profile).
  std::vector<uint8_t> Profile;
  // Remarks on the file for the run's summary (a profile left out...).
  std::vector<std::string> Notes;
  bool Failed() const { return TooLarge || !FailReason.empty(); }
};

class TImageSteps {
 public:
  TImageSteps(const ConversionJob& job, TBatchImages& images, TImageStepState& state)
      : job_(job), images_(images), state_(state) {}

  // The steps before frame and watermark, in order: colour profile, ICO
  // transparency,
  // colour mode, format parameters, target size, rotation, resizing, ICO
  // size list, brightness, contrast.
  void RunBeforeComposition();
  // The steps after frame and watermark: alpha flattening, resolution, the
  // dithered palette, PDF page and coding.
  void RunAfterComposition();

  // The embedded colour profile of the source: kept for an output that can
  // hold it (JPEG, PNG, TIFF, PSD, JP2, PDF) while the colour mode keeps
  // its colour space, else the pixels are converted to sRGB; a profile that
  // cannot be read is left out with a note.
  void ColorProfile();
  void IcoTransparency();    // ICO output, transparency box shown and on
  void ColorMode();
  void FormatParameters();   // quality/compression box shown
  void TargetSize();         // (w, h) := (W0, H0)
  void Rotation();
  void Resize();
  void IcoSizeList();        // ICO output
  void Brightness();
  void Contrast();
  void FlattenAlpha();
  void Resolution();
  // PDF output: page size and the coding of the page image, chosen from the
  // image as it is saved.
  void PdfOutput();
  // With the job's Dither: a GIF output, or a palette colour mode whose
  // image holds more colours than its palette after resizing and
  // composition, is reduced with error diffusion.
  void DitherPalette();
  // The JPEG and PNG writer options of the job (subsampling, Huffman
  // optimisation, progression, row filter, zlib strategy); part of
  // FormatParameters, whatever the quality box shows.
  void OutputOptions();

 private:
  TImageProc& Proc() { return images_.WorkingProc(); }
  // Whether a new size of the working image is within the limits (or not
  // larger than the image already is); sets TooLarge and FailReason when
  // not.
  bool Allowed(int64_t width, int64_t height);
  // Resample and ImageResize of the working image behind that check.
  bool Resample(int w, int h, TResampleFilter f);
  bool ImageResize(int w, int h);
  TIOParamsVals& Params() { return images_.WorkingIO.Params(); }
  // With Keep16, a 16-bit gray or colour working image as ieRGB48; false
  // (nothing changed) otherwise.
  bool Keep16Bits();
  // The colour reduction of a palette mode (dithered with the job's Dither).
  void Reduce(int n);
  // The palette size the writer will reduce the working image to, or 0.
  int PaletteColours();

  const ConversionJob& job_;
  TBatchImages& images_;
  TImageStepState& state_;
};

// The smallest picture (width, height, in the source's own orientation) the
// job's resize step needs to make its result without enlarging, for a job
// that resizes a w x h source by resampling; false when the step does not
// resample (no resize, cut mode, or a size the header does not give).
bool ResampleSourceNeed(const ConversionJob& job, int w, int h, int& needW, int& needH);

// The largest icon size of the list that fits a limit: 256, 128, 64, 48 or
// 32, anything below 32 gives 16.
int IcoSizeLimit(int limit);
// Fills IcoSizes with the square sizes 16, 32, 48, 64, 128, 256 up to and
// including the limit of (w, h) (the smaller side; a side that is not
// positive is ignored), gives every entry the bit count of the first, and
// ends the list with a 0 x 0 entry of bit count 0.
void FillIcoSizeList(TIOParamsVals& params, int w, int h);

}  // namespace lumora
