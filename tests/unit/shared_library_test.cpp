#include "platform/shared_library.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/exception.h"

namespace zarvic {
namespace {

std::string NoneLoaded(const std::string& tried, const std::string& reasons) {
  return "none of " + tried + " loaded: " + reasons;
}

std::string Missing(const std::string& name) {
  return name + ": cannot open shared object file: No such file or directory";
}

// Every name is tried in turn, empty ones skipped; the failure names each with its reason.
TEST(SharedLibraryTest, NoNameLoads) {
  struct {
    const char* names;
    std::string expected;
  } cases[] = {
      {"libzarvic-missing-a.so.9",
       "none of \"libzarvic-missing-a.so.9\" loaded: " + Missing("libzarvic-missing-a.so.9")},
      {";libzarvic-missing-a.so.9;;libzarvic-missing-b.so;",
       "none of \"libzarvic-missing-a.so.9\", \"libzarvic-missing-b.so\" loaded: " +
           Missing("libzarvic-missing-a.so.9") + "; " + Missing("libzarvic-missing-b.so")},
      {"", "none of  loaded: "},
  };
  for (const auto& c : cases) {
    try {
      TSharedLibrary library(c.names, "test library", NoneLoaded);
      ADD_FAILURE() << "loaded: " << c.names;
    } catch (const Exception& e) {
      EXPECT_STREQ(e.ClassName(), "Exception");
      EXPECT_EQ(e.Message(), c.expected);
    }
  }
}

// The first name that loads is the library; its entry points are bound by name, and a missing
// one names the library's title and file.
TEST(SharedLibraryTest, FirstLoadableNameIsBound) {
  const TSharedLibrary library("libzarvic-missing-a.so.9;libc.so.6;libzarvic-missing-b.so",
                               "test library", NoneLoaded);
  decltype(&std::strlen) length = nullptr;
  library.Bind(length, "strlen");
  ASSERT_NE(length, nullptr);
  EXPECT_EQ(length("zarvic"), 6u);

  try {
    library.Bind(length, "zarvic_no_such_entry");
    ADD_FAILURE() << "bound";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.ClassName(), "Exception");
    EXPECT_EQ(e.Message(),
              "Zarvic: the test library \"libc.so.6\" has no entry point zarvic_no_such_entry.");
  }
}

}  // namespace
}  // namespace zarvic
