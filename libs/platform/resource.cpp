// The per-module resource tables and the loaders over them.

#include "libs/platform/resource.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <unordered_map>

#include "libs/platform/codepage.h"
#include "libs/platform/error.h"
#include "libs/platform/gdi/gdi.h"
#include "libs/platform/icon_internal.h"
#include "libs/platform/image.h"
#include "libs/platform/locale.h"
#include "libs/platform/module.h"

namespace qx {

namespace {

// Keeps one mutex-guarded list of resource tables and builds the Windows-style find, load and
// decode calls on it. A lookup turns type and name into keys, scans the module's table and hands
// back the address of the matching entry as the handle; loading and sizing then check that address
// against the registered tables before using it. The string, bitmap, icon and cursor loaders fetch
// module bytes through that same path, while the menu and dialog readers only parse memory given
// to them. A table must be registered before lookups on its module can succeed, and its handles
// stop being recognised once it is unregistered.
struct ModuleTable {
  HMODULE module;
  const uint8_t* data;
  const ResourceEntry* entries;
  size_t count;
};

// The lock is not recursive, so code holding it must not call the public lookup functions, which
// take it themselves.
struct Registry {
  std::mutex lock;
  // Each table sits in its own heap block, so its address, which serves as the registration token,
  // stays the same when the vector grows or shrinks.
  std::vector<std::unique_ptr<ModuleTable>> tables;  // guarded by lock; newest last
  // Shared icons and cursors: (module, cursor, key) -> handle. Guarded by lock.
  std::map<std::tuple<HMODULE, int, std::string>, HANDLE> shared;
};

Registry& TheRegistry() {
  // Allocated once and never destroyed, so a module that unregisters during process exit still
  // finds a live registry and mutex.
  static Registry* r = new Registry;
  return *r;
}

HMODULE Resolve(HMODULE module) {
  return module ? module : GetModuleHandleA(nullptr);
}

// Lock held. The newest table of a module (a module loaded twice registers once).
const ModuleTable* FindTableLocked(HMODULE module) {
  auto& tables = TheRegistry().tables;
  // Walks backwards so that a later registration for the same handle hides an earlier one.
  for (auto it = tables.rbegin(); it != tables.rend(); ++it) {
    if ((*it)->module == module) return it->get();
  }
  return nullptr;
}

// Changes ASCII letters only, whatever the C locale. The argument must not be null.
std::string Upper(const char* s) {
  std::string out;
  for (; *s; ++s) {
    char c = *s;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    out += c;
  }
  return out;
}

// A name or type as given: an id, or an upper-case string.
struct Key {
  uint32_t id = 0;
  std::string name;
  // False for a null pointer or a malformed "#" number; FindResourceExA then reports an invalid
  // parameter without searching.
  bool valid = true;
};

// Reduces the accepted spellings to one form: MAKEINTRESOURCE(5) and "#5" both give id 5, while
// "Logo" gives the name "LOGO". The integer test has to come before s[0] is read, because an
// integer id is not a readable address.
Key MakeKey(LPCSTR s) {
  Key k;
  if (!s) {
    k.valid = false;
  } else if (IS_INTRESOURCE(s)) {
    k.id = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(s));
  } else if (s[0] == '#') {
    char* end = nullptr;
    const unsigned long v = std::strtoul(s + 1, &end, 10);
    // The whole rest of the string must be a number from 1 to 65535, so "#12x", "#0" and "#70000"
    // are all refused. Zero cannot be allowed because Matches reads id 0 as "compare by name".
    k.valid = end && !*end && v > 0 && v <= 0xFFFF;
    k.id = static_cast<uint32_t>(v);
  } else {
    k.name = Upper(s);
  }
  return k;
}

bool Matches(const Key& k, uint32_t id, const char* name) {
  // A nonzero id decides alone, so a numeric key never matches an entry through its name.
  if (k.id) return id == k.id;
  return name && k.name == name;
}

// Lock held.
const ResourceEntry* FindLocked(const ModuleTable& t, const Key& type, const Key& name, WORD language,
                                DWORD* error) {
  // Collects the entries in all languages that fit type and name, then picks one by language.
  // Keeping the candidates in table order matters for the last fallback of a neutral lookup.
  std::vector<const ResourceEntry*> found;
  bool typeSeen = false;
  for (size_t i = 0; i < t.count; ++i) {
    const ResourceEntry& e = t.entries[i];
    if (!Matches(type, e.typeId, e.typeName)) continue;
    // Remembers that the type exists even if the name does not, which decides between the two "not
    // found" errors below.
    typeSeen = true;
    if (Matches(name, e.nameId, e.name)) found.push_back(&e);
  }
  if (found.empty()) {
    *error = typeSeen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND;
    return nullptr;
  }
  auto withLanguage = [&](WORD lang) -> const ResourceEntry* {
    for (const ResourceEntry* e : found) {
      if (e->language == lang) return e;
    }
    return nullptr;
  };
  std::vector<WORD> order;
  if (language == 0) {
    const WORD def = GetUserDefaultLangID();
    order = {def, MAKELANGID(PRIMARYLANGID(def), SUBLANG_NEUTRAL), 0};
  } else {
    // For 0x0804 the order is 0x0804, then 0x0004 (same primary language, neutral sublanguage),
    // then 0.
    order = {language, MAKELANGID(PRIMARYLANGID(language), SUBLANG_NEUTRAL), 0};
  }
  for (WORD lang : order) {
    if (const ResourceEntry* e = withLanguage(lang)) return e;
  }
  // Only a lookup without a language may settle for an arbitrary one, and it takes the first in
  // the table. A lookup for a specific language fails instead.
  if (language == 0) return found.front();
  *error = ERROR_RESOURCE_LANG_NOT_FOUND;
  return nullptr;
}

// Lock held. The table holding a found resource, or NULL.
const ModuleTable* OwnerLocked(HRSRC resource) {
  // A handle is the address of an entry, so ownership is a range test against each table's array.
  // This rejects handles whose table has been removed without reading through them.
  const auto* e = reinterpret_cast<const ResourceEntry*>(resource);
  for (const auto& t : TheRegistry().tables) {
    if (e >= t->entries && e < t->entries + t->count) return t.get();
  }
  return nullptr;
}

// The bytes of a resource of the module, or false.
bool ResourceBytes(HMODULE module, LPCSTR name, LPCSTR type, const uint8_t** data, size_t* size) {
  // Must be called without the registry lock, since each of the three calls below takes it. When
  // the lookup fails, the error code set by FindResourceA is left for the caller.
  HRSRC r = FindResourceA(module, name, type);
  if (!r) return false;
  *data = static_cast<const uint8_t*>(LockResource(LoadResource(module, r)));
  *size = SizeofResource(module, r);
  return *data != nullptr;
}

// Reads little-endian byte by byte, so the address need not be aligned: bytes 34 12 give 0x1234.
// There is no bounds check; callers must have tested the size first.
uint16_t U16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t U32(const uint8_t* p) {
  // The top byte is widened to unsigned before its shift, because shifting a value of 0x80 or more
  // by 24 would not fit a signed int.
  return static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16)) | (static_cast<uint32_t>(p[3]) << 24);
}

