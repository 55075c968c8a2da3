// Crash reports made readable: the crash handler writes the backtrace's
// function names as the linker knows them (mangled), since demangling is not
// safe inside a signal handler. The administrator's tool demangles them
// afterwards.
#pragma once

#include <string>
#include <string_view>

namespace strova {

// `report` with every mangled C++ name in a backtrace frame
// ("object(_ZN...+0x1a) [0x...]") replaced by its demangled form. Names that
// do not demangle, and every other character, stay as they are.
std::string DemangleCrashReport(std::string_view report);

}  // namespace strova
