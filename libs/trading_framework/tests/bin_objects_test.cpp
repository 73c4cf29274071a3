// Answer data sets: text-pack sections of trading answers loaded into data
// sets with the column definitions of "Tables", queried by row and column,
// and the bad answers they refuse, small ones in memory and large ones
// through a temporary file; rows read from the answer's table agree with
// the same rows once they are in the document.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/trading_framework/bin_objects.h"
#include "libs/trading_framework/req_base.h"
#include "libs/trading_framework/system_const.h"
#include "libs/trading_framework/tests/trading_test_support.h"
#include "standins/dlls/trading/nucleo/nucleo_control.h"

namespace {

const char kTables[] =
    "<?xml version=\"1.0\" encoding=\"GB2312\"?><Tables>"
    "<item Name=\"7001\">"
    " <column Name=\"stock_code\" DispName=\"证券代码\" Index=\"3\"/>"
    " <column Name=\"entrust_bs\" DispName=\"买卖&quot;方向\" Index=\"5\" Visible=\"0\" ConvertTable=\"bs\"/>"
    "</item>"
    "<item Name=\"bs\"><column Name=\"1\" DispName=\"买入\"/><column Name=\"2\" "
    "DispName=\"卖&lt;出\"/><column Name=\"3\" DispName=\"撤&#9;单\"/></item>"
    "<item Name=\"7002\" LinkTable=\"7001\"/>"
    "</Tables>";

// A text pack of one data set: the names, then the rows.
std::string PackOf(const std::vector<std::string>& names, const std::vector<std::vector<std::string>>& rows) {
  TPack pack;
  TPackSection& section = pack.Section(0);
  section.SetHeader(static_cast<int>(names.size()), static_cast<int>(rows.size()));
  section.AddNames(names);
  for (const auto& row : rows) section.AddValues(row);
  return pack.Text();
}

class BinObjectsTest : public qxtest::StandinFolderTest {
 protected:
  void SetUp() override {
    StandinFolderTest::SetUp();
    WriteParam("Tables", kTables);
    m_core = Export<PFN_QxNucleoControl>("Nucleo.dll", "QxNucleoControl")();
    ASSERT_NE(m_core, nullptr);
    m_core->Reset();
  }
  // A data set of the class for the function number, loaded from the bytes.
  qx::IntfRef<IDataList> Load(int functionNo, const std::string& bytes,
                              const TDataListClass& cls = TDataList::Class()) {
    TDataList* list = cls.create(functionNo);
    auto held = qx::IntfRef<IDataList>::Share(static_cast<IDataList*>(list));
    TUnpack unpack;
    unpack.Parse(bytes);
    list->LoadSection(unpack.Section(0));
    return held;
  }
  static std::string Attr(IDataList* list, int row, const std::string& name) {
    qx::IntfRef<IDataItem> item;
    list->Item(row, item.Out());
    return item ? item->ReadAttr(name) : "<no row>";
  }
  static std::string ColumnXml(IDataList* list, int index) {
    qx::IntfRef<IColumn> column;
    list->Column(index, column.Out());
    std::string xml;
    if (column) column->GetXML(xml);
    return xml;
  }
  // Files left in the temporary folder.
  std::vector<std::string> TempFiles() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(m_folder.Path() + "Temp", ec)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }
  INucleoControl* m_core = nullptr;
};