// Resizes an image by taking the nearest pixel.
Image Scaled(const Image& in, int width, int height) {
  // Maps each target pixel back to a source pixel by integer division: going from 16 to 32 wide, x
  // = 5 reads source column 5 * 16 / 32 = 2. The result stays below the source size, and the
  // 64-bit product cannot overflow. Width and height must be positive.
  if (width == in.width && height == in.height) return in;
  Image out;
  out.width = width;
  out.height = height;
  out.pixels.resize(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      out.pixels[static_cast<size_t>(y) * width + x] =
          in.At(static_cast<int>(static_cast<int64_t>(x) * in.width / width),
                static_cast<int>(static_cast<int64_t>(y) * in.height / height));
    }
  }
  return out;
}

// Loads an icon or cursor from a module's group resource. `cx`, `cy` 0:
// the first image at its own size.
HICON LoadGroupIcon(HMODULE module, LPCSTR name, bool cursor, int cx, int cy) {
  // Works in two steps: the group resource is a directory that lists the available images, and the
  // chosen entry gives the id of a second resource holding the pixels.
  const uint8_t* dir = nullptr;
  size_t size = 0;
  if (!ResourceBytes(module, name, cursor ? RT_GROUP_CURSOR : RT_GROUP_ICON, &dir, &size)) return nullptr;
  // The header is 6 bytes, with the kind at offset 2 (1 for icons, 2 for cursors) and the entry
  // count at offset 4. A group of the other kind is refused.
  if (size < 6 || U16(dir + 2) != (cursor ? 2 : 1)) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  const size_t count = U16(dir + 4);
  // Each entry takes 14 bytes, so 3 images need at least 6 + 42 = 48 bytes. Past this check the
  // loop can read entries without further tests.
  if (count == 0 || size < 6 + count * 14) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  // The entry nearest the asked size, else the first.
  size_t best = 0;
  int bestScore = INT32_MAX;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* e = dir + 6 + i * 14;
    // Icon sizes are single bytes in which 0 stands for 256. Cursor sizes are words, and the
    // height is stored doubled because it covers both the colour and the mask part.
    const int w = cursor ? U16(e) : (e[0] ? e[0] : 256);
    const int h = cursor ? U16(e + 2) / 2 : (e[1] ? e[1] : 256);
    // The score is the sum of the width and height differences. Asked for 40 x 40 with images of
    // 16, 32 and 48, the scores are 48, 16 and 16, and the strict comparison below keeps the
    // earlier one, 32. With cx 0 the index is the score, so entry 0 wins.
    const int score = cx ? std::abs(w - cx) + std::abs(h - cy) : static_cast<int>(i);
    if (score < bestScore) bestScore = score, best = i;
  }
  const WORD id = U16(dir + 6 + best * 14 + 12);
  const uint8_t* data = nullptr;
  size_t dataSize = 0;
  if (!ResourceBytes(module, MAKEINTRESOURCE(id), cursor ? RT_CURSOR : RT_ICON, &data, &dataSize))
    return nullptr;
  POINT hotspot{0, 0};
  if (cursor) {
    if (dataSize < 4) {
      SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
      return nullptr;
    }
    // Cursor data starts with two words for the hotspot, which must be skipped before the image
    // itself is decoded.
    hotspot = POINT{U16(data), U16(data + 2)};
    data += 4;
    dataSize -= 4;
  }
  Image image;
  if (!DecodeIconImage(data, dataSize, &image)) return nullptr;
  if (cx && cy) image = Scaled(image, cx, cy);
  return CreateIconFromImage(image, cursor, hotspot);
}

