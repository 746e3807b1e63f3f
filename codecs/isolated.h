// A decoding library that may crash on a broken file (an assertion that
// aborts, a bad pointer, a division by zero) runs in a child process: the
// failure then fails the one file with a reason instead of taking the
// program down - the window, or a batch run without worker processes.
//
//   std::string bytes, error;
//   if (!RunIsolated("the HD Photo decoder", [&](std::string& out, std::string& why) {
//         ...decode, append the result to out...
//         return true;            // or: why = "..."; return false;
//       }, bytes, error))
//     fail with error;
//
// produce runs in a forked copy of this process, so it sees every object of
// the caller (copy-on-write); what it writes to out comes back to the caller.
// The child ends with _exit: no destructors, no exit handlers, no flushing
// of the caller's stdio buffers. A child that does not finish within the
// time limit is killed.
#pragma once

#include <functional>
#include <string>

namespace lumora {

// Runs produce in a child process. True with the child's out; false with
// its reason, or with "<what> crashed (signal N)", "<what> ran out of time",
// "<what> could not be started: <system reason>".
bool RunIsolated(const std::string& what, const std::function<bool(std::string& out, std::string& error)>& produce,
                 std::string& out, std::string& error, int timeLimitSeconds = 120);

}  // namespace lumora