TEST_F(BinObjectsTest, ColumnsTakeTheirDefinitionsAndValuesAreMadeSafe) {
  // A fixture as the server writes it: blank-padded counts, 0x01 after each field.
  const std::string bytes = std::string("    3\x01         2\x01") + "stock_code\x01" + "entrust_bs\x01" +
                            "remark\x01" + "600000\x01" + "1\x01" + "a<b&c\"d>e\tf\x02g\x01" + "000001\x01" +
                            "2\x01" + "\x81\x40\xb9\xc9\xc6\xb1\x01";
  auto list = Load(7001, bytes);
  ASSERT_EQ(list->ColumnCount(), 3);
  ASSERT_EQ(list->Count(), 2);
  EXPECT_EQ(ColumnXml(list.Get(), 0),
            "<Column Index=\"0\" Name=\"stock_code\" DispName=\"证券代码\" Visible=\"1\" SortIndex=\"3\" "
            "ConvertTable=\"\"/>");
  EXPECT_EQ(
      ColumnXml(list.Get(), 1),
      "<Column Index=\"1\" Name=\"entrust_bs\" DispName=\"买卖&quot;方向\" Visible=\"0\" SortIndex=\"5\" "
      "ConvertTable=\"bs\"/>");
  // No definition: its own name, hidden.
  EXPECT_EQ(ColumnXml(list.Get(), 2),
            "<Column Index=\"2\" Name=\"remark\" DispName=\"remark\" Visible=\"0\" SortIndex=\"-1\" "
            "ConvertTable=\"\"/>");

  qx::IntfRef<IDataItem> first, second;
  list->Item(0, first.Out());
  list->Item(1, second.Out());
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->Value(0), "600000");
  EXPECT_EQ(first->Value(2), "a b c d e f g");
  EXPECT_EQ(first->DisplayValue(1), "买入");
  EXPECT_EQ(first->ReadAttr("entrust_bs_disvalue"), "买入");
  EXPECT_EQ(second->DisplayValue(1), "卖<出");   // the configuration's text, escaped and read back
  EXPECT_EQ(second->DisplayValue(0), "000001");  // no conversion: the value
  // GBK bytes, also those outside GB2312, pass the GB2312 declaration unchanged.
  EXPECT_EQ(second->Value(2), "\x81\x40\xb9\xc9\xc6\xb1");
  EXPECT_EQ(first->Value(7), "");  // no such column
  second->SetDisplayValue(1, "改");
  EXPECT_EQ(second->DisplayValue(1), "改");
  second->SetValue(0, "600036");
  EXPECT_EQ(second->Value(0), "600036");

  // A function whose table links to another takes that table's columns.
  auto linked = Load(7002, bytes);
  EXPECT_EQ(ColumnXml(linked.Get(), 0).find("DispName=\"证券代码\"") != std::string::npos, true);
}