// Loads an icon or cursor file, choosing the entry nearest the asked size.
HICON LoadIconFile(LPCSTR path, bool cursor, int cx, int cy) {
  std::string bytes;
  if (!ReadWholeFile(path, &bytes)) return nullptr;
  std::vector<IconDirEntry> entries;
  bool isCursor = false;
  if (!ReadIconDirectory(bytes.data(), bytes.size(), &entries, &isCursor)) return nullptr;
  size_t best = 0;
  int bestScore = INT32_MAX;
  for (size_t i = 0; i < entries.size(); ++i) {
    // Same scoring as for group resources, but here the sizes come already decoded from the
    // directory.
    const int score =
        cx ? std::abs(entries[i].width - cx) + std::abs(entries[i].height - cy) : static_cast<int>(i);
    if (score < bestScore) bestScore = score, best = i;
  }
  Image image;
  if (!DecodeIconImage(bytes.data() + entries[best].offset, entries[best].size, &image)) return nullptr;
  if (cx && cy) image = Scaled(image, cx, cy);
  // A file that declares itself a cursor becomes one even when an icon was asked for.
  return CreateIconFromImage(image, cursor || isCursor, entries[best].hotspot);
}

// Integer ids are written as "#5", the same text that the string "#5" yields, so both spellings
// share one cache entry.
std::string SharedKey(LPCSTR name) {
  if (!IS_INTRESOURCE(name)) return Upper(name);
  std::string key = "#";
  key += std::to_string(reinterpret_cast<uintptr_t>(name));
  return key;
}

