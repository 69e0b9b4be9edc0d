// The error objects every failure in Zarvic is raised as. An error object has a message and
// reports the name of its own class; the run driver's one handler writes both to the error log.
#pragma once

#include <stdexcept>
#include <string>

namespace zarvic {

// The base class of every error the run driver's handler catches.
class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  ~Exception() override = default;

  const std::string& Message() const noexcept { return message_; }
  virtual const char* ClassName() const noexcept { return "Exception"; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// Declares an error class that derives from `base` and adds nothing but its class name.
#define ZARVIC_DECLARE_ERROR_CLASS(name, base)                        \
  class name : public base {                                          \
   public:                                                            \
    using base::base;                                                 \
    const char* ClassName() const noexcept override { return #name; } \
  }

// The platform's own failures, with the class names that installers see in the error log.
ZARVIC_DECLARE_ERROR_CLASS(EFOpenError, Exception);
ZARVIC_DECLARE_ERROR_CLASS(EFCreateError, Exception);
ZARVIC_DECLARE_ERROR_CLASS(EConvertError, Exception);
ZARVIC_DECLARE_ERROR_CLASS(EStringListError, Exception);

}  // namespace zarvic
