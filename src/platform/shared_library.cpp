/*
 * Tries the candidate names in order and keeps the first that loads; since the constructor throws
 * when none does, Resolve can count on an open handle.
 */
#include "platform/shared_library.h"

#include <dlfcn.h>

#include <utility>

#include "platform/exception.h"

namespace zarvic {

TSharedLibrary::TSharedLibrary(std::string_view names, std::string title,
                               TLoadFailureText loadFailure)
    : title_(std::move(title)) {
  std::string tried;
  std::string reasons;
  // With "a.so;b.so" start goes 0, 5, 10, and 10 is past the size of 9, which ends the loop. file_
  // is left holding the name that loaded.
  for (size_t start = 0; start <= names.size() && handle_ == nullptr;) {
    size_t end = names.find(';', start);
    if (end == std::string_view::npos) end = names.size();
    file_ = names.substr(start, end - start);
    start = end + 1;
    if (file_.empty()) continue;
    handle_ = ::dlopen(file_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
      // dlerror describes the latest failure and clears it, so it is read before the next dlopen.
      const char* reason = ::dlerror();
      tried += (tried.empty() ? "\"" : ", \"") + file_ + "\"";
      reasons += std::string(reasons.empty() ? "" : "; ") + (reason ? reason : "unknown reason");
    }
  }
  if (handle_ == nullptr) throw Exception(loadFailure(tried, reasons));
}

void* TSharedLibrary::Resolve(const char* name) const {
  void* entry = ::dlsym(handle_, name);
  if (entry == nullptr) {
    throw Exception("Zarvic: the " + title_ + " \"" + file_ + "\" has no entry point " + name +
                    ".");
  }
  return entry;
}

}  // namespace zarvic
