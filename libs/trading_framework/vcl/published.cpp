/*
 * Finds published properties by name and moves their values through the accessors in the class
 * tables. A caller gets a TPropInfo from GetPropInfo and hands it to the getter or setter for its
 * kind, which checks kind and accessor before the call and throws EPropertyError on a mismatch.
 * Set properties can also be read and written as element names, converted to and from a bit mask.
 */
#include "libs/trading_framework/vcl/published.h"

#include <string>

#include "libs/platform/path.h"
#include "libs/trading_framework/vcl/exceptions.h"

namespace qx::vcl {

namespace {

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

[[noreturn]] void Refuse(const TPropInfo* prop, const char* what) {
  throw EPropertyError(std::string("property ") + (prop != nullptr ? prop->name : "(none)") + " " + what);
}

// A null property gets its own message, so the result of a failed GetPropInfo can be passed
// straight on. Callers still test prop inside `ok`, because that argument is evaluated before this
// function runs.
void Require(const TPropInfo* prop, bool ok, const char* what) {
  if (prop == nullptr) Refuse(prop, "does not exist");
  if (!ok) Refuse(prop, what);
}

// Sets count as ordinals, so SetOrdProp and GetOrdProp can move the raw bit mask without names.
bool IsOrdinal(TTypeKind k) {
  return k == tkInteger || k == tkChar || k == tkEnumeration || k == tkWChar || k == tkSet;
}
bool IsString(TTypeKind k) {
  return k == tkString || k == tkLString || k == tkWString;
}

}  // namespace

const TClassInfo& TPersistent::StaticClassInfo() {
  // The null parent ends the walk in GetPropInfo.
  static const TClassInfo info = {"TPersistent", nullptr, nullptr, 0};
  return info;
}

void TPersistent::Assign(const TPersistent* source) {
  throw EConvertError(std::string("Cannot assign a ") + (source != nullptr ? source->ClassName() : "nil") +
                      " to a " + ClassName());
}

const TPropInfo* GetPropInfo(const TPersistent* object, const std::string& name) {
  if (object == nullptr) return nullptr;
  // Starts at the object's own class, so a property listed again in a descendant hides the base's
  // entry of that name.
  for (const TClassInfo* c = &object->ClassInfo(); c != nullptr; c = c->parent) {
    for (int i = 0; i < c->count; ++i) {
      if (qx::CompareNoCase(c->props[i].name, name) == 0) return &c->props[i];
    }
  }
  return nullptr;
}

void SetOrdProp(TPersistent* object, const TPropInfo* prop, int64_t value) {
  Require(prop, prop != nullptr && IsOrdinal(prop->kind) && prop->setOrd != nullptr,
          "takes no ordinal value");
  prop->setOrd(object, value);
}

int64_t GetOrdProp(const TPersistent* object, const TPropInfo* prop) {
  Require(prop, prop != nullptr && IsOrdinal(prop->kind) && prop->getOrd != nullptr, "has no ordinal value");
  return prop->getOrd(object);
}

void SetFloatProp(TPersistent* object, const TPropInfo* prop, double value) {
  Require(prop, prop != nullptr && prop->kind == tkFloat && prop->setFloat != nullptr,
          "takes no floating-point value");
  prop->setFloat(object, value);
}

double GetFloatProp(const TPersistent* object, const TPropInfo* prop) {
  Require(prop, prop != nullptr && prop->kind == tkFloat && prop->getFloat != nullptr,
          "has no floating-point value");
  return prop->getFloat(object);
}

void SetStrProp(TPersistent* object, const TPropInfo* prop, const std::string& value) {
  Require(prop, prop != nullptr && IsString(prop->kind) && prop->setStr != nullptr, "takes no text");
  prop->setStr(object, value);
}

std::string GetStrProp(const TPersistent* object, const TPropInfo* prop) {
  Require(prop, prop != nullptr && IsString(prop->kind) && prop->getStr != nullptr, "has no text");
  return prop->getStr(object);
}

// With the names fsBold and fsItalic as elements 0 and 1, "[fsBold, fsItalic]" becomes 1 | 2 = 3.
// The accessor is called once, after the whole text has parsed, so a bad name leaves the property
// as it was.
void SetSetProp(TPersistent* object, const TPropInfo* prop, const std::string& value) {
  Require(prop, prop != nullptr && prop->kind == tkSet && prop->setOrd != nullptr && prop->setType != nullptr,
          "is not a set");
  std::string text = Trim(value);
  if (!text.empty() && text.front() == '[') {
    // The size test refuses a lone "[", whose first and last character are the same.
    if (text.size() < 2 || text.back() != ']') Refuse(prop, ("does not take the set " + value).c_str());
    text = text.substr(1, text.size() - 2);
  }
  int64_t bits = 0;
  size_t pos = 0;
  // The bound includes the end, so an empty text and the part after a trailing comma each get a
  // pass with an empty element, which is accepted. An empty element before a comma, as in "a,,b",
  // is refused.
  while (pos <= text.size()) {
    size_t comma = text.find(',', pos);
    if (comma == std::string::npos) comma = text.size();
    const std::string element = Trim(text.substr(pos, comma - pos));
    if (!element.empty()) {
      int index = -1;
      for (int i = 0; i < prop->setType->count; ++i) {
        if (qx::CompareNoCase(prop->setType->names[i], element) == 0) index = i;
      }
      if (index < 0) Refuse(prop, ("has no element " + element).c_str());
      // The shifted one is 64 bits wide, so elements past 31 get their bit too; a repeated name
      // changes nothing.
      bits |= int64_t{1} << index;
    } else if (comma != text.size()) {
      Refuse(prop, ("does not take the set " + value).c_str());
    }
    pos = comma + 1;
  }
  prop->setOrd(object, bits);
}

std::string GetSetProp(const TPersistent* object, const TPropInfo* prop) {
  Require(prop, prop != nullptr && prop->kind == tkSet && prop->getOrd != nullptr && prop->setType != nullptr,
          "is not a set");
  const int64_t bits = prop->getOrd(object);
  std::string text = "[";
  for (int i = 0; i < prop->setType->count; ++i) {
    // Bits without a name in the set type are left out; a mask of 0 gives "[]".
    if ((bits >> i) & 1) {
      if (text.size() > 1) text += ',';
      text += prop->setType->names[i];
    }
  }
  return text + "]";
}

// With an ObjectProp entry no pointer is replaced: the value goes to Assign on the object the
// property already holds.
void SetObjectProp(TPersistent* object, const TPropInfo* prop, TPersistent* value) {
  Require(prop, prop != nullptr && prop->kind == tkClass && prop->setObject != nullptr, "takes no object");
  prop->setObject(object, value);
}

TPersistent* GetObjectProp(const TPersistent* object, const TPropInfo* prop) {
  Require(prop, prop != nullptr && prop->kind == tkClass && prop->getObject != nullptr, "has no object");
  return prop->getObject(object);
}

}  // namespace qx::vcl
