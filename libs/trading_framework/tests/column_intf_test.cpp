// Table columns, request configurations and the function list from real
// "Tables" and "FuncList" files of a temporary installation.

#include <string>

#include <gtest/gtest.h>

#include "libs/trading_framework/column_intf.h"
#include "libs/trading_framework/func_list_xml.h"
#include "libs/trading_framework/tests/trading_test_support.h"

namespace {

// Item 3028 covers the column attributes, and bs is the conversion table its entrust_bs column
// names. A links to B and B to C, the only one of the three with a column. loop1, loop2, self and
// dangling never lead to a table with columns. The request configuration named 3028 sits under
// ReqParam, apart from the table of the same name.
const char kTables[] =
    "<?xml version=\"1.0\" encoding=\"GB2312\"?><Tables>"
    "<item Name=\"3028\" DefaultSortDirction=\"1\" DefaultSortIndex=\"2\">"
    " <column Name=\"stock_code\" DispName=\"证券代码\" Index=\"0\"/>"
    " <column Name=\"entrust_bs\" DispName=\"买卖\" Index=\"1\" Visible=\"0\" SortIndex=\"4\" "
    "ConvertTable=\"bs\""
    "  AmountIndex=\"a\" HLAmountIndex=\"b\" HLColIndex=\"c\" HLType=\"d\" HZIndex=\"e\"/>"
    " <column Name=\"x'y\" Index=\"oops\" Visible=\"yes\"/>"
    " <sumcolumn Name=\"amount\"/><hzcolumn Name=\"h1\"/><hzcolumn Name=\"h2\"/>"
    "</item>"
    "<item Name=\"bs\"><column Name=\"1\" DispName=\"买入\"/><column Name=\"2\" DispName=\"卖出\"/></item>"
    "<item Name=\"A\" LinkTable=\"B\"/><item Name=\"B\" LinkTable=\"C\"/><item Name=\"C\"><column "
    "Name=\"c\"/></item>"
    "<item Name=\"loop1\" LinkTable=\"loop2\"/><item Name=\"loop2\" LinkTable=\"loop1\"/>"
    "<item Name=\"self\" LinkTable=\"self\"/>"
    "<item Name=\"dangling\" LinkTable=\"nowhere\"/>"
    "<ReqParam>"
    " <item Name=\"3028\"><param Name=\"entrust_bs\" SetType=\"3\" Value=\"IF([bs]='B','1','2')\"/>"
    "  <param Name=\"stock_code\" SetType=\"2\" Value=\"[code]\"/><param Name=\"odd\" SetType=\"-1\"/>"
    "  <param Name=\"none\"/></item>"
    "</ReqParam></Tables>";

// Item 3028 sets each attribute the tests read; 3029 has only its ID, so whatever is read from it
// is a default.
const char kFuncList[] =
    "<FuncList>"
    "<item ID=\"3028\" Caption=\"风险测评\" Action=\"7\" TimeOut=\"12\" Color=\"255\" imgIndex=\"3\""
    " Entry=\"e\" Hint=\"h\" ShortCut=\"F2\" Visible=\"False\"/>"
    "<item ID=\"3029\"/>"
    "</FuncList>";

class ColumnIntfTest : public qxtest::StandinFolderTest {
 protected:
  // Both files are written before a test body runs, so its first lookup already finds them.
  void SetUp() override {
    StandinFolderTest::SetUp();
    WriteParam("Tables", kTables);
    WriteParam("FuncList", kFuncList);
  }
  // Gives an empty reference when the table has no such column, so a caller must check the result
  // before using it. The table itself must not be null.
  static qx::IntfRef<IColumn> ColumnOf(ITableData* table, const std::string& name) {
    qx::IntfRef<IColumn> column;
    table->ColumnByName(name, column.Out());
    return column;
  }
};

TEST_F(ColumnIntfTest, ColumnsWithTheirAttributesAndDefaults) {
  qx::IntfRef<ITableData> table;
  TableList()->TableByName("3028", table);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->ColumnCount(), 3);
  EXPECT_EQ(table->SumColumnCount(), 1);
  EXPECT_EQ(table->HzColumnCount(), 2);
  EXPECT_EQ(table->DefaultSortDirction(), 1);
  EXPECT_EQ(table->DefaultSortIndex(), 3);  // reported plus one