TEST_F(BinObjectsTest, RowsByIndexAttributesValuesAndEnumeration) {
  auto list = Load(7001, PackOf({"stock_code", "entrust_bs", "amount"}, {{"600000", "1", "100"},
                                                                         {"600036", "2", "200"},
                                                                         {"600000", "2", "300"},
                                                                         {"a\"b'c", "1", "400"}}));
  ASSERT_EQ(list->Count(), 4);
  struct Case {
    std::vector<std::string> names, values;
    const char* amount;  // NULL: no row
  } cases[] = {
      {{"stock_code"}, {"600000"}, "100"},
      {{"stock_code", "entrust_bs"}, {"600000", "2"}, "300"},
      {{"entrust_bs", "stock_code"}, {"2", "600036"}, "200"},
      {{"stock_code"}, {"a b'c"}, "400"},  // stored with a blank for the double quote
      {{"stock_code"}, {"a\"b'c"}, nullptr},
      {{"stock_code"}, {"600001"}, nullptr},
      {{"stock_code"}, {"x\"] | //Item[@amount=\"100"}, nullptr},  // a value, not a path
      {{"no such"}, {"1"}, nullptr},                               // not a name
      {{}, {}, "100"},                                             // "0=0": the first row
  };
  for (const Case& c : cases) {
    qx::IntfRef<IDataItem> found;
    list->FindByValues(c.names, c.values, found.Out());
    if (c.amount == nullptr) {
      EXPECT_FALSE(found) << c.values.size();
    } else {
      ASSERT_TRUE(found) << c.amount;
      EXPECT_EQ(found->ReadAttr("amount"), c.amount);
    }
  }
  EXPECT_THROW(list->FindByValues({"a", "b"}, {"1"}, nullptr), qx::vcl::EAssertionFailed);

  qx::IntfRef<IDataItem> row;
  list->ItemByAttr("amount", "300", row.Out());
  ASSERT_TRUE(row);
  EXPECT_EQ(row->ReadAttr("stock_code"), "600000");
  list->ItemByColumnValue(0, "600036", row.Out());
  ASSERT_TRUE(row);
  EXPECT_EQ(row->ReadAttr("amount"), "200");
  list->ItemByColumnValue(9, "600036", row.Out());
  EXPECT_FALSE(row);

  // Exists and FindByItem take the values from a row of another data set.
  auto other = Load(7001, PackOf({"stock_code", "entrust_bs", "amount"}, {{"600000", "2", "999"}}));
  qx::IntfRef<IDataItem> probe;
  other->Item(0, probe.Out());
  EXPECT_TRUE(list->Exists(probe.Get(), {"stock_code", "entrust_bs"}));
  list->FindByItem(probe.Get(), {"stock_code", "entrust_bs"}, row.Out(), false);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->ReadAttr("amount"), "300");
  probe->WriteAttr("entrust_bs", "9");
  EXPECT_FALSE(list->Exists(probe.Get(), {"stock_code", "entrust_bs"}));
  list->FindByItem(probe.Get(), {"entrust_bs"}, row.Out(), false);
  EXPECT_FALSE(row);
  EXPECT_EQ(list->Count(), 4);
  list->FindByItemValue(probe.Get(), "entrust_bs", row.Out(), true);  // made: a copy of the probe
  ASSERT_TRUE(row);
  EXPECT_EQ(list->Count(), 5);
  EXPECT_EQ(Attr(list.Get(), 4, "amount"), "999");
  EXPECT_EQ(Attr(other.Get(), 0, "amount"), "999");  // the source stays

  // The enumerator walks the rows there were when it was made.
  qx::IntfRef<IDataListEnumerator> walk;
  list->GetEnumerator(walk.Out());
  std::vector<std::string> amounts;
  while (walk->MoveNext()) {
    qx::IntfRef<IDataItem> current;
    walk->GetCurrent(current.Out());
    amounts.push_back(current->ReadAttr("amount"));
  }
  EXPECT_EQ(amounts, (std::vector<std::string>{"100", "200", "300", "400", "999"}));

  // Reading one row past the end appends an empty row.
  list->Item(5, row.Out());
  ASSERT_TRUE(row);
  EXPECT_EQ(row->ReadAttr("amount"), "");
  EXPECT_EQ(list->Count(), 6);
}

TEST_F(BinObjectsTest, InsertAndRemoveWithAndWithoutTheCache) {
  for (bool cached : {false, true}) {
    SCOPED_TRACE(cached);
    auto list = Load(7001, PackOf({"n"}, {{"0"}, {"1"}, {"2"}}));
    list->SetCached(cached);
    EXPECT_EQ(list->GetCached(), cached);
    qx::IntfRef<IDataItem> source, made;
    list->Item(2, source.Out());
    list->Insert(1, source.Get(), made.Out());
    ASSERT_TRUE(made);
    std::vector<std::string> order;
    for (int i = 0; i < list->Count(); ++i) order.push_back(Attr(list.Get(), i, "n"));
    EXPECT_EQ(order, (std::vector<std::string>{"0", "2", "1", "2"}));

    list->Remove(made.Get());
    EXPECT_FALSE(list->GetCached());  // a removal drops the cache
    order.clear();
    for (int i = 0; i < list->Count(); ++i) order.push_back(Attr(list.Get(), i, "n"));
    EXPECT_EQ(order, (std::vector<std::string>{"0", "1", "2"}));

    // With the cache, rows past the end are not made.
    list->SetCached(true);
    qx::IntfRef<IDataItem> none;
    list->Item(3, none.Out());
    EXPECT_FALSE(none);
    EXPECT_EQ(list->Count(), 3);
  }
}

