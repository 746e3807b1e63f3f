// The processing operations the batch tool can apply between a load and a
// save ("--proc 'Rotate(90)'"): a table of TImageProc operations by name with
// their numeric arguments.
//
// A call is written NAME or NAME(ARG, ARG, ...), with the operation's name
// and numbers only; trailing arguments that have a default may be left out.
// Adding an operation is one row in kCliOperations (operations.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace lumora {

class TImageProc;

enum class TCliArgKind : uint8_t {
  Int,     // a whole number in Min..Max
  Double,  // a finite number
};

struct TCliArg {
  const char* Name;
  TCliArgKind Kind = TCliArgKind::Int;
  double Min = -2147483648.0, Max = 2147483647.0;  // Int arguments
  bool HasDefault = false;
  double Default = 0;
};

struct TCliOperation {
  const char* Name;
  std::vector<TCliArg> Args;
  const char* Help;
  // Runs the operation with one value per argument (defaults filled in).
  std::function<void(TImageProc& proc, const std::vector<double>& args)> Run;

  int RequiredCount() const;
  // "Rotate(angle, antialias=0, mode=0, background=-1)".
  std::string Signature() const;
};

// A parsed call: the operation and one value per argument.
struct TCliOperationCall {
  const TCliOperation* Operation = nullptr;
  std::vector<double> Args;
};

const std::vector<TCliOperation>& CliOperations();
const TCliOperation* FindCliOperation(std::string_view name);
// Parses "Name(1, 2)"; false with a message in error for an unknown name, a
// wrong argument count or a bad number.
bool ParseCliOperation(std::string_view text, TCliOperationCall& call, std::string& error);
// Runs a parsed call on proc's bitmap. False with a reason when the
// operation failed: a result beyond the limits (refused before allocating)
// or one that could not be made (the image then stays as it was).
bool RunCliOperation(TImageProc& proc, const TCliOperationCall& call, std::string& error);

}  // namespace lumora
