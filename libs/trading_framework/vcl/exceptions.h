#pragma once
// The exceptions of the component layer and of the framework units. They are
// thrown and caught inside a module only; exports stop them.

#include <stdexcept>
#include <string>

namespace qx::vcl {

class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  const std::string Message() const { return what(); }
};

// A text that does not convert to the asked type (a number, a date, a
// property value).
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// A checked cast to a class the object is not of.
class EInvalidCast : public Exception {
 public:
  using Exception::Exception;
};

// A property that does not exist or does not take the value's kind.
class EPropertyError : public Exception {
 public:
  using Exception::Exception;
};

// A component name already used among its owner's components.
class EComponentError : public Exception {
 public:
  using Exception::Exception;
};

// An index outside a list.
class EListError : public Exception {
 public:
  using Exception::Exception;
};

// A broken rule of the caller (an argument that must not be NULL).
class EAssertionFailed : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace qx::vcl