TEST_F(BinObjectsTest, SuccessIsRowZerosErrorNumber) {
  struct Case {
    std::vector<std::vector<std::string>> rows;
    const char* errorNoIsZero;  // NULL: no setting
    bool success;
    const char* error;
  } cases[] = {
      {{{"0", ""}}, nullptr, true, ""},
      {{{"5", "warn"}}, nullptr, true, "warn"},  // positive counts as 0 unless the setting is "1"
      {{{"5", "warn"}}, "0", true, "warn"},
      {{{"5", "warn"}}, "1", false, "warn"},
      {{{"-1", "refused"}}, nullptr, false, "refused"},
      {{{"abc", "x"}}, "1", true, "x"},  // not a number: 0
      {{{"0", ""}, {"-1", "second row"}}, nullptr, true, ""},
      {{}, nullptr, false, ""},
  };
  for (const Case& c : cases) {
    m_core->Reset();
    if (c.errorNoIsZero != nullptr) m_core->SetSetting("ErrorNoIsZero", c.errorNoIsZero);
    auto list = Load(7001, PackOf({"error_no", "error_info"}, c.rows));
    std::string text;
    EXPECT_EQ(list->IsSuccess(), c.success) << c.rows.size();
    EXPECT_EQ(list->GetError(text), !c.success && !c.rows.empty());
    EXPECT_EQ(text, c.error);
  }
}

TEST_F(BinObjectsTest, ColumnNamesThatAreNotNamesAreRefused) {
  const std::vector<std::string> bad = {
      "x=\"0\" error_no",  // would add an attribute to every row
      "a b",
      "1st",
      "stock_code",           // twice
      "entrust_bs_disvalue",  // clashes with the display column
  };
  for (const std::string& name : bad) {
    TDataList* list = TDataList::Class().create(7001);
    auto held = qx::IntfRef<IDataList>::Share(static_cast<IDataList*>(list));
    TUnpack unpack;
    const std::string other = name == "entrust_bs_disvalue" ? "entrust_bs" : "stock_code";
    unpack.Parse(PackOf({other, name}, {{"1", "0"}}));
    try {
      list->LoadSection(unpack.Section(0));
      ADD_FAILURE() << name << " accepted";
    } catch (const qx::vcl::Exception& e) {
      EXPECT_EQ(e.Message().rfind("应答数据列名无效：", 0), 0u) << e.Message();
    }
  }
}

// Chinese column names whose second byte is ASCII punctuation or a letter
// ("\xBA[", "\xA6~", "\x95\\", "\x81@", "\xB2]") are ordinary GBK: they load,
// answer every query by name and value, and print and read back unchanged.
TEST_F(BinObjectsTest, ColumnNamesWithAsciiTrailBytesWorkEndToEnd) {
  const std::vector<std::string> names = {"\xBA[", "\xA6~", "\x95\\", "\x81@", "\xB2]a"};
  const std::vector<std::string> first = {"v\xBA[", "1", "\xA6~x", "a", "b"};
  const std::vector<std::string> second = {"w", "2", "y", "\xB2]", "c"};
  for (bool cached : {false, true}) {
    SCOPED_TRACE(cached);
    auto list = Load(7001, PackOf(names, {first, second}));
    list->SetCached(cached);
    ASSERT_EQ(list->ColumnCount(), static_cast<int>(names.size()));
    ASSERT_EQ(list->Count(), 2);
    for (size_t c = 0; c < names.size(); ++c) {
      SCOPED_TRACE(c);
      qx::IntfRef<IColumn> column;
      list->Column(static_cast<int>(c), column.Out());
      ASSERT_TRUE(column);
      EXPECT_EQ(column->Name(), names[c]);
      EXPECT_EQ(Attr(list.Get(), 1, names[c]), second[c]);

      qx::IntfRef<IDataItem> found;
      list->ItemByAttr(names[c], first[c], found.Out());
      ASSERT_TRUE(found);
      EXPECT_EQ(found->Value(static_cast<int>(c)), first[c]);
      list->ItemByColumnValue(static_cast<int>(c), second[c], found.Out());
      ASSERT_TRUE(found);
      EXPECT_EQ(found->ReadAttr(names[0]), "w");
    }
    qx::IntfRef<IDataItem> found;
    list->FindByValues({names[0], names[2]}, {"w", "y"}, found.Out());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->ReadAttr(names[3]), "\xB2]");
    list->FindByValues({names[0], names[2]}, {"w", "x"}, found.Out());
    EXPECT_FALSE(found);

    // Written and read back through the document.
    qx::IntfRef<IDataItem> row;
    list->Item(0, row.Out());
    ASSERT_TRUE(row);
    row->WriteAttr(names[1], "\xCE~");
    EXPECT_EQ(row->ReadAttr(names[1]), "\xCE~");
    std::string xml;
    row->GetXML(xml);
    EXPECT_NE(xml.find(" \xA6~=\"\xCE~\""), std::string::npos) << xml;
  }
}

