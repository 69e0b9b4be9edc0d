// What the fuzz targets share: contract checks that stop the run, so that libFuzzer keeps the
// input that broke one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string_view>

#include "platform/exception.h"

namespace zarvic::fuzz {

// A broken contract is a finding: say which, then stop so libFuzzer keeps the input.
[[noreturn]] inline void ContractBroken(const char* what, const char* file, int line) {
  std::fprintf(stderr, "==zarvic-fuzz== contract broken at %s:%d: %s\n", file, line, what);
  std::fflush(stderr);
  __builtin_trap();
}

// An exception the function under test may not raise (for most, any std::exception that is not
// one of the program's error objects) is a finding as well.
[[noreturn]] inline void UnexpectedException(const std::exception& error, const char* file,
                                             int line) {
  const auto* own = dynamic_cast<const Exception*>(&error);
  std::fprintf(stderr, "==zarvic-fuzz== unexpected exception at %s:%d: %s: %s\n", file, line,
               own != nullptr ? own->ClassName() : "std::exception", error.what());
  std::fflush(stderr);
  __builtin_trap();
}

inline std::string_view AsText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace zarvic::fuzz

#define ZARVIC_FUZZ_CHECK(condition)                                                  \
  do {                                                                                \
    if (!(condition)) ::zarvic::fuzz::ContractBroken(#condition, __FILE__, __LINE__); \
  } while (false)
