// The framework's interfaces as other modules find them: each identifier
// against its registry text, the slots of the frame interface, and the
// objects that answer a query for each interface.

#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "libs/interfaces/trading_data.h"
#include "libs/interfaces/trading_request.h"
#include "libs/trading_framework/bin_objects.h"
#include "libs/trading_framework/column_intf.h"
#include "libs/trading_framework/func_list_xml.h"
#include "libs/trading_framework/multi_lang_frame.h"
#include "libs/trading_framework/param_entry.h"
#include "libs/trading_framework/tests/trading_test_support.h"
#include "libs/trading_framework/trader_base_frame.h"
#include "libs/trading_framework/trading.h"
#include "libs/trading_framework/trading_factory.h"

namespace {

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" of an identifier.
std::string Text(const TGUID& g) {
  // The text takes 38 characters and a terminating zero, 39 bytes in all, so it fits.
  char text[40];
  // D1 to D3 are printed as numbers and D4 byte by byte, its first two bytes before the last
  // hyphen. The digits are upper case like the registry texts, since the comparison is by exact
  // text.
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.D1, g.D2, g.D3,
                g.D4[0], g.D4[1], g.D4[2], g.D4[3], g.D4[4], g.D4[5], g.D4[6], g.D4[7]);
  return text;
}

// Other modules ask for an interface by the value of its identifier. A changed digit would still
// compile, but their queries would no longer find the interface, so the values are fixed here as
// text.
TEST(FrameworkInterfaces, IdentifiersAreTheRegisteredOnes) {
  struct Case {
    TGUID iid;
    const char* text;
  } cases[] = {
      {IMultiLangFrame::IID, "{C90CA3C5-E867-4B81-A66E-DAF5995F508B}"},
      {IReqBase::IID, "{E4EDC562-B8DF-4DD6-A4F5-59A550BFEBCF}"},
      {IPropAccess::IID, "{7EBA4499-C92B-46EB-8022-2A0D3768644C}"},
      {INodeDataItem::IID, "{86DCC5C1-A6B9-4876-B4F5-456B1B6127B5}"},
      {IReqConfig::IID, "{6D7B3B0F-3033-4C94-94A7-D5E873A6BE1F}"},
      {IReqParamConfig::IID, "{73DC507A-13D8-47AA-BF39-E5A346D6009D}"},
      {IFuncItemXML::IID, "{46807EED-191B-4046-8CAD-4FC33805D987}"},
      {IDataListObject::IID, "{279C7F08-36A4-49EE-86E7-D337F00E69CD}"},
      {IDataFactory::IID, "{F244BAAA-3664-45F9-81A4-C4E4487D54D3}"},
      {IHandleAllocater::IID, "{F022B4C9-9453-4156-B63D-A7A03222A3D3}"},
      {ITradingFactory::IID, "{B04273C4-CCBF-4E96-8B7E-1B737513FB7B}"},
      {ITradingAnswer::IID, "{B81E7884-464B-4211-B88E-E9559479C90D}"},
      {ITradingBinObject::IID, "{08D46C96-0EF3-430B-9B70-E49EE9E741AE}"},
      {ITraderFrame::IID, "{5B370152-39A3-476C-B7EE-4C99951FE889}"},
      {ITradingReq::IID, "{E1CC7BDA-85E2-4A7C-AF46-2D994AF33BC2}"},
      {ITradingBinReq::IID, "{6E033D31-35EA-4ABA-BE4F-CA5D96EBD169}"},
      {IDataListBase::IID, "{703CBCB4-DF6E-4EB2-B86A-55BCFF47F0A9}"},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(c.iid), c.text);
}

