// What the raw host found: one printed line per check ("ok" or "FAIL"), the
// faults that callbacks noticed while a command ran, and the summary.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::abicheck {

// Control characters shown as escapes, so a text fits one line.
inline std::string printable(const std::string& s) {
  std::string out;
  for (const char c : s) {
    if (c == '\r') {
      out += "\\r";
    } else if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02x", static_cast<unsigned>(static_cast<unsigned char>(c)));
      out += esc;
    } else {
      out += c;
    }
  }
  return out;
}

class Report {
 public:
  // Prints one check; `detail` says what was found when it failed.
  bool check(bool ok, const std::string& what, const std::string& detail = {}) {
    ++checks_;
    if (ok) {
      std::printf("ok   %s\n", what.c_str());
    } else {
      ++failures_;
      std::printf("FAIL %s%s%s\n", what.c_str(), detail.empty() ? "" : ": ", detail.c_str());
    }
    std::fflush(stdout);
    return ok;
  }

  // A fault noticed inside a callback; callbacks cannot print a check of
  // their own, so faults wait for the next callbacks_clean().
  void fault(const std::string& text) {
    if (faults_[text]++ == 0) order_.push_back(text);
  }

  // One check: no callback of `step` noticed a fault. Lists each fault once,
  // with how often it happened, and starts afresh.
  bool callbacks_clean(const std::string& step) {
    std::string detail;
    for (const std::string& text : order_) {
      if (!detail.empty()) detail += "; ";
      detail += text;
      if (const int n = faults_[text]; n > 1) detail += " (" + std::to_string(n) + " times)";
    }
    faults_.clear();
    order_.clear();
    return check(detail.empty(), step + ": every call into the host as documented", detail);
  }

  // Prints the summary; the program's exit status.
  int summary() const {
    std::printf("%d checks, %d failed\n", checks_, failures_);
    return failures_ == 0 && checks_ > 0 ? 0 : 1;
  }

 private:
  int checks_ = 0;
  int failures_ = 0;
  std::map<std::string, int> faults_;
  std::vector<std::string> order_;
};

}  // namespace ostrel::abicheck
