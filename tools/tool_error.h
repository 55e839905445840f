// The errors that end ostrel-render.
//
// Every failure the program reports is one of these, thrown where the problem
// is found and caught once in main, which prints the message as one line and
// exits with the status: 2 for a misused command line (unknown option,
// malformed or out-of-range value), 1 for everything else (files, module,
// render). A sequence stopped by Ctrl-C before its last frame exits with
// kExitInterrupted, the shell's status for a SIGINT.
#pragma once

#include <stdexcept>
#include <string>

namespace ostrel::tool {

inline constexpr int kExitRunError = 1;
inline constexpr int kExitUsageError = 2;
inline constexpr int kExitInterrupted = 130;

class ToolError : public std::runtime_error {
 public:
  ToolError(int exit_status, const std::string& message)
      : std::runtime_error(message), exit_status_(exit_status) {}
  int exit_status() const noexcept { return exit_status_; }

 private:
  int exit_status_;
};

inline ToolError usage_error(const std::string& message) { return ToolError(kExitUsageError, message); }
inline ToolError run_error(const std::string& message) { return ToolError(kExitRunError, message); }

}  // namespace ostrel::tool
