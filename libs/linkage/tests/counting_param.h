#pragma once
// A linkage parameter for tests that counts the Release calls it and its
// clones get, to check who frees a parameter: a sender's own object is never
// released by the receiver, a posted copy is released once.

#include <memory>
#include <utility>

#include "libs/linkage/linkage_param.h"

namespace qx::test {

class CountingParam : public CLinkageParam {
 public:
  // `releases` outlives the parameter and its clones, which may be released
  // after the test's own object is gone.
  explicit CountingParam(std::shared_ptr<int> releases) : m_releases(std::move(releases)) {}
  ILinkageParam* Clone() override {
    auto* copy = new CountingParam(m_releases);
    CopyTo(copy);
    return copy;
  }
  void Release() override {
    ++*m_releases;
    delete this;
  }

 private:
  std::shared_ptr<int> m_releases;
};

}  // namespace qx::test
