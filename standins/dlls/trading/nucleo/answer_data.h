#pragma once
// The answers of the trading core's own requests in the "Nucleo.dll"
// stand-in: a data set of rows of attributes, without column definitions.

#include <string>

#include "libs/interfaces/trading_data.h"

namespace qx::nucleo {

// A data set of one row, its attributes from "name=value;name=value". Success
// as the framework's data sets read it: the row's error_no is 0 (or empty).
qx::IntfRef<IDataListBase> AnswerDataOf(const std::string& row);

}  // namespace qx::nucleo
