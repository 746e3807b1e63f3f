#include "ui/window/hooks.h"

namespace lumora::ui {

// Stand-in until the text watermark editor lands (it replaces this file):
// nothing is edited.
bool EditTextWatermark(TMainWindow&, std::string&) { return false; }

}  // namespace lumora::ui
