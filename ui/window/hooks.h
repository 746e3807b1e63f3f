// Where the services built on top of the main window plug in. Each hook has
// a stand-in implementation here until its service lands:
// - StartOnlineServices: called once by the main window's 2-second start
//   timer (update check, advertising panel); the panel goes into
//   TMainWindow::AdvertisingArea().
// - EditTextWatermark: the text watermark editor behind the Watermark page's
//   "Edit text" button; true on OK with the editor's summary line.
#pragma once

#include <string>

namespace lumora::ui {

class TMainWindow;

void StartOnlineServices(TMainWindow& window);
bool EditTextWatermark(TMainWindow& window, std::string& summary);

}  // namespace lumora::ui