  struct Case {
    const char* name;
    const char* dispName;
    int index;
    bool visible;
    int sortIndex;
    const char* convertTable;
  } cases[] = {
      {"stock_code", "证券代码", 0, true, -1, ""},  // Visible absent: visible
      {"entrust_bs", "买卖", 1, false, 4, "bs"},
      {"x'y", "", 0, true, -1, ""},  // numbers that are not numbers read as their defaults
  };
  // The x'y row has two purposes: a name holding a quote must still be found by name, and Index
  // "oops" and Visible "yes" must read as 0 and true.
  for (const Case& c : cases) {
    auto column = ColumnOf(table.Get(), c.name);
    ASSERT_TRUE(column) << c.name;
    EXPECT_EQ(column->Name(), c.name);
    EXPECT_EQ(column->DispName(), c.dispName);
    EXPECT_EQ(column->Index(), c.index) << c.name;
    EXPECT_EQ(column->Visible(), c.visible) << c.name;
    EXPECT_EQ(column->SortIndex(), c.sortIndex) << c.name;
    EXPECT_EQ(column->ConvertTable(), c.convertTable);
  }
  // Each attribute holds its own letter, so two getters that were swapped would change the joined
  // text.
  auto bs = ColumnOf(table.Get(), "entrust_bs");
  EXPECT_EQ(bs->AmountIndex() + bs->HLAmountIndex() + bs->HLColIndex() + bs->HLType() + bs->HZIndex(),
            "abcde");
  EXPECT_FALSE(ColumnOf(table.Get(), ""));
  EXPECT_FALSE(ColumnOf(table.Get(), "missing"));

  qx::IntfRef<IColumn> column;
  table->Column(1, column.Out());
  EXPECT_EQ(column->Name(), "entrust_bs");
  // The valid positions are 0 to 2. The reference still holds entrust_bs from the call before, so
  // this also shows that a failed lookup clears it.
  table->Column(3, column.Out());
  EXPECT_FALSE(column);
  table->Column(-1, column.Out());
  EXPECT_FALSE(column);
  // Summary columns of either kind are counted apart from the ordinary ones: position 1 here is
  // h2, not entrust_bs.
  table->HzColumn(1, column.Out());
  EXPECT_EQ(column->Name(), "h2");
  table->SumColumn(0, column.Out());
  EXPECT_EQ(column->Name(), "amount");

  // The conversion table, found once and kept.
  qx::IntfRef<ITableData> convert;
  bs->ConvertTableData(convert.Out());
  ASSERT_TRUE(convert);
  // In a conversion table the column's Name is the raw value and its DispName the text shown, so
  // value 2 gives 卖出.
  EXPECT_EQ(ColumnOf(convert.Get(), "2")->DispName(), "卖出");
  qx::IntfRef<ITableData> again;
  bs->ConvertTableData(again.Out());
  EXPECT_EQ(again.Get(), convert.Get());
  // stock_code names no conversion table, so the table left in the reference by the previous call
  // has to be cleared.
  ColumnOf(table.Get(), "stock_code")->ConvertTableData(again.Out());
  EXPECT_FALSE(again);

  // Writes go to the document in memory.
  bs->SetVisible(true);
  bs->SetDispName("方向");
  bs->SetSortIndex(9);
  // A second column object is fetched by name, so the new values can only reach it through the
  // document both share.
  auto reread = ColumnOf(table.Get(), "entrust_bs");
  EXPECT_TRUE(reread->Visible());
  EXPECT_EQ(reread->DispName(), "方向");
  EXPECT_EQ(reread->SortIndex(), 9);
}

TEST_F(ColumnIntfTest, LinkTablesAreFollowedToTheEndOfTheChain) {
  struct Case {
    const char* name;
    const char* firstColumn;  // NULL: no table
  } cases[] = {
      {"A", "c"},          {"B", "c"},        {"C", "c"},
      {"loop1", nullptr},  {"self", nullptr}, {"dangling", nullptr},
      {"absent", nullptr}, {"", nullptr},
  };
  for (const Case& c : cases) {
    // A new reference for each case keeps a table found for one name from passing as the result of
    // the next.
    qx::IntfRef<ITableData> table;
    TableList()->TableByName(c.name, table);
    if (c.firstColumn == nullptr) {
      // loop1 leads to loop2 and back to loop1: the search must notice this and end without a
      // table. A link to a missing table gives none either, not the linking item itself.
      EXPECT_FALSE(table) << c.name;
      continue;
    }
    ASSERT_TRUE(table) << c.name;
    qx::IntfRef<IColumn> column;
    table->Column(0, column.Out());
    ASSERT_TRUE(column);
    EXPECT_EQ(column->Name(), c.firstColumn);
  }
}

