#pragma once
#include <stdexcept>
#include <string>

namespace vk {

// Base of the program's own exceptions; the message is the Portuguese text shown to the user.
class EVKException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The silent abort: callers stop what they were doing and show nothing.
class EAbort : public EVKException {
 public:
  EAbort() : EVKException("Operation aborted") {}
};

}  // namespace vk
