#pragma once
// Calls every getter of an unpacker (see libs/interfaces/pack_service.h) on every
// data set, row and column, and on the indexes just outside them; what a
// getter returns is read to its end, so nothing may point outside the pack.

#include <string>

#include "libs/interfaces/pack_service.h"

namespace qx::fuzz {

// The service of vantok.dll.
IPackService* PackService();

// `unpacker` is borrowed; `name` is an extra column and data set name to look up.
void WalkUnpacker(IDataUnPacker* unpacker, const std::string& name);

}  // namespace qx::fuzz
