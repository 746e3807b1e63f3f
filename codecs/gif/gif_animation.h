// Animated GIF: the frames of a file as a viewer shows them, and a writer of
// whole animations.
//
// A GIF animation draws each frame onto a logical screen. The graphic control
// extension before a frame says how long it stays (the delay, in hundredths
// of a second) and what happens to its rectangle before the next frame is
// drawn (the disposal method):
//   0, 1  leave in place: the next frame is drawn over it;
//   2     restore to background: the rectangle becomes transparent;
//   3     restore to previous: the rectangle gets back what it held before
//         the frame was drawn;
//   4..7  undefined, taken as leave in place.
// Pixels carrying the frame's transparent index leave the screen as it is.
// The screen starts with the background colour of the global colour table
// when the first frame has no transparent index (the area it does not cover
// shows that colour), and transparent otherwise. The "NETSCAPE2.0" application extension
// holds the loop count (0 = forever); without it the animation plays once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codecs/codec.h"
#include "codecs/progress.h"
#include "image/bitmap.h"
#include "image/stream.h"

namespace lumora {

class TIOParamsVals;

// Loop count value for an animation without a looping block (it plays once).
constexpr int kGifNoLoopBlock = -1;

// One frame of a GIF file as stored.
struct TGifFrameRecord {
  int Left = 0, Top = 0, Width = 0, Height = 0;
  int Delay = 0;             // hundredths of a second
  int Disposal = 0;          // 0..7
  int TransparentIndex = -1; // -1: none
  bool Interlaced = false;
  std::vector<TRGB> Table;   // local table, else the global one (empty: none)
  size_t DataOffset = 0;     // the LZW minimum code size byte
  int64_t DataBytes = 0;     // bytes in the data sub-blocks
};

// Reads the frames of a GIF held in memory and composes them one after the
// other on the logical screen.
class TGifAnimationReader {
 public:
  // Walks the blocks of the file (the image data is only measured). False,
  // with the reason in `error`, when the file is not a GIF, holds no frame,
  // more frames than the limits allow, or a screen its data cannot justify.
  // A file that ends early keeps the frames read before the damage.
  bool Open(std::vector<uint8_t> data, std::string& error);

  int FrameCount() const { return int(frames_.size()); }
  const TGifFrameRecord& Frame(int index) const { return frames_[size_t(index)]; }
  // The screen the frames are composed on: the logical screen of the header,
  // or, when that has no size, the rectangle of the first frame from (0, 0).
  int ScreenWidth() const { return screenW_; }
  int ScreenHeight() const { return screenH_; }
  // The loop count of the looping block, or kGifNoLoopBlock.
  int LoopCount() const { return loopCount_; }
  const std::vector<std::string>& Comments() const { return comments_; }
  const std::string& Version() const { return version_; }
  TRGB Background() const { return background_; }

  // Draws the next frame (the first one on the first call) onto the screen
  // after the disposal of the frame before it, and gives the whole screen in
  // `bitmap` as ie24RGB, with an alpha channel (0 or 255) when some pixel of
  // the screen is transparent (transparent pixels are black). False with the
  // reason when the frame's data is damaged or the image cannot be
  // allocated; the pixels decoded before the damage are drawn.
  bool ComposeNext(TIEBitmap& bitmap, std::string& error);
  // The index of the frame ComposeNext gives next.
  int NextFrame() const { return next_; }

 private:
  bool Decode(const TGifFrameRecord& frame, std::vector<uint8_t>& indices, std::string& error);

  std::vector<uint8_t> data_;
  std::vector<TGifFrameRecord> frames_;
  std::vector<std::string> comments_;
  std::string version_;
  TRGB background_{0, 0, 0};
  bool hasGlobalTable_ = false;
  int screenW_ = 0, screenH_ = 0;
  int loopCount_ = kGifNoLoopBlock;
  int next_ = 0;
  // The screen, one B, G, R, A quadruple per pixel (A is 0 or 255), and
  // what a restore-to-previous frame gives back (its rectangle only).
  std::vector<uint32_t> screen_;
  std::vector<uint32_t> saved_;
};

// Writes a whole animation from full frames of one size, one after the
// other (the page writer of the GIF format). Each frame takes its delay from
// params.GifDelay when it is added; the first frame fixes the logical screen
// (its size), and params.GifLoopCount (kGifNoLoopBlock: no looping block)
// and params.GifComments of the first frame go into the file (a "GIF89a"
// file). A later frame of another size is placed at the top-left corner of
// the screen, cut where it passes the screen's edges; the screen outside it
// shows transparent.
//
// A pixel whose alpha is below 128 is transparent. The first frame is stored
// whole, each later one as the smallest rectangle that holds what changed
// since the frame before, with
// its own colour table of up to 2^params.BitsPerSample entries; pixels in
// that rectangle that did not change take the transparent index, so the
// screen shows exactly the frames given whenever a frame's changed pixels
// have no more colours than the table holds (otherwise the colour quantizer
// picks them). Frames are left in place; a frame that must make opaque
// pixels transparent makes the frame before it restore to background (that
// frame is then stored whole when its rectangle does not cover them).
class TGifAnimationWriter : public TIEPageWriter {
 public:
  TGifAnimationWriter();
  ~TGifAnimationWriter() override;
  void AddPage(TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) override;
  void Finish(TStream& stream, TIOParamsVals& params, TProgressRec& progress) override;

 private:
  struct TState;
  std::unique_ptr<TState> s_;
};

}  // namespace lumora
