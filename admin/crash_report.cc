#include "admin/crash_report.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace strova {
namespace {

// The demangled form of `name`, or `name` itself when it is not a mangled
// C++ name.
std::string Demangled(const std::string& name) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> text(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status),
                                                   &std::free);
  return status == 0 && text ? std::string(text.get()) : name;
}

}  // namespace

std::string DemangleCrashReport(std::string_view report) {
  std::string out;
  out.reserve(report.size());
  size_t at = 0;
  // A frame names its function as "(" name "+" offset ")" or "(" name ")".
  for (size_t open = report.find("(_Z"); open != std::string_view::npos; open = report.find("(_Z", at)) {
    const size_t begin = open + 1;
    out.append(report.substr(at, begin - at));
    at = begin;
    const size_t end = report.find_first_of("+)\n", begin);
    if (end == std::string_view::npos || report[end] == '\n') continue;
    out.append(Demangled(std::string(report.substr(begin, end - begin))));
    at = end;
  }
  out.append(report.substr(at));
  return out;
}

}  // namespace strova
