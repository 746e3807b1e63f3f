/*
 * Translates the words of the writer options into job settings. Valued options go from word to
 * list position through the context's Pick, then from position to the job's constant; flags ignore
 * their value and just set a field. An Apply function that returns false has not written its job
 * field.
 */
#include "app/cli/output_options.h"

namespace lumora {

namespace {

// The order must follow kSubsamplingChoices: "444" is position 2, so the third entry is its
// constant. The PNG filter list pairs with kPngFilterChoices in the same way.
const int kSubsamplingValues[] = {kSubsampling420, kSubsampling422, kSubsampling444, kSubsamplingAuto};
const int kPngFilterValues[] = {kPngFilterNone,    kPngFilterSub,   kPngFilterUp,
                                kPngFilterAverage, kPngFilterPaeth, kPngFilterAdaptive};

template <size_t N>
int ValueAt(const int (&values)[N], int index) {
  return index >= 0 && size_t(index) < N ? values[index] : -1;
}

}  // namespace

int SubsamplingOfChoice(int index) { return ValueAt(kSubsamplingValues, index); }
int PngFilterOfChoice(int index) { return ValueAt(kPngFilterValues, index); }
// Needs no list, as the position is itself the job value.
int PngStrategyOfChoice(int index) { return kRangePngStrategy.Contains(index) ? index : -1; }

bool ApplySubsampling(TCliOptionContext& c, const std::string& value) {
  int index = 0;
  if (!c.Pick(value, index)) return false;
  c.Job().JpegSubsampling = SubsamplingOfChoice(index);
  return true;
}

bool ApplyOptimize(TCliOptionContext& c, const std::string&) {
  c.Job().JpegOptimize = true;
  return true;
}

bool ApplyProgressive(TCliOptionContext& c, const std::string&) {
  c.Job().JpegProgressive = true;
  return true;
}

bool ApplyPngFilter(TCliOptionContext& c, const std::string& value) {
  int index = 0;
  if (!c.Pick(value, index)) return false;
  c.Job().PngFilter = PngFilterOfChoice(index);
  return true;
}

bool ApplyPngStrategy(TCliOptionContext& c, const std::string& value) {
  int index = 0;
  if (!c.Pick(value, index)) return false;
  c.Job().PngStrategy = PngStrategyOfChoice(index);
  return true;
}

bool ApplyDither(TCliOptionContext& c, const std::string&) {
  c.Job().Dither = true;
  return true;
}

bool ApplyThreads(TCliOptionContext& c, const std::string& value) {
  int threads = 0;
  // The lower bound is 1, so 0 is not accepted as a thread count.
  if (!c.Int(value, 1, kRangeThreads.Max, threads)) return false;
  c.Job().Threads = threads;
  return true;
}

}  // namespace lumora
