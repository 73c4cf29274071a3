#pragma once
// Published properties: each class of the component layer lists the
// properties it publishes (name, type kind, accessors) in a table chained to
// its base class's, so callers can set a property by its name, as the
// trading client's parameter files do ("set property Width, kind 1, to 120").
//
// Type kinds carry the run-time library's numbers, which the parameter files
// use. Names compare without ASCII case.
//
//   class TEdit : public TWinControl {
//     QX_VCL_PUBLISHED(TEdit)
//     ...
//   };
//   QX_VCL_BEGIN_PUBLISHED(TEdit, TWinControl)
//     qx::vcl::StrProp<TEdit, &TEdit::GetText, &TEdit::SetText>("Text"),
//   QX_VCL_END_PUBLISHED()

#include <cstdint>
#include <string>

#include "libs/trading_framework/vcl/object.h"

namespace qx::vcl {

enum TTypeKind : int {
  tkUnknown = 0,
  tkInteger = 1,
  tkChar = 2,
  tkEnumeration = 3,
  tkFloat = 4,
  tkString = 5,
  tkSet = 6,
  tkClass = 7,
  tkMethod = 8,
  tkWChar = 9,
  tkLString = 10,
  tkWString = 11,
  tkVariant = 12,
};

class TPersistent;

// The element names of a set type; element i is bit i of the set's value.
struct TSetType {
  const char* const* names;
  int count;
};

// One published property. Ordinal and set values travel as 64-bit integers.
// An accessor that is NULL makes the property read-only (or write-only).
struct TPropInfo {
  const char* name;
  TTypeKind kind;
  int64_t (*getOrd)(const TPersistent*);
  void (*setOrd)(TPersistent*, int64_t);
  double (*getFloat)(const TPersistent*);
  void (*setFloat)(TPersistent*, double);
  std::string (*getStr)(const TPersistent*);
  void (*setStr)(TPersistent*, const std::string&);
  TPersistent* (*getObject)(const TPersistent*);
  void (*setObject)(TPersistent*, TPersistent*);
  const TSetType* setType;
};

// A class's name, base class and published properties.
struct TClassInfo {
  const char* name;
  const TClassInfo* parent;
  const TPropInfo* props;
  int count;
};

// The base of classes with published properties.
class TPersistent : public TObject {
 public:
  static const TClassInfo& StaticClassInfo();
  virtual const TClassInfo& ClassInfo() const { return StaticClassInfo(); }
  const char* ClassName() const { return ClassInfo().name; }
  // Copies the state of another object of a compatible class; the base
  // refuses (EConvertError).
  virtual void Assign(const TPersistent* source);
};

// The property of that name of the object's class or a base class, or NULL.
const TPropInfo* GetPropInfo(const TPersistent* object, const std::string& name);

// Each setter raises EPropertyError when the property does not take that
// kind of value or cannot be written; SetSetProp also raises for an element
// name the set type does not have.
void SetOrdProp(TPersistent* object, const TPropInfo* prop, int64_t value);
int64_t GetOrdProp(const TPersistent* object, const TPropInfo* prop);
void SetFloatProp(TPersistent* object, const TPropInfo* prop, double value);
double GetFloatProp(const TPersistent* object, const TPropInfo* prop);
void SetStrProp(TPersistent* object, const TPropInfo* prop, const std::string& value);
std::string GetStrProp(const TPersistent* object, const TPropInfo* prop);
// The set as element names: "[fsBold,fsItalic]" (brackets optional, blanks
// ignored, "" or "[]" is the empty set).
void SetSetProp(TPersistent* object, const TPropInfo* prop, const std::string& value);
std::string GetSetProp(const TPersistent* object, const TPropInfo* prop);
void SetObjectProp(TPersistent* object, const TPropInfo* prop, TPersistent* value);
TPersistent* GetObjectProp(const TPersistent* object, const TPropInfo* prop);

// Table entries. The accessors are member functions of C; the table of C is
// only ever used with objects of C or of its descendants.
template <typename C, auto Get, auto Set, typename V>
constexpr TPropInfo OrdPropOf(const char* name, TTypeKind kind, const TSetType* setType = nullptr) {
  TPropInfo p{name, kind, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, setType};
  p.getOrd = [](const TPersistent* o) -> int64_t {
    return static_cast<int64_t>((static_cast<const C*>(o)->*Get)());
  };
  p.setOrd = [](TPersistent* o, int64_t v) { (static_cast<C*>(o)->*Set)(static_cast<V>(v)); };
  return p;
}
template <typename C, auto Get, auto Set>
constexpr TPropInfo IntProp(const char* name) {
  return OrdPropOf<C, Get, Set, int>(name, tkInteger);
}
template <typename C, auto Get, auto Set>
constexpr TPropInfo BoolProp(const char* name) {
  return OrdPropOf<C, Get, Set, bool>(name, tkEnumeration);
}
template <typename C, auto Get, auto Set>
constexpr TPropInfo SetProp(const char* name, const TSetType* setType) {
  return OrdPropOf<C, Get, Set, unsigned>(name, tkSet, setType);
}
template <typename C, auto Get, auto Set>
constexpr TPropInfo FloatProp(const char* name) {
  TPropInfo p{name, tkFloat, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  p.getFloat = [](const TPersistent* o) -> double { return (static_cast<const C*>(o)->*Get)(); };
  p.setFloat = [](TPersistent* o, double v) { (static_cast<C*>(o)->*Set)(v); };
  return p;
}
template <typename C, auto Get, auto Set>
constexpr TPropInfo StrProp(const char* name) {
  TPropInfo p{name,    tkLString, nullptr, nullptr, nullptr, nullptr,
              nullptr, nullptr,   nullptr, nullptr, nullptr};
  p.getStr = [](const TPersistent* o) -> std::string { return (static_cast<const C*>(o)->*Get)(); };
  p.setStr = [](TPersistent* o, const std::string& v) { (static_cast<C*>(o)->*Set)(v); };
  return p;
}
// An object property: setting it assigns the given object's state to the
// property's own object (as a font property does).
template <typename C, typename P, auto Get>
constexpr TPropInfo ObjectProp(const char* name) {
  TPropInfo p{name, tkClass, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  p.getObject = [](const TPersistent* o) -> TPersistent* { return (static_cast<const C*>(o)->*Get)(); };
  p.setObject = [](TPersistent* o, TPersistent* v) { (static_cast<C*>(o)->*Get)()->Assign(v); };
  return p;
}

}  // namespace qx::vcl

// In a class body: the class's own table, and its virtual ClassInfo.
#define QX_VCL_PUBLISHED(theClass)                          \
 public:                                                    \
  static const ::qx::vcl::TClassInfo& StaticClassInfo();    \
  const ::qx::vcl::TClassInfo& ClassInfo() const override { \
    return StaticClassInfo();                               \
  }

// After the class: its table, each entry a property of the class,
//   QX_VCL_DEFINE_PUBLISHED(TEdit, TWinControl, StrProp<TEdit, &TEdit::Text, &TEdit::SetText>("Text"));
#define QX_VCL_DEFINE_PUBLISHED(theClass, baseClass, ...)                                         \
  const ::qx::vcl::TClassInfo& theClass::StaticClassInfo() {                                      \
    static const ::qx::vcl::TPropInfo props[] = {__VA_ARGS__};                                    \
    static const ::qx::vcl::TClassInfo info = {#theClass, &baseClass::StaticClassInfo(), props,   \
                                               static_cast<int>(sizeof props / sizeof props[0])}; \
    return info;                                                                                  \
  }                                                                                               \
  static_assert(true, "")

// A class that adds no published property of its own.
#define QX_VCL_NO_PUBLISHED(theClass, baseClass)                                                      \
  const ::qx::vcl::TClassInfo& theClass::StaticClassInfo() {                                          \
    static const ::qx::vcl::TClassInfo info = {#theClass, &baseClass::StaticClassInfo(), nullptr, 0}; \
    return info;                                                                                      \
  }                                                                                                   \
  static_assert(true, "")