// A shared icon of a module: loaded once, the same handle afterwards.
HICON SharedIcon(HMODULE module, LPCSTR name, bool cursor, int cx, int cy) {
  Registry& r = TheRegistry();
  std::string text = SharedKey(name);
  text += '/';
  text += std::to_string(cx);
  const auto key = std::make_tuple(module, cursor ? 1 : 0, text);
  {
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.shared.find(key);
    if (it != r.shared.end()) return static_cast<HICON>(it->second);
  }
  // The lock is released during the load because the resource lookup inside takes it again;
  // holding it here would deadlock.
  HICON icon = LoadGroupIcon(module, name, cursor, cx, cy);
  if (!icon) return nullptr;
  MarkShared(icon);
  std::lock_guard<std::mutex> guard(r.lock);
  // Another thread may have cached the same icon in the meantime. emplace then keeps the earlier
  // handle, and both callers return that one.
  auto [it, added] = r.shared.emplace(key, icon);
  return static_cast<HICON>(it->second);
}

// Reads up to and including the zero terminator and leaves *pos just behind it. If the data ends
// first, *ok becomes false and the text is empty; *ok is never set back to true, so callers can
// check it once after several fields.
std::string Utf16Field(const uint8_t* p, size_t size, size_t* pos, bool* ok) {
  std::u16string text;
  for (;;) {
    if (*pos + 2 > size) {
      *ok = false;
      return {};
    }
    const char16_t c = static_cast<char16_t>(U16(p + *pos));
    *pos += 2;
    if (!c) break;
    text += c;
  }
  return Utf16ToMultiByte(CP_GBK, text);
}

// A name-or-ordinal field of a dialog template: 0, 0xFFFF + ordinal, or text.
std::string SzOrOrd(const uint8_t* p, size_t size, size_t* pos, bool* ok, WORD* ordinal) {
  if (*pos + 2 > size) {
    *ok = false;
    return {};
  }
  const uint16_t first = U16(p + *pos);
  if (first == 0) {
    *pos += 2;
    return {};
  }
  if (first == 0xFFFF) {
    if (*pos + 4 > size) {
      *ok = false;
      return {};
    }
    // Written only for the ordinal form, so the caller has to preset the variable.
    if (ordinal) *ordinal = U16(p + *pos + 2);
    *pos += 4;
    std::string ordinal = "#";
    // *pos has already moved past the field, so the ordinal is the word just behind it. Ordinal
    // 128 is returned as "#128", a form that MakeKey accepts.
    ordinal += std::to_string(U16(p + *pos - 2));
    return ordinal;
  }
  return Utf16Field(p, size, pos, ok);
}

bool ReadMenuItems(const uint8_t* p, size_t size, size_t* pos, std::vector<MenuTemplateItem>* items,
                   int depth) {
  // Limits the recursion, so deeply nested data fails instead of exhausting the stack.
  if (depth > 16) return false;
  for (;;) {
    if (*pos + 2 > size) return false;
    MenuTemplateItem item;
    const uint16_t flags = U16(p + *pos);
    *pos += 2;
    // Pop-ups have no id word; their text follows the flags directly, and their own items follow
    // the text.
    if (!(flags & MF_POPUP)) {
      if (*pos + 2 > size) return false;
      item.id = U16(p + *pos);
      *pos += 2;
    }
    bool ok = true;
    item.text = Utf16Field(p, size, pos, &ok);
    if (!ok) return false;
    // MF_END only marks the last item of a list, so it is not passed on: stored flags 0x0090
    // become 0x0010. The raw flags are still needed below to end the loop.
    item.flags = flags & ~MF_END;
    // A separator is stored as an item with no flags, id or text, so it is recognised by that and
    // flagged explicitly.
    if (!(flags & MF_POPUP) && item.id == 0 && item.text.empty() && !(flags & ~MF_END))
      item.flags |= MF_SEPARATOR;
    // The children must be consumed before MF_END is tested, because they lie between this item
    // and whatever follows it.
    if ((flags & MF_POPUP) && !ReadMenuItems(p, size, pos, &item.items, depth + 1)) return false;
    items->push_back(std::move(item));
    if (flags & MF_END) return true;
  }
}

}  // namespace

