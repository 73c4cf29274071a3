// Rows of trading answers by index as IDataItemBase: the data sets of the
// frames' requests give them; plain data sets, whose rows do not offer the
// interface, and rows that do not exist give none.

#include <string>

#include <gtest/gtest.h>

#include "libs/trading_framework/req_base.h"
#include "libs/trading_framework/tests/trading_test_support.h"

namespace {

class DataListBaseTest : public qxtest::StandinFolderTest {};

std::string PackOf(const std::string& name, const std::string& value) {
  TPack pack;
  TPackSection& section = pack.Section(0);
  section.SetHeader(1, 1);
  section.AddNames({name});
  section.AddValues({value});
  return pack.Text();
}

TEST_F(DataListBaseTest, RowsByIndexOfferTheirBaseInterfaceOnlyWhereTheyHaveIt) {
  for (const TDataListClass* cls : {&TDataListBase::Class(), &TDataList::Class()}) {
    SCOPED_TRACE(cls->name);
    TUnpack unpack;
    unpack.Parse(PackOf("op_status", "2"));
    TDataList* list = cls->create(7100);
    auto held = qx::IntfRef<IDataListBase>::Share(list);
    list->LoadSection(unpack.Section(0));
    list->SetCached(true);  // rows that do not exist are then not made

    qx::IntfRef<IDataItemBase> row;
    held->ItemBase(0, row.Out());
    const bool offered = cls == &TDataListBase::Class();
    ASSERT_EQ(static_cast<bool>(row), offered);
    if (offered) {
      EXPECT_EQ(row->ReadAttr("op_status"), "2");
    }
    held->ItemBase(1, row.Out());
    EXPECT_FALSE(row);
    held->ItemBase(-1, row.Out());
    EXPECT_FALSE(row);
  }
}

}  // namespace
