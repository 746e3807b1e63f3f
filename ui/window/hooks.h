// Where the text watermark editor plugs into the main window: the Watermark
// page's "Edit text" button calls EditTextWatermark, true on OK with the
// editor's summary line. A stand-in (editor_hook.cpp) answers until the
// editor lands.
#pragma once

#include <string>

namespace lumora::ui {

class TMainWindow;

bool EditTextWatermark(TMainWindow& window, std::string& summary);

}  // namespace lumora::ui