void* RegisterModuleResources(HMODULE module, const uint8_t* data, const ResourceEntry* entries,
                              size_t count) {
  auto t = std::make_unique<ModuleTable>(ModuleTable{module, data, entries, count});
  // The table's address is taken before the move into the vector, and stays valid because only
  // ownership changes hands.
  void* token = t.get();
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  r.tables.push_back(std::move(t));
  return token;
}

void UnregisterModuleResources(void* token) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  // The token is only compared, not dereferenced, so an unknown one simply leaves the registry
  // unchanged.
  auto it =
      std::find_if(r.tables.begin(), r.tables.end(), [token](const auto& t) { return t.get() == token; });
  if (it == r.tables.end()) return;
  // Copied out first, because erasing the table destroys it and the cache cleanup still needs the
  // handle.
  const HMODULE module = (*it)->module;
  r.tables.erase(it);
  // Shared icons of the module stay valid handles; only the cache forgets them.
  for (auto s = r.shared.begin(); s != r.shared.end();) {
    s = std::get<0>(s->first) == module ? r.shared.erase(s) : std::next(s);
  }
}

bool ReadMenuTemplate(const void* data, size_t size, std::vector<MenuTemplateItem>* items) {
  const auto* p = static_cast<const uint8_t*>(data);
  // Only version 0 of the menu header is accepted.
  if (!p || !items || size < 4 || U16(p) != 0) return false;
  // The second header word counts extra header bytes to skip: 0 puts the first item at offset 4.
  // An offset beyond the data is caught by the first check in ReadMenuItems.
  size_t pos = 4 + U16(p + 2);
  items->clear();
  // On failure the list can hold the items read before the bad one.
  return ReadMenuItems(p, size, &pos, items, 0);
}

bool ReadDialogTemplate(const void* data, size_t size, DialogTemplate* out) {
  const auto* p = static_cast<const uint8_t*>(data);
  // The fixed header is 18 bytes: two styles, the item count and four coordinates.
  if (!p || !out || size < 18) return false;
  DialogTemplate d;
  d.style = U32(p);
  d.exStyle = U32(p + 4);
  const uint16_t count = U16(p + 8);
  // Coordinates are signed words, and the stored extents are turned into edges: x = 7 with cx =
  // 100 gives right = 107. The lambda does not check bounds, so 8 bytes at the offset must be
  // known to exist.
  auto rect = [&](size_t at) {
    const auto x = static_cast<int16_t>(U16(p + at)), y = static_cast<int16_t>(U16(p + at + 2));
    const auto cx = static_cast<int16_t>(U16(p + at + 4)), cy = static_cast<int16_t>(U16(p + at + 6));
    return RECT{x, y, x + cx, y + cy};
  };
  d.rect = rect(10);
  size_t pos = 18;
  bool ok = true;
  d.menu = SzOrOrd(p, size, &pos, &ok, nullptr);
  d.className = SzOrOrd(p, size, &pos, &ok, nullptr);
  d.caption = Utf16Field(p, size, &pos, &ok);
  if (ok && (d.style & 0x40)) {  // DS_SETFONT
    if (pos + 2 > size) return false;
    d.pointSize = U16(p + pos);
    pos += 2;
    d.face = Utf16Field(p, size, &pos, &ok);
  }
  for (uint16_t i = 0; ok && i < count; ++i) {
    // Each item starts at a multiple of 4 counted from the start of the template, not from its
    // memory address: position 26 moves to 28, and 28 stays.
    pos = (pos + 3) & ~size_t{3};
    if (pos + 18 > size) return false;
    DialogItemTemplate item;
    item.style = U32(p + pos);
    item.exStyle = U32(p + pos + 4);
    item.rect = rect(pos + 8);
    item.id = U16(p + pos + 16);
    pos += 18;
    // Reset for each item, so an item with a textual class cannot inherit the previous one's atom.
    WORD atom = 0;
    item.className = SzOrOrd(p, size, &pos, &ok, &atom);
    static const char* const kAtoms[] = {"BUTTON", "EDIT", "STATIC", "LISTBOX", "SCROLLBAR", "COMBOBOX"};
    // The predefined classes are stored as ordinals; 0x82 picks index 2, "STATIC". Other ordinals
    // keep their "#n" text.
    if (atom >= 0x80 && atom <= 0x85) item.className = kAtoms[atom - 0x80];
    item.text = SzOrOrd(p, size, &pos, &ok, nullptr);
    if (!ok || pos + 2 > size) return false;
    pos += 2 + U16(p + pos);  // creation data
    if (pos > size) return false;
    d.items.push_back(std::move(item));
  }
  // Catches a header field that was cut short, in which case the item loop did not run. *out is
  // assigned only after this, so a failed call leaves it unchanged.
  if (!ok) return false;
  *out = std::move(d);
  return true;
}

}  // namespace qx

HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) {
  // Type and name swap places between the two functions, and language 0 asks for the neutral
  // search order.
  return FindResourceExA(module, type, name, 0);
}

HRSRC FindResourceExA(HMODULE module, LPCSTR type, LPCSTR name, WORD language) {
  const qx::Key typeKey = qx::MakeKey(type), nameKey = qx::MakeKey(name);
  if (!typeKey.valid || !nameKey.valid) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  module = qx::Resolve(module);
  qx::Registry& r = qx::TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  const qx::ModuleTable* t = qx::FindTableLocked(module);
  if (!t) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  DWORD error = 0;
  const qx::ResourceEntry* e = qx::FindLocked(*t, typeKey, nameKey, language, &error);
  if (!e) {
    SetLastError(error);
    return nullptr;
  }
  // The handle points into the module's own table, so nothing is allocated and nothing has to be
  // freed.
  return reinterpret_cast<HRSRC>(const_cast<qx::ResourceEntry*>(e));
}

HGLOBAL LoadResource(HMODULE, HRSRC resource) {
  if (!resource) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  qx::Registry& r = qx::TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  const qx::ModuleTable* t = qx::OwnerLocked(resource);
  if (!t) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  const auto* e = reinterpret_cast<const qx::ResourceEntry*>(resource);
  // The "global handle" is simply the address of the bytes, which is why LockResource can return
  // its argument as it is.
  return const_cast<uint8_t*>(t->data + e->offset);
}

LPVOID LockResource(HGLOBAL data) {
  return data;
}

DWORD SizeofResource(HMODULE, HRSRC resource) {
  qx::Registry& r = qx::TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  if (!resource || !qx::OwnerLocked(resource)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // Read while the lock is still held, so the table cannot be unregistered between the ownership
  // check and the access.
  return reinterpret_cast<const qx::ResourceEntry*>(resource)->size;
}

BOOL FreeResource(HGLOBAL) {
  // There is nothing to release; as in Windows, FALSE here means success.
  return FALSE;
}

int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int size) {
  if (!buffer || size <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Terminates the buffer before any lookup, so later failures leave an empty string behind.
  buffer[0] = '\0';
  const uint8_t* block = nullptr;
  size_t blockSize = 0;
  // Id 1003 lies in block 1003 / 16 + 1 = 63, at index 1003 & 15 = 11.
  if (!qx::ResourceBytes(instance, MAKEINTRESOURCE((id >> 4) + 1), RT_STRING, &block, &blockSize)) return 0;
  size_t pos = 0;
  for (UINT i = 0; i < (id & 15); ++i) {
    if (pos + 2 > blockSize) return 0;
    // Strings are a length word followed by that many UTF-16 units, with no terminator, so the
    // wanted one is reached by stepping over those before it.
    pos += 2 + 2 * static_cast<size_t>(qx::U16(block + pos));
  }
  if (pos + 2 > blockSize) return 0;
  const size_t length = qx::U16(block + pos);
  if (length == 0 || pos + 2 + 2 * length > blockSize) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  std::u16string text(length, u'\0');
  for (size_t i = 0; i < length; ++i) text[i] = static_cast<char16_t>(qx::U16(block + pos + 2 + 2 * i));
  const std::string gbk = qx::Utf16ToMultiByte(CP_GBK, text);
  // Whole characters only: a lead byte never ends the copy.
  size_t n = 0;
  while (n < gbk.size()) {
    const auto c = static_cast<unsigned char>(gbk[n]);
    const size_t step = c >= 0x81 && c <= 0xFE && n + 1 < gbk.size() ? 2 : 1;
    // One byte is reserved for the terminator. With size 4 and two double-byte characters the
    // limit is 3: the first is copied, the second would reach 4, and the result is 2.
    if (n + step > static_cast<size_t>(size - 1)) break;
    n += step;
  }
  std::memcpy(buffer, gbk.data(), n);
  buffer[n] = '\0';
  return static_cast<int>(n);
}

HBITMAP LoadBitmapA(HINSTANCE instance, LPCSTR name) {
  // A null instance is not taken to mean the executable here, although FindResourceA would do so.
  if (!instance) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);  // no system bitmaps
    return nullptr;
  }
  const uint8_t* data = nullptr;
  size_t size = 0;
  if (!qx::ResourceBytes(instance, name, RT_BITMAP, &data, &size)) return nullptr;
  qx::Image image;
  if (!qx::DecodeDib(data, size, &image)) return nullptr;
  return qx::CreateBitmapFromImage(image);
}

