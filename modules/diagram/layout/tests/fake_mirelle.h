/*
 * Stands in for the language interface in tests that load a default layout. LoadXml hands out a
 * fresh heap copy of the constructor's text, FreeBuffer deletes it, and the destructor fails the
 * test if a copy is still out. A single pointer tracks the loan, so a buffer must be freed before
 * the next load. The other overrides do nothing or return null or empty values.
 */
#pragma once
// A language object that serves one default layout text and checks that its
// buffer comes back through FreeBuffer.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "libs/interfaces/language.h"

namespace qx::test {

// The language object's default layout; checks that its buffer comes back.
class FakeMirelle : public IMirelle {
 public:
  explicit FakeMirelle(std::string xml, bool present = true) : m_xml(std::move(xml)), m_bPresent(present) {}
  ~FakeMirelle() { EXPECT_EQ(m_pOut, nullptr) << "buffer not freed"; }

  // The copy includes the terminating null. With present set to false the result is null and there
  // is nothing to give back.
  char* LoadXml(UINT id) override {
    EXPECT_EQ(id, 3154u);
    if (!m_bPresent) return nullptr;
    m_pOut = new char[m_xml.size() + 1];
    std::memcpy(m_pOut, m_xml.c_str(), m_xml.size() + 1);
    return m_pOut;
  }
  // A mismatch is recorded as a failure without stopping the call; the array delete matches the
  // new[] in LoadXml.
  void FreeBuffer(void* buffer, bool isArray) override {
    EXPECT_EQ(buffer, m_pOut);
    EXPECT_TRUE(isArray);
    delete[] static_cast<char*>(buffer);
    m_pOut = nullptr;
  }

  void Release() override {}
  HICON LoadIconFrom(HINSTANCE, UINT) override { return nullptr; }
  HICON LoadIcon(UINT) override { return nullptr; }
  char* LoadXmlFromEx(HINSTANCE, UINT, int*) override { return nullptr; }
  char* LoadXmlEx(UINT, int*) override { return nullptr; }
  char* LoadXmlFrom(HINSTANCE, UINT) override { return nullptr; }
  std::string LoadStringFrom(HINSTANCE, UINT) override { return {}; }
  std::string GetString(UINT) override { return {}; }
  HANDLE LoadImageFrom(HINSTANCE, UINT, UINT, int, int, UINT) override { return nullptr; }
  HANDLE LoadImage(UINT, UINT, int, int, UINT) override { return nullptr; }
  HBITMAP LoadPng(UINT, bool) override { return nullptr; }
  HMENU LoadMenuFrom(HINSTANCE, UINT) override { return nullptr; }
  HMENU LoadMenu(UINT) override { return nullptr; }

 private:
  std::string m_xml;
  bool m_bPresent;
  char* m_pOut = nullptr;
};

}  // namespace qx::test