TEST_F(BinObjectsTest, RowsCarryTheCallersDataInTheRequestsDataSets) {
  auto list = Load(7001, PackOf({"n"}, {{"1"}}), TDataListBase::Class());
  EXPECT_TRUE(qx::QueryIntf<IDataListBase>(list.Get()));
  qx::IntfRef<IDataItem> row;
  list->Item(0, row.Out());
  auto base = qx::QueryIntf<IDataItemBase>(row.Get());
  ASSERT_TRUE(base);
  EXPECT_EQ(base->UserIndex(), -1);
  base->SetUserIndex(4);
  base->SetTempData("t");
  base->SetErrorNo("-2");
  base->SetErrorInfo("bad");
  EXPECT_EQ(base->UserIndex(), 4);
  EXPECT_EQ(base->TempData(), "t");
  EXPECT_FALSE(list->IsSuccess());
  // Plain data sets' rows do not offer it.
  auto plain = Load(7001, PackOf({"n"}, {{"1"}}));
  plain->Item(0, row.Out());
  EXPECT_FALSE(qx::QueryIntf<IDataItemBase>(row.Get()));
  EXPECT_FALSE(qx::QueryIntf<IDataListBase>(plain.Get()));
}

// Rows of 20 columns with long values: the document passes 3 MB.
std::string LargeAnswer(int rows) {
  std::vector<std::string> names;
  for (int c = 0; c < 20; ++c) names.push_back("col" + std::to_string(c));
  std::vector<std::vector<std::string>> values;
  for (int r = 0; r < rows; ++r) {
    std::vector<std::string> row;
    for (int c = 0; c < 20; ++c) row.push_back(std::to_string(r) + "_" + std::to_string(c) + "_证券");
    values.push_back(std::move(row));
  }
  return PackOf(names, values);
}