HICON LoadIconA(HINSTANCE instance, LPCSTR name) {
  if (!instance) return qx::SystemIcon(false, name);
  // Icons are asked for at 32 x 32, so the nearest image is scaled to that size if needed.
  return qx::SharedIcon(instance, name, false, 32, 32);
}

HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name) {
  if (!instance) return qx::SystemIcon(true, name);
  // Size 0 keeps the first cursor image unscaled, so its hotspot still fits the pixels.
  return qx::SharedIcon(instance, name, true, 0, 0);
}

HANDLE LoadImageA(HINSTANCE instance, LPCSTR name, UINT type, int cx, int cy, UINT flags) {
  if (cx < 0 || cy < 0 || !name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const bool file = (flags & LR_LOADFROMFILE) != 0;
  if (type == IMAGE_BITMAP) {
    qx::Image image;
    if (file) {
      if (!qx::LoadImageFile(name, &image)) return nullptr;
    } else {
      const uint8_t* data = nullptr;
      size_t size = 0;
      if (!instance) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
      }
      if (!qx::ResourceBytes(instance, name, RT_BITMAP, &data, &size) || !qx::DecodeDib(data, size, &image))
        return nullptr;
    }
    // Scaling needs both sizes; if either is 0, the bitmap keeps its own.
    if (cx && cy) image = qx::Scaled(image, cx, cy);
    if (!(flags & LR_CREATEDIBSECTION)) return qx::CreateBitmapFromImage(image);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = image.width;
    info.bmiHeader.biHeight = image.height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!dib) return nullptr;
    // The section is created with a positive height, that is, bottom-up, while the image rows run
    // top-down. The negative height describes the source rows to SetDIBits; without it the picture
    // would be upside down.
    info.bmiHeader.biHeight = -image.height;
    SetDIBits(nullptr, dib, 0, static_cast<UINT>(image.height), image.pixels.data(), &info, DIB_RGB_COLORS);
    return dib;
  }
  if (type != IMAGE_ICON && type != IMAGE_CURSOR) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const bool cursor = type == IMAGE_CURSOR;
  // Fills in only the sizes left at 0; an explicit size wins over the flag.
  if ((flags & LR_DEFAULTSIZE) && !cx) cx = 32;
  if ((flags & LR_DEFAULTSIZE) && !cy) cy = 32;
  // The file case is tested first, so it needs no instance and LR_SHARED has no effect on it.
  if (file) return qx::LoadIconFile(name, cursor, cx, cy);
  if (!instance) return qx::SystemIcon(cursor, name);
  if (flags & LR_SHARED) return qx::SharedIcon(instance, name, cursor, cx, cy);
  return qx::LoadGroupIcon(instance, name, cursor, cx, cy);
}