// The slot of a virtual method, counted from 0 with IInterface's three (the
// Itanium ABI stores 1 + the slot's byte offset in a pointer to a virtual
// member function).
template <typename F>
size_t SlotOf(F method) {
  // In this ABI a pointer to a member function is two words, the function word and an adjustment
  // of the object pointer. Another size would mean another layout, and the reading below would be
  // meaningless.
  static_assert(sizeof(F) == 2 * sizeof(uintptr_t));
  uintptr_t word = 0;
  // Only the first word is copied, which is the one that holds the slot.
  std::memcpy(&word, &method, sizeof word);
  // With 8-byte pointers a method at byte offset 24 is stored as 25, and (25 - 1) / 8 gives slot
  // 3. This holds for virtual methods only; for others the word is a code address.
  return (word - 1) / sizeof(void*);
}

// Modules built separately call the frame by slot number and not by name. Moving or inserting a
// method would compile without complaint and make them call the wrong one.
TEST(FrameworkInterfaces, TheFrameInterfaceHasItsTwentyOneSlots) {
  // The first and last of the three inherited methods are pinned to slots 0 and 2, so the frame's
  // own methods begin at 3.
  EXPECT_EQ(SlotOf(&ITraderFrame::QueryInterface), 0u);
  EXPECT_EQ(SlotOf(&ITraderFrame::Release), 2u);
  // The order of this list is the required order of the slots. A new method has to be entered here
  // at the place it has in the interface.
  const size_t slots[] = {
      SlotOf(&ITraderFrame::GetFunctionID),   SlotOf(&ITraderFrame::SetFunctionID),
      SlotOf(&ITraderFrame::GetFrameName),    SlotOf(&ITraderFrame::SetFrameName),
      SlotOf(&ITraderFrame::ConfirmProtocol), SlotOf(&ITraderFrame::FrameHook1),
      SlotOf(&ITraderFrame::Activate),        SlotOf(&ITraderFrame::IsReady),
      SlotOf(&ITraderFrame::Deactivate),      SlotOf(&ITraderFrame::FrameHook2),
      SlotOf(&ITraderFrame::InitFrame),       SlotOf(&ITraderFrame::FinalizeFrame),
      SlotOf(&ITraderFrame::FrameHook3),      SlotOf(&ITraderFrame::GetFrameID),
      SlotOf(&ITraderFrame::SetFrameID),      SlotOf(&ITraderFrame::FrameHook4),
      SlotOf(&ITraderFrame::SetParamIntf),    SlotOf(&ITraderFrame::GetSkipRegister),
      SlotOf(&ITraderFrame::SetSkipRegister), SlotOf(&ITraderFrame::GetOwnerHandle),
      SlotOf(&ITraderFrame::SetOwnerHandle),
  };
  ASSERT_EQ(std::size(slots), 21u);
  // GetFunctionID at index 0 must be in slot 3 and SetOwnerHandle at index 20 in slot 23. The
  // index in the message tells which entry moved.
  for (size_t i = 0; i < std::size(slots); ++i) EXPECT_EQ(slots[i], 3 + i) << "method " << i;
}

// Whether the object answers a query for the interface.
bool Offers(IInterface* object, const TGUID& iid) {
  void* out = nullptr;
  // Both are required: a found result with a null pointer counts as not offered.
  if (object->QueryInterface(iid, &out) != qx::kIntfFound || out == nullptr) return false;
  // A successful query hands out a reference of its own. It is given back at once, so asking does
  // not change the object's lifetime.
  static_cast<IInterface*>(out)->Release();
  return true;
}

class FrameworkObjectsTest : public qxtest::StandinFolderTest {};