TEST_F(ColumnIntfTest, ColumnsNeedANodeAndAParser) {
  try {
    qx::IntfRef<IColumn>::Share(new TColumnIntf(nullptr, nullptr));
    ADD_FAILURE() << "no node accepted";
  } catch (const qx::vcl::Exception& e) {
    EXPECT_EQ(e.Message(), "TColumnIntf raise Error: No XMLNode");
  }
  // Without the parameter library there is no parser at all.
  qxtest::InstallFolder bare;
  bare.Copy("Ambrel.dll", qxtest::TestModule("trading/loader_only/Ambrel.dll"));
  bare.Copy("Param.dll", qxtest::TestModule("trading/Bare.dll"));
  bare.Enter();
  // The library is loaded from the bare folder first and the singletons are freed after it, so
  // that the lookups below do not answer from objects made earlier.
  ASSERT_NE(LoadLibraryA((bare.Path() + "Ambrel.dll").c_str()), nullptr);
  FreeAllSingletons();
  // The address of the folder object serves only as a node that is not null. It gets past the
  // check for a missing node tested above, so that the missing parser is what raises; it must
  // never be read as a node.
  EXPECT_THROW(new TColumnIntf(nullptr, reinterpret_cast<PParamNode>(&bare)), qx::vcl::EAssertionFailed);
  qx::IntfRef<ITableData> table;
  // Unlike the constructor, the lookups do not raise without a parser: they give no table, -1 and
  // no configuration.
  TableList()->TableByName("3028", table);
  EXPECT_FALSE(table);
  EXPECT_EQ(FuncListXML()->ActionOf(3028), -1);
  EXPECT_FALSE(ReqConfigs()->ConfigByName("3028"));
}

TEST_F(ColumnIntfTest, RequestConfigurationsAndTheirParameters) {
  auto config = ReqConfigs()->ConfigByName("3028");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->ParamCount(), 4);
  // SetType is not a plain test for nonzero: 3 and -1 read as true, while 2 and an absent
  // attribute read as false.
  struct Case {
    int index;
    const char* name;
    bool setType;
    const char* value;
  } cases[] = {
      {0, "entrust_bs", true, "IF([bs]='B','1','2')"},
      {1, "stock_code", false, "[code]"},
      {2, "odd", true, ""},
      {3, "none", false, ""},
  };
  for (const Case& c : cases) {
    auto param = config->Param(c.index);
    ASSERT_TRUE(param);
    EXPECT_EQ(param->Name(), c.name);
    EXPECT_EQ(param->SetType(), c.setType) << c.name;
    EXPECT_EQ(param->Value(), c.value);
  }
  EXPECT_FALSE(config->Param(4));
  EXPECT_FALSE(config->ParamByName(""));
  auto byName = config->ParamByName("stock_code");
  ASSERT_TRUE(byName);
  // A copy of its own: writes stay in it.
  byName->SetValue("'600000'");
  byName->SetSetType(true);
  // The flag is written back as 1, replacing the 2 of the file, and the attributes keep their
  // order.
  EXPECT_EQ(byName->GetXML(), "<param Name=\"stock_code\" SetType=\"1\" Value=\"'600000'\"/>");
  EXPECT_EQ(config->ParamByName("stock_code")->Value(), "[code]");
  EXPECT_FALSE(ReqConfigs()->ConfigByName("9999"));
  EXPECT_THROW(new TReqParamConfig(nullptr, nullptr), qx::vcl::Exception);
}

TEST_F(ColumnIntfTest, FunctionListItemsByNumber) {
  auto item = FuncListXML()->FuncByID(3028);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->Caption(), "风险测评");
  EXPECT_EQ(item->ID(), 3028);
  EXPECT_EQ(item->Action(), 7);
  EXPECT_EQ(item->TimeOut(), 12);
  EXPECT_EQ(item->Color(), 255);
  EXPECT_EQ(item->imgIndex(), 3);
  EXPECT_EQ(item->Entry() + item->Hint() + item->ShortCut(), "ehF2");
  EXPECT_FALSE(item->Visible());

  // Absent attributes do not share one default: TimeOut and imgIndex read as -1, Action and Color
  // as 0, and Visible as true.
  auto bare = FuncListXML()->FuncByID(3029);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->TimeOut(), -1);
  EXPECT_EQ(bare->imgIndex(), -1);
  EXPECT_EQ(bare->Action(), 0);
  EXPECT_EQ(bare->Color(), 0);
  EXPECT_TRUE(bare->Visible());
  EXPECT_EQ(FuncListXML()->ActionOf(3028), 7);
  // -1 means that the list has no such function, which differs from the 0 that item 3029 gives for
  // its absent Action.
  EXPECT_EQ(FuncListXML()->ActionOf(1), -1);

  struct Visible {
    const char* text;
    bool visible;
  } texts[] = {{"True", true}, {"false", false}, {"TRUE", true}, {"0", false},    {"1", true},
               {"-1", true},   {"0.0", false},   {"", true},     {"maybe", true}, {" 0 ", false}};
  // Only a false word or a number equal to zero hides the item, so "0.0" and " 0 " do, while empty
  // or unknown text leaves it visible. The same item is rewritten each time, so the getter must
  // read the attribute anew on each call.
  for (const Visible& v : texts) {
    item->WriteAttr("Visible", v.text);
    EXPECT_EQ(item->Visible(), v.visible) << v.text;
  }
}

}  // namespace
