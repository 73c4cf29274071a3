// libFuzzer target of the answer loader: any bytes read as a trading
// answer's text pack, each data set loaded into a data set and queried by
// row, column, attribute and value. The program plays the trading client:
// its "LoadLibraryEx" hands out its own exports, among them "XMLParser" with
// the parameter parser. Only the framework's own errors may come out.
//
// Input: a length byte and a name, a length byte and a value (the query),
// then the answer's bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "libs/interfaces/trading_client.h"
#include "libs/platform/module.h"
#include "libs/trading_framework/bin_objects.h"
#include "standins/dlls/trading/param/param_parser.h"

// "LoadLibraryEx" and "XMLParser": fuzz/trading_client_exports.cpp.

namespace qx::fuzz {

int AnswerDatasetOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const std::string name = in.ShortText();
  const std::string value = in.ShortText();
  const std::string answer = in.Rest();

  TUnpack unpack;
  try {
    unpack.Parse(answer);
  } catch (const qx::vcl::Exception&) {
  }
  for (int s = 0; s < unpack.SectionCount() && s < 4; ++s) {
    TDataList* list = TDataList::Class().create(7001);
    auto held = qx::IntfRef<IDataList>::Share(static_cast<IDataList*>(list));
    try {
      list->LoadSection(unpack.Section(s));
    } catch (const qx::vcl::Exception&) {
      QX_FUZZ_CHECK(list->Count() == 0, "a refused answer left rows");
      continue;
    }
    TUnpackSection& section = unpack.Section(s);
    QX_FUZZ_CHECK(list->ColumnCount() == section.ColCount(), "columns lost");
    QX_FUZZ_CHECK(list->Count() == section.RowCount(), "rows lost");
    const int rows = list->Count() < 64 ? list->Count() : 64;
    for (int r = 0; r < rows; ++r) {
      qx::IntfRef<IDataItem> item;
      list->Item(r, item.Out());
      QX_FUZZ_CHECK(item, "a row is missing");
      for (int c = 0; c < list->ColumnCount(); ++c) {
        item->Value(c);
        item->DisplayValue(c);
      }
      item->ReadAttr(name);
    }
    qx::IntfRef<IDataItem> found;
    list->ItemByAttr(name, value, found.Out());
    list->ItemByColumnValue(0, value, found.Out());
    list->FindByValues({name, "error_no"}, {value, value}, found.Out());
    std::string error;
    list->IsSuccess();
    list->GetError(error);
    QX_FUZZ_CHECK(list->Count() == section.RowCount(), "a query changed the rows");
  }
  return 0;
}

}  // namespace qx::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return qx::fuzz::AnswerDatasetOneInput(data, size);
}
