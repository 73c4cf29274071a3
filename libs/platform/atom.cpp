// The global atom table.

#include "libs/platform/atom.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "libs/platform/error.h"

namespace qx {

namespace {

// Counted in bytes without the terminator, so a name of 127 two-byte characters still fits.
constexpr size_t kMaxNameLength = 255;

struct AtomEntry {
  std::string name;  // as first added
  // GlobalAddAtomA starts it at 1; the entry is erased when GlobalDeleteAtom brings it to 0.
  int references = 0;
};

struct AtomTable {
  std::mutex lock;
  // GlobalAddAtomA's search for a free value relies on the map's ascending order.
  std::map<ATOM, AtomEntry> atoms;  // lock
};

AtomTable& Table() {
  static AtomTable* table = new AtomTable;  // never destroyed: used by threads at exit
  return *table;
}

// Lowers only single-byte 'A' to 'Z'. The pair 0xC4 0x41 stays as it is, because lowering its
// second byte would turn it into another character and make two different names equal.
std::string Folded(const std::string& name) {
  std::string out = name;
  for (size_t i = 0; i < out.size(); ++i) {
    auto c = static_cast<unsigned char>(out[i]);
    if (c >= 0x81 && c <= 0xFE && i + 1 < out.size()) {
      ++i;  // a GBK character: its trail byte is not a letter
    } else if (c >= 'A' && c <= 'Z') {
      out[i] = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

enum class NameKind { kInvalid, kInteger, kString };

// An integer atom ("#123", MAKEINTATOM) or a string name.
NameKind Classify(LPCSTR name, ATOM* integer) {
  if (!name) return NameKind::kInvalid;
  const auto raw = reinterpret_cast<uintptr_t>(name);
  // MAKEINTATOM passes a number in place of an address, so this test must come before anything
  // reads through the pointer.
  if (raw < 0x10000) {
    *integer = static_cast<ATOM>(raw);
    return raw != 0 && raw < MAXINTATOM ? NameKind::kInteger : NameKind::kInvalid;
  }
  const size_t length = std::strlen(name);
  if (length == 0 || length > kMaxNameLength) return NameKind::kInvalid;
  if (name[0] == '#' && length > 1 &&
      std::all_of(name + 1, name + length, [](char c) { return c >= '0' && c <= '9'; })) {
    unsigned long value = 0;
    // Stopping once the limit is reached keeps a long run of digits from overflowing. "#49151"
    // gives 0xBFFF, while "#49152" is refused.
    for (const char* p = name + 1; *p && value < MAXINTATOM; ++p)
      value = value * 10 + static_cast<unsigned long>(*p - '0');
    if (value == 0 || value >= MAXINTATOM) return NameKind::kInvalid;
    *integer = static_cast<ATOM>(value);
    return NameKind::kInteger;
  }
  return NameKind::kString;
}

// Table lock held.
ATOM FindLocked(AtomTable& t, const std::string& folded) {
  // The stored spelling keeps its case, so each entry is folded again for the comparison; the cost
  // grows with the number of atoms.
  for (const auto& [atom, entry] : t.atoms) {
    if (Folded(entry.name) == folded) return atom;
  }
  return 0;
}

}  // namespace

}  // namespace qx

ATOM GlobalAddAtomA(LPCSTR name) {
  ATOM integer = 0;
  switch (qx::Classify(name, &integer)) {
    case qx::NameKind::kInvalid:
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    case qx::NameKind::kInteger:
      return integer;
    case qx::NameKind::kString:
      break;
  }
  qx::AtomTable& t = qx::Table();
  std::lock_guard<std::mutex> guard(t.lock);
  // A name that differs only in case counts as the same atom, and the spelling of the first add is
  // kept.
  if (ATOM found = qx::FindLocked(t, qx::Folded(name))) {
    ++t.atoms[found].references;
    return found;
  }
  // The lowest free value.
  ATOM atom = MAXINTATOM;
  // Walks the used values in step with `atom` until the first gap: with 0xC000, 0xC001 and 0xC003
  // in use it stops at 0xC002.
  for (const auto& [used, entry] : t.atoms) {
    if (used != atom) break;
    // 0xFFFF is itself in use here, so every value is taken; leaving now also keeps the 16-bit
    // increment from wrapping to 0.
    if (atom == 0xFFFF) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    ++atom;
  }
  t.atoms[atom] = qx::AtomEntry{name, 1};
  return atom;
}

ATOM GlobalDeleteAtom(ATOM atom) {
  // Integer atoms have no entry and no count, so there is nothing to release.
  if (atom != 0 && atom < MAXINTATOM) return 0;
  qx::AtomTable& t = qx::Table();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.atoms.find(atom);
  if (it == t.atoms.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return atom;
  }
  // An erased value is free again, and a later add may give it to another name.
  if (--it->second.references == 0) t.atoms.erase(it);
  return 0;
}

ATOM GlobalFindAtomA(LPCSTR name) {
  ATOM integer = 0;
  switch (qx::Classify(name, &integer)) {
    case qx::NameKind::kInvalid:
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    case qx::NameKind::kInteger:
      return integer;
    case qx::NameKind::kString:
      break;
  }
  qx::AtomTable& t = qx::Table();
  std::lock_guard<std::mutex> guard(t.lock);
  // Looking a name up does not change its count.
  if (ATOM found = qx::FindLocked(t, qx::Folded(name))) return found;
  SetLastError(ERROR_FILE_NOT_FOUND);
  return 0;
}

UINT GlobalGetAtomNameA(ATOM atom, LPSTR buffer, int size) {
  if (!buffer || size <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Filled while the lock is held and copied out after it is released.
  std::string name;
  if (atom != 0 && atom < MAXINTATOM) {
    name = std::to_string(atom);
    name.insert(name.begin(), '#');
  } else {
    qx::AtomTable& t = qx::Table();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.atoms.find(atom);
    if (it == t.atoms.end()) {
      buffer[0] = '\0';
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
    name = it->second.name;
  }
  // One byte is kept for the terminator, so a size of 1 yields "" and a result of 0.
  const size_t n = std::min(name.size(), static_cast<size_t>(size - 1));
  std::memcpy(buffer, name.data(), n);
  buffer[n] = '\0';
  return static_cast<UINT>(n);
}
