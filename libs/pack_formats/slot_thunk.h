#pragma once
// Builds the entries of an interface's function table from member functions:
// SlotThunk<&CClass::Method>::Call takes the interface pointer as its first
// argument and calls the method on the implementing object.
//
// The implementing class derives from the interface struct (whose only member
// is the table pointer) and names it as `Interface`.

namespace qx {

template <auto Method>
struct SlotThunk;

template <class C, class R, class... A, R (C::*Method)(A...)>
struct SlotThunk<Method> {
  static R Call(typename C::Interface* self, A... args) { return (static_cast<C*>(self)->*Method)(args...); }
};

}  // namespace qx
