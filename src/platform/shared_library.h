// Libraries loaded at run time, when a run first needs them, so that a run which never does
// never pays for loading and relocating them.
#pragma once

#include <string>
#include <string_view>

namespace zarvic {

// Words the failure to load a library: `tried` lists the names tried, each in double quotes,
// separated by ", "; `reasons` the dynamic loader's reason for each, separated by "; ".
using TLoadFailureText = std::string (*)(const std::string& tried, const std::string& reasons);

// A library opened by the dynamic loader (RTLD_NOW | RTLD_LOCAL). It is never closed: its entry
// points are called until the process ends.
class TSharedLibrary {
 public:
  // Opens the first of `names` (separated by ";", empty ones skipped) that loads; raises
  // Exception(loadFailure(tried, reasons)) when none does. `title` names the library in the text
  // of a missing entry point.
  TSharedLibrary(std::string_view names, std::string title, TLoadFailureText loadFailure);

  // Sets `entry` to the library's entry point `name`. Raises Exception
  // "Zarvic: the <title> "<file>" has no entry point <name>." when there is none.
  template <typename T>
  void Bind(T& entry, const char* name) const {
    entry = reinterpret_cast<T>(Resolve(name));
  }

 private:
  void* Resolve(const char* name) const;

  void* handle_ = nullptr;
  std::string file_;
  std::string title_;
};

}  // namespace zarvic