TEST_F(FrameworkObjectsTest, ObjectsAnswerQueriesForTheirInterfaces) {
  // The function list is written before FuncListXML() is first used below, which looks up function
  // 5 in it.
  WriteParam("FuncList", "<FuncList><item ID=\"5\" Caption=\"c\" TimeOut=\"9\"/></FuncList>");

  qx::IntfRef<IParamParser> parser;
  ParamEntry()->XMLParser(parser);
  ASSERT_TRUE(parser);
  const std::string xml = "<r><item Name=\"a\"><param Name=\"p\" SetType=\"1\" Value=\"2\"/></item></r>";
  ASSERT_TRUE(parser->LoadXML(xml.data(), xml.size()));
  // Takes the first child named item under the root; TNodeData and TReqConfig below are both built
  // over this same node.
  PParamNode item = parser->Child(parser->DocumentElement(), 0, "item");

  auto node = qx::IntfRef<TNodeData>::Share(new TNodeData(parser.Get(), item));
  IInterface* nodeIntf = static_cast<INodeIntf*>(node.Get());
  EXPECT_TRUE(Offers(nodeIntf, INodeIntf::IID));
  EXPECT_TRUE(Offers(nodeIntf, IPropAccess::IID));
  EXPECT_TRUE(Offers(nodeIntf, INodeDataItem::IID));

  auto config = qx::IntfRef<TReqConfig>::Share(new TReqConfig(parser.Get(), item));
  auto reqConfig = qx::QueryIntf<IReqConfig>(static_cast<INodeIntf*>(config.Get()));
  ASSERT_TRUE(reqConfig);
  // The item has a single param element, so index 0 is the only valid one.
  EXPECT_EQ(reqConfig->ParamCount(), 1);
  qx::IntfRef<IReqParamConfig> param;
  reqConfig->ParamByName("p", param.Out());
  ASSERT_TRUE(param);
  // The attribute SetType="1" is read as true, while Value stays text.
  EXPECT_TRUE(param->SetType());
  EXPECT_EQ(param->Value(), "2");
  // Index 1 is one past the end. The variable still held the parameter "p", so the check also
  // shows that a failed lookup empties it.
  reqConfig->Param(1, param.Out());
  EXPECT_FALSE(param);

  auto function = FuncListXML()->FuncByID(5);
  ASSERT_TRUE(function);
  auto funcItem = qx::QueryIntf<IFuncItemXML>(static_cast<INodeIntf*>(function.Get()));
  ASSERT_TRUE(funcItem);
  EXPECT_EQ(funcItem->Caption(), "c");
  // The attribute TimeOut="9" arrives as a number.
  EXPECT_EQ(funcItem->TimeOut(), 9);

  TDataList* list = TDataList::Class().create(1);
  auto held = qx::IntfRef<IDataList>::Share(static_cast<IDataList*>(list));
  EXPECT_TRUE(Offers(held.Get(), IDataListObject::IID));

  EXPECT_TRUE(Offers(static_cast<IDataFactory*>(DataFactory()), IDataFactory::IID));
  // One factory object answers for both handing out handles and making requests, so both queries
  // start from the same pointer.
  EXPECT_TRUE(Offers(static_cast<ITradingFactory*>(TradingFactory()), IHandleAllocater::IID));
  EXPECT_TRUE(Offers(static_cast<ITradingFactory*>(TradingFactory()), ITradingFactory::IID));

  qx::IntfRef<ITradingReq> request = TradingFactory()->CreateRequest(TTradingBin::Class(), 1);
  ASSERT_TRUE(request);
  EXPECT_TRUE(Offers(request.Get(), ITradingBinObject::IID));
  // The request and its answer side are two interfaces of one object. The answer is reached by
  // query and keeps a reference of its own.
  auto answer = qx::QueryIntf<ITradingAnswer>(request.Get());
  ASSERT_TRUE(answer);
  // The answer side reports a bad answer; nothing is raised out of it.
  answer->ParseAnswer("not a message");
  // Answered means only that an answer has come in. A bad one sets it too, so callers must check
  // the success flag separately.
  EXPECT_TRUE(answer->GetAnswered());
  EXPECT_FALSE(answer->GetSucceeded());
  std::string error;
  answer->GetErrorMessage(error);
  EXPECT_FALSE(error.empty());
  // Querying back from the answer must lead to the very pointer the test started from, which shows
  // that both sides belong to the same object.
  EXPECT_EQ(qx::QueryIntf<ITradingReq>(answer.Get()).Get(), request.Get());
}

}  // namespace
