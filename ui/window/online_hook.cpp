#include "ui/window/hooks.h"

namespace lumora::ui {

// Stand-in until the online services land (they replace this file).
void StartOnlineServices(TMainWindow&) {}

}  // namespace lumora::ui