TEST_F(BinObjectsTest, LargeAnswersLoadThroughATemporaryFileThatGoes) {
  const std::string bytes = LargeAnswer(16000);
  auto list = Load(7001, bytes);
  ASSERT_EQ(list->Count(), 16000);
  EXPECT_EQ(list->ColumnCount(), 20);
  EXPECT_EQ(Attr(list.Get(), 15999, "col19"), "15999_19_证券");
  qx::IntfRef<IDataItem> row;
  list->ItemByAttr("col7", "12345_7_证券", row.Out());
  ASSERT_TRUE(row);
  EXPECT_EQ(row->Value(0), "12345_0_证券");
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(BinObjectsTest, AFailedLoadLeavesNoTemporaryFileAndRaisesText152) {
  const std::string large = LargeAnswer(16000);
  for (const std::string* bytes : {&large}) {
    auto fail = Export<void (*)(int)>("Param.dll", "QxParamFailLoads");
    ASSERT_NE(fail, nullptr);
    TDataList* list = TDataList::Class().create(7001);
    auto held = qx::IntfRef<IDataList>::Share(static_cast<IDataList*>(list));
    TUnpack unpack;
    unpack.Parse(*bytes);
    fail(1);
    try {
      list->LoadSection(unpack.Section(0));
      ADD_FAILURE() << "a failed load accepted";
    } catch (const qx::vcl::Exception& e) {
      EXPECT_EQ(e.Message(), "应答数据无法载入");
    }
    fail(0);
    EXPECT_TRUE(TempFiles().empty());
  }
  // A small answer fails the same way, in memory.
  auto fail = Export<void (*)(int)>("Param.dll", "QxParamFailLoads");
  TDataList* list = TDataList::Class().create(7001);
  auto held = qx::IntfRef<IDataList>::Share(static_cast<IDataList*>(list));
  TUnpack unpack;
  unpack.Parse(PackOf({"n"}, {{"1"}}));
  fail(1);
  EXPECT_THROW(list->LoadSection(unpack.Section(0)), qx::vcl::Exception);
  fail(0);
}

TEST_F(BinObjectsTest, ATemporaryFolderThatCannotBeWrittenFailsTheAnswer) {
  // A file where the folder should be.
  qxtest::WriteFileBytes(m_folder.Path() + "Temp", "not a folder");
  TDataList* list = TDataList::Class().create(7001);
  auto held = qx::IntfRef<IDataList>::Share(static_cast<IDataList*>(list));
  TUnpack unpack;
  unpack.Parse(LargeAnswer(16000));
  try {
    list->LoadSection(unpack.Section(0));
    ADD_FAILURE() << "no temporary file, yet loaded";
  } catch (const qx::vcl::Exception& e) {
    EXPECT_EQ(e.Message().rfind("应答数据无法写入临时文件", 0), 0u) << e.Message();
  }
  // The data set keeps what it had: empty.
  EXPECT_EQ(list->Count(), 0);
  // Small answers still load.
  TUnpack small;
  small.Parse(PackOf({"n"}, {{"1"}}));
  list->LoadSection(small.Section(0));
  EXPECT_EQ(list->Count(), 1);
}

// Every attribute a caller can read of every row, by name, by column and as
// displayed.
std::vector<std::string> ReadEverything(IDataList* list, const std::vector<qx::IntfRef<IDataItem>>& rows) {
  const std::vector<std::string> names = {
      "stock_code", "entrust_bs", "entrust_bs_disvalue", "remark", "error_no", "no_such", "a b",
      "",           "Index",      "stock_code_disvalue"};
  std::vector<std::string> out;
  for (const auto& row : rows) {
    for (const std::string& name : names) out.push_back(name + "=" + row->ReadAttr(name));
    for (int c = 0; c < list->ColumnCount(); ++c) {
      out.push_back(std::to_string(c) + ":" + row->Value(c) + "|" + row->DisplayValue(c));
    }
    out.push_back("error " + row->ErrorNo() + "," + row->ErrorInfo());
  }
  return out;
}

TEST_F(BinObjectsTest, RowsReadTheSameFromTheAnswerAsFromTheDocument) {
  // Values to be cleaned, GBK pairs (one with a trail byte that is a name
  // byte), a lone lead byte before a quote, converted values with and
  // without a display text (one with a control byte), an empty value.
  const std::string bytes =
      PackOf({"stock_code", "entrust_bs", "remark"}, {{"600000", "1", "a<b&c\"d>e\tf\x02g"},
                                                      {"000001", "2", "\x81\x40\xb9\xc9\xc6\xb1"},
                                                      {"\x81\"x", "3", ""},
                                                      {"", "4", "  "}});
  auto list = Load(7001, bytes);
  ASSERT_EQ(list->Count(), 4);
  std::vector<qx::IntfRef<IDataItem>> rows(4);
  for (int r = 0; r < 4; ++r) list->Item(r, rows[static_cast<size_t>(r)].Out());
  const std::vector<std::string> fromAnswer = ReadEverything(list.Get(), rows);
  EXPECT_EQ(rows[1]->ReadAttr("entrust_bs_disvalue"), "卖<出");
  EXPECT_EQ(rows[2]->ReadAttr("entrust_bs_disvalue"), "撤 单");  // a tab of the configuration
  EXPECT_EQ(rows[3]->ReadAttr("entrust_bs_disvalue"), "");
  EXPECT_EQ(rows[0]->ReadAttr("remark"), "a b c d e f g");

  // A row's XML needs the document: every row goes into it.
  std::string xml;
  rows[1]->GetXML(xml);
  EXPECT_EQ(xml,
            "<Item stock_code=\"000001\" entrust_bs=\"2\" entrust_bs_disvalue=\"卖&lt;出\" "
            "remark=\"\x81\x40\xb9\xc9\xc6\xb1\"/>");
  EXPECT_EQ(ReadEverything(list.Get(), rows), fromAnswer);
  std::vector<qx::IntfRef<IDataItem>> fresh(4);
  for (int r = 0; r < 4; ++r) list->Item(r, fresh[static_cast<size_t>(r)].Out());
  EXPECT_EQ(ReadEverything(list.Get(), fresh), fromAnswer);
  EXPECT_EQ(list->Count(), 4);
}

TEST_F(BinObjectsTest, RowsMadeBeforeTheDocumentHoldsThemKeepTheirOwnRow) {
  TDataList* raw = TDataList::Class().create(7001);
  auto list = qx::IntfRef<IDataList>::Share(static_cast<IDataList*>(raw));
  TUnpack answer;
  answer.Parse(PackOf({"n"}, {{"0"}, {"1"}, {"2"}}));
  raw->LoadSection(answer.Section(0));
  qx::IntfRef<IDataItem> first, second, third;
  list->Item(0, first.Out());
  list->Item(1, second.Out());
  list->Item(2, third.Out());
  // Removing the first row puts the rows into the document; the others move up.
  list->Remove(first.Get());
  ASSERT_EQ(list->Count(), 2);
  EXPECT_EQ(second->ReadAttr("n"), "1");
  EXPECT_EQ(third->ReadAttr("n"), "2");
  third->WriteAttr("n", "changed");
  EXPECT_EQ(Attr(list.Get(), 1, "n"), "changed");
  qx::IntfRef<IDataItem> now;
  list->Item(0, now.Out());
  auto held = qx::QueryIntf<INodeIntf>(second.Get());
  auto listed = qx::QueryIntf<INodeIntf>(now.Get());
  ASSERT_TRUE(held && listed);
  EXPECT_EQ(held->GetNode(), listed->GetNode());
  // The removed row still reads its own value.
  EXPECT_EQ(first->ReadAttr("n"), "0");

  // A row outlives its data set, and a new answer in the data set.
  qx::IntfRef<IDataItem> kept;
  list->Item(1, kept.Out());
  TUnpack unpack;
  unpack.Parse(PackOf({"n"}, {{"new"}}));
  raw->LoadSection(unpack.Section(0));
  EXPECT_EQ(Attr(list.Get(), 0, "n"), "new");
  list.Reset();
  EXPECT_EQ(kept->ReadAttr("n"), "changed");
}

TEST_F(BinObjectsTest, RowsThatCannotGoIntoTheDocumentRaiseAndStayReadable) {
  auto fail = Export<void (*)(int)>("Param.dll", "QxParamFailLoads");
  ASSERT_NE(fail, nullptr);
  const std::string large = LargeAnswer(16000);  // built once: slow under the sanitizers
  for (int rows : {3, 16000}) {
    SCOPED_TRACE(rows);
    auto list = Load(7001, rows == 16000 ? large : LargeAnswer(rows));
    EXPECT_TRUE(TempFiles().empty());  // large values are kept in a file already removed
    fail(1);
    qx::IntfRef<IDataItem> found;
    try {
      list->ItemByAttr("col1", "1_1_证券", found.Out());
      ADD_FAILURE() << "searched without a document";
    } catch (const qx::vcl::Exception& e) {
      EXPECT_EQ(e.Message(), "应答数据无法载入");
    }
    fail(0);
    EXPECT_TRUE(TempFiles().empty());
    EXPECT_EQ(list->Count(), rows);
    EXPECT_EQ(Attr(list.Get(), rows - 1, "col19"), std::to_string(rows - 1) + "_19_证券");
    list->ItemByAttr("col1", "1_1_证券", found.Out());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->ReadAttr("col0"), "1_0_证券");
  }

  // The temporary folder goes after a large answer was loaded.
  auto list = Load(7001, large);
  std::filesystem::remove_all(m_folder.Path() + "Temp");
  qxtest::WriteFileBytes(m_folder.Path() + "Temp", "not a folder");
  std::string xml;
  qx::IntfRef<IDataItem> row;
  list->Item(7, row.Out());
  try {
    row->GetXML(xml);
    ADD_FAILURE() << "no temporary file, yet in the document";
  } catch (const qx::vcl::Exception& e) {
    EXPECT_EQ(e.Message().rfind("应答数据无法写入临时文件", 0), 0u) << e.Message();
  }
  EXPECT_EQ(row->ReadAttr("col3"), "7_3_证券");
}

}  // namespace
