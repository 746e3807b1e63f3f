// What the batch driver needs from whatever shows a run to the user: modal
// message boxes, the status label, the progress panel, a way to let the
// front end handle its pending events, and the short pause at the start of a
// run. The window and the command-line tool each implement it; the driver
// knows neither.
#pragma once

#include <string>

namespace lumora {

enum TMessageIcon : int { miInformation, miQuestion, miWarning, miError };
enum TMessageButtons : int { mbOK, mbYesNo };
enum TMessageResult : int { mrOK, mrYes, mrNo };

class TConvertFrontEnd {
 public:
  virtual ~TConvertFrontEnd() = default;

  // A modal message box. Texts use "\r\n" for line breaks. With mbYesNo the
  // answer is mrYes or mrNo; with mbOK it is mrOK.
  virtual TMessageResult MessageBox(const std::string& caption, TMessageIcon icon, const std::string& text,
                                    TMessageButtons buttons) = 0;
  // The status label of the progress panel ("" clears it).
  virtual void SetStatus(const std::string& text) = 0;
  // The progress panel: whether it is shown, and the bar's position
  // (completed of total list entries).
  virtual void SetProgress(bool shown, int completed, int total) = 0;
  // Lets the front end handle pending events (repaint, input). Option
  // changes made here are read by the driver from the next read onward.
  virtual void ProcessMessages() = 0;
  // The pause after the panel is first shown (one second in the window).
  virtual void Pause(int milliseconds) = 0;
};

}  // namespace lumora
