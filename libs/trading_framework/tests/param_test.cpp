// Parameter documents through the Param.dll stand-in, from real files of a
// temporary installation's parameter folder: the parser's paths and edits,
// documents as singletons with their language-change reload, node wrappers,
// and the GUI parameters applied to a frame's components.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/trading_framework/debug_entry.h"
#include "libs/trading_framework/gui_params.h"
#include "libs/trading_framework/multi_lang_frame.h"
#include "libs/trading_framework/param.h"
#include "libs/trading_framework/param_entry.h"
#include "libs/trading_framework/tests/trading_test_support.h"
#include "libs/trading_framework/vcl/std_controls.h"
#include "standins/dlls/trading/standin_probe.h"

namespace {

// A document of items in "Items.xml".
class TTestItems : public TNodeDataList {
  QX_SINGLETON_CLASS(TTestItems)

 public:
  std::string GetFileName() const override { return "Items.xml"; }
  std::string GetRootName() const override { return "Items"; }
};

// A document that saves itself when it goes.
std::vector<std::string> g_saved;
class TSavingItems : public TNodeDataList {
  QX_SINGLETON_CLASS(TSavingItems)

 public:
  std::string GetFileName() const override { return "Items.xml"; }
  std::string GetRootName() const override { return "Items"; }
  // Nothing is written to disk. The Version attribute is recorded instead, so a right value in
  // g_saved shows that the parse could still be read when Save ran, and the file keeps its old
  // content for the next instance.
  void Save() override { g_saved.push_back(ReadAttr("Version")); }
};

// XPath positions in the tests count the item elements from 1: item[4] is the one with the sub
// element, and count(item) gives 4 because the other element does not match the name. The third
// name decodes to both'" and so needs both kinds of quotes.
const char kItems[] =
    "<?xml version=\"1.0\" encoding=\"GB2312\"?>"
    "<Items Version=\"3\">"
    "<item Name=\"a'b\" Tag=\"12\" V=\"single\"/>"
    "<item Name='say \"hi\"' V=\"double\"/>"
    "<item Name='both&apos;&quot;' V=\"both\"/>"
    "<item Name=\"证券\" V=\"股票\" Tag=\"x\"><sub>正文</sub></item>"
    "<other/>"
    "</Items>";

class ParamTest : public qxtest::StandinFolderTest {
 protected:
  // The parser belongs to no document class. A failed load is only recorded as a test failure and
  // the parser is still returned, so a caller's ASSERT_TRUE on the result guards against a null
  // reference, not against an empty document.
  qx::IntfRef<IParamParser> FreeParser(const std::string& xml) {
    qx::IntfRef<IParamParser> parser;
    ParamEntry()->XMLParser(parser);
    EXPECT_TRUE(parser);
    if (parser) {
      EXPECT_TRUE(parser->LoadXML(xml.data(), xml.size()));
    }
    return parser;
  }
  // The trace text is read by asking the Debug.dll object for its probe interface. It stays empty
  // if the export is not found or the object does not answer to that interface.
  std::string Traces() {
    auto get = Export<PFN_GetDebugIntf>("Debug.dll", "GetDebugIntf");
    qx::IntfRef<IDebug> debug;
    if (get != nullptr) get(debug.Out());
    std::string text;
    if (auto probe = qx::QueryIntf<IStandinProbe>(debug.Get())) probe->Describe(text);
    return text;
  }
};

TEST_F(ParamTest, PathsReadGbkBytesUnderTheGb2312Declaration) {
  auto parser = FreeParser(kItems);
  ASSERT_TRUE(parser);
  // The root column is the name the document element must have, and an empty one accepts whatever
  // root there is. Where found is false, the value must be the default passed to ReadValue, here
  // "dflt".
  struct Case {
    const char* path;
    const char* root;
    bool found;
    const char* value;
  } cases[] = {
      {"@Version", "Items", true, "3"},
      {"@Version", "", true, "3"},
      {"item/@V", "Items", true, "single"},
      {"item[@Name=\"证券\"]/@V", "Items", true, "股票"},  // GBK on both sides of the comparison
      {"item[4]", "Items", true, "正文"},                  // an element's text
      {"item[4]/sub", "Items", true, "正文"},
      {"count(item)", "Items", true, "4"},
      {"item[9]/@V", "Items", false, "dflt"},
      {"item[@Name=\"none\"]", "Items", false, "dflt"},
      {"@Missing", "Items", false, "dflt"},
      {"item[", "Items", false, "dflt"},       // not XPath
      {"@Version", "Nowhere", false, "dflt"},  // no such root
  };
  for (const Case& c : cases) {
    std::string value;
    EXPECT_EQ(parser->ReadValue(c.path, nullptr, c.root, value, "dflt"), c.found) << c.path;
    EXPECT_EQ(value, c.value) << c.path;
  }
  // The text comes back as it was read, declaration included.
  std::string xml;
  parser->GetXML(nullptr, xml);
  EXPECT_NE(xml.find("encoding=\"GB2312\""), std::string::npos);
  EXPECT_NE(xml.find("V=\"股票\""), std::string::npos);
  // Loading the printed text again shows that the declaration and the bytes still agree after
  // GetXML, so the same GBK key finds the same item.
  auto again = FreeParser(xml);
  std::string value;
  EXPECT_TRUE(again->ReadValue("item[@Name=\"证券\"]/@V", nullptr, "Items", value, nullptr));
  EXPECT_EQ(value, "股票");
}

// GBK characters whose second byte is ASCII ("[", "~", "\\", "@", "]", a
// letter) are as good in names as any other: element and attribute names made
// of them load, answer paths and XPath, are written, counted and printed, and
// the printed text loads again. Other bytes from 0x80 up pass unchanged.
TEST_F(ParamTest, NamesWithAsciiTrailBytesReadWriteAndPrint) {
  // A hex escape in C++ takes in every hex digit that follows it, so each of these is followed by
  // a character that is not one. Putting a letter from a to f straight after an escape would
  // change the byte.
  const std::string doc =
      "<?xml version=\"1.0\" encoding=\"GB2312\"?>"
      "<\xB8\xF9 \xBA[=\"\xA6~\" \x95\\=\"1\"><\xB2]a \x81@=\"x\xBA\">t\x80\xFF\xF3\xB0\x80\x80</\xB2]a>"
      "<\xB2]a \x81@=\"y\"/></\xB8\xF9>";
  auto parser = FreeParser(doc);
  ASSERT_TRUE(parser);
  PParamNode root = parser->DocumentElement();
  ASSERT_NE(root, nullptr);
  std::string name;
  parser->NodeName(root, name);
  EXPECT_EQ(name, "\xB8\xF9");
  EXPECT_EQ(parser->ChildCount(root, "\xB2]a"), 2);
  // The last two paths use such names inside a predicate as well: the one with "y" picks the
  // second element, and the count sees only the first.
  struct Case {
    const char* path;
    const char* value;
  } cases[] = {
      {"@\xBA[", "\xA6~"},
      {"@\x95\\", "1"},
      {"\xB2]a/@\x81@", "x\xBA"},
      {"\xB2]a", "t\x80\xFF\xF3\xB0\x80\x80"},
      {"\xB2]a[@\x81@=\"y\"]/@\x81@", "y"},
      {"count(\xB2]a[@\x81@=\"x\xBA\"])", "1"},
  };
  for (const Case& c : cases) {
    std::string value;
    EXPECT_TRUE(parser->ReadValue(c.path, nullptr, nullptr, value, nullptr)) << c.path;
    EXPECT_EQ(value, c.value) << c.path;
  }
  EXPECT_NE(parser->SelectNode("\xB2]a[2]", nullptr, "\xB8\xF9"), nullptr);

  // WriteValue takes the root name first and the path third, while ReadValue takes the path first
  // and the root third. The element in the path does not exist yet, so the write has to make it
  // before it sets the attribute.
  EXPECT_TRUE(parser->WriteValue("\xB8\xF9", nullptr, "\xCE~/@\xA6[", "\xCE~"));
  PParamNode made = parser->AppendElement(root, "\xA6~");
  ASSERT_NE(made, nullptr);
  // With a node given and no root name, the path is relative to that node.
  EXPECT_TRUE(parser->WriteValue(nullptr, made, "@\x95\\", "z"));

  std::string xml;
  parser->GetXML(nullptr, xml);
  // Elements without content are printed in the short form, and the new names must come out with
  // both of their bytes intact.
  EXPECT_NE(xml.find("<\xCE~ \xA6[=\"\xCE~\"/>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<\xA6~ \x95\\=\"z\"/>"), std::string::npos) << xml;
  auto again = FreeParser(xml);
  ASSERT_TRUE(again);
  std::string value;
  EXPECT_TRUE(again->ReadValue("\xCE~/@\xA6[", nullptr, nullptr, value, nullptr));
  EXPECT_EQ(value, "\xCE~");
  EXPECT_TRUE(again->ReadValue("\xB2]a", nullptr, nullptr, value, nullptr));
  EXPECT_EQ(value, "t\x80\xFF\xF3\xB0\x80\x80");
}

TEST_F(ParamTest, DocumentsThatAreNotXmlLoadEmptyWithTheirReason) {
  // The same 10000 opening tags serve twice: alone they are a document that is never closed, and
  // with their closing tags they are a well-formed one.
  std::string nested;
  for (int i = 0; i < 10000; ++i) nested += "<a>";
  std::string closed = nested;
  for (int i = 0; i < 10000; ++i) closed += "</a>";
  // The text with a zero byte needs its explicit length of 4. Without it the string would end at
  // the first byte and repeat the empty case.
  const std::vector<std::string> bad = {
      "",          "<Items>", "<Items a=\"1\" a=", "<Items><item></Items>", std::string("\x00\x01\xff<", 4),
      "just text",
      nested,  // never closed
  };
  // One parser takes all the texts in turn, so a failed load must leave it usable for the next
  // one, and the good load at the end must clear the error.
  qx::IntfRef<IParamParser> parser;
  ParamEntry()->XMLParser(parser);
  ASSERT_TRUE(parser);
  for (const std::string& text : bad) {
    // Only the first 20 characters go into a failure message, since one of the texts is 30000
    // characters long.
    EXPECT_FALSE(parser->LoadXML(text.data(), text.size())) << text.substr(0, 20);
    std::string error, value;
    parser->GetError(error);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(parser->DocumentElement(), nullptr);
    EXPECT_FALSE(parser->ReadValue("@a", nullptr, nullptr, value, "d"));
    EXPECT_EQ(value, "d");
  }
  // Deeply nested documents that are well-formed load, print and are freed.
  ASSERT_TRUE(parser->LoadXML(closed.data(), closed.size()));
  std::string error, xml;
  parser->GetError(error);
  EXPECT_EQ(error, "");
  parser->GetXML(nullptr, xml);
  std::string printed;
  // The innermost element is empty and prints as a single short tag, so 9999 opening tags, that
  // one and 9999 closing tags make up the 10000 levels.
  for (int i = 0; i < 9999; ++i) printed += "<a>";
  printed += "<a/>";
  for (int i = 0; i < 9999; ++i) printed += "</a>";
  EXPECT_EQ(xml, printed);
}

TEST_F(ParamTest, RemovedNodesStayValidAndCanBePutBack) {
  auto parser = FreeParser("<r><x n=\"1\"/><x n=\"2\"/><x n=\"3\"/></r>");
  PParamNode root = parser->DocumentElement();
  ASSERT_NE(root, nullptr);
  // Child counts from 0 among the children of the given name, so index 1 is the element with
  // n="2". XPath positions count from 1.
  PParamNode second = parser->Child(root, 1, "x");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(parser->ParentNode(second), root);

  EXPECT_TRUE(parser->RemoveNode(root, second));
  EXPECT_FALSE(parser->RemoveNode(root, second));  // no longer a child
  EXPECT_EQ(parser->ChildCount(root, "x"), 2);
  // The removed node has no parent any more, but the pointer stays good for as long as the parser
  // lives in this test. The reads and the reinsertion below depend on that.
  EXPECT_EQ(parser->ParentNode(second), nullptr);
  std::string xml, value;
  parser->GetXML(nullptr, xml);
  EXPECT_EQ(xml, "<r><x n=\"1\"/><x n=\"3\"/></r>");
  EXPECT_TRUE(parser->ReadValue("@n", second, nullptr, value, nullptr));  // still readable
  EXPECT_EQ(value, "2");
  // A selection walks the tree from the root, so it no longer meets the removed node although a
  // direct read still does.
  EXPECT_EQ(parser->SelectNode("x[@n=\"2\"]", nullptr, nullptr), nullptr);

  // The same node goes back in front of the present first x, which turns the order 1, 3 into 2, 1,
  // 3.
  EXPECT_TRUE(parser->InsertBefore(root, second, parser->Child(root, 0, "x")));
  parser->GetXML(nullptr, xml);
  EXPECT_EQ(xml, "<r><x n=\"2\"/><x n=\"1\"/><x n=\"3\"/></r>");
  EXPECT_FALSE(parser->AppendNode(second, root));  // not into its own child

  // Nodes of another document are copied, never moved or written.
  auto other = FreeParser("<o k=\"v\"><deep><er/></deep></o>");
  PParamNode foreign = other->DocumentElement();
  EXPECT_FALSE(parser->AppendNode(root, foreign));
  EXPECT_FALSE(parser->WriteValue(nullptr, foreign, "@k", "changed"));
  // CopyNode is the way to bring in a node of another document: it returns the new node under
  // root, and the source document must print unchanged afterwards.
  PParamNode copy = parser->CopyNode(root, foreign);
  ASSERT_NE(copy, nullptr);
  // Given a node, GetXML prints that element with its content. Given null, it prints the whole
  // document.
  parser->GetXML(copy, xml);
  EXPECT_EQ(xml, "<o k=\"v\"><deep><er/></deep></o>");
  other->GetXML(nullptr, xml);
  EXPECT_EQ(xml, "<o k=\"v\"><deep><er/></deep></o>");
}

TEST_F(ParamTest, WritesMakeMissingStepsAndEscapeValues) {
  // Nothing is loaded here, so the first write has to make the root element as well as the param
  // element and its attribute.
  qx::IntfRef<IParamParser> parser;
  ParamEntry()->XMLParser(parser);
  EXPECT_TRUE(parser->WriteValue("ReqParam", nullptr, "param/@Value", "[A]<\"&\">"));
  EXPECT_TRUE(parser->WriteValue("ReqParam", nullptr, "@Name", "证券"));
  // A missing plain step can be made, but a step with a predicate can only be matched. The write
  // fails, and the printed text below shows that it left no half-made element behind.
  EXPECT_FALSE(parser->WriteValue("ReqParam", nullptr, "param[@None=\"1\"]/@x", "y"));  // matches nothing
  std::string xml, value;
  parser->GetXML(nullptr, xml);
  // In attribute values "<", the double quote and "&" are escaped, while ">" stays as it is.
  // Reading the text back must give the original characters.
  EXPECT_EQ(xml, "<ReqParam Name=\"证券\"><param Value=\"[A]&lt;&quot;&amp;&quot;>\"/></ReqParam>");
  auto again = FreeParser(xml);
  EXPECT_TRUE(again->ReadValue("param/@Value", nullptr, nullptr, value, nullptr));
  EXPECT_EQ(value, "[A]<\"&\">");
  EXPECT_TRUE(parser->Changed());
}

TEST_F(ParamTest, LiteralsMatchKeysWithQuotesAndNeverWidenASelection) {
  // XPath literals have no escape character, so the quotes around a text depend on what it
  // contains: double quotes by default, single ones if it holds a double quote. A text with both
  // is cut at its double quotes and joined by concat, so both'" becomes "both'", '"' and an empty
  // last piece.
  struct Case {
    std::string text;
    std::string literal;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a'b", "\"a'b\""},
      {"say \"hi\"", "'say \"hi\"'"},
      {"both'\"", "concat(\"both'\",'\"',\"\")"},
      {"\"", "'\"'"},
  };
  for (const Case& c : cases) EXPECT_EQ(XPathLiteral(c.text), c.literal);

  WriteParam("Items.xml", kItems);
  TTestItems* items = SingletonOf<TTestItems>();
  // FindItem compares the key with the Name attribute. Set between double quotes as it stands, the
  // key with the "|" would close the literal and add a second path that selects the item with
  // V="single". As a proper literal it is just a name that no item has.
  struct Find {
    std::string key;
    const char* value;  // NULL: nothing found
  } finds[] = {
      {"a'b", "single"},
      {"say \"hi\"", "double"},
      {"both'\"", "both"},
      {"证券", "股票"},
      {"", nullptr},
      {"x\"] | //item[@V=\"single", nullptr},  // a key, not a path
      {"x' or '1'='1", nullptr},
  };
  for (const Find& f : finds) {
    auto item = items->FindItem(f.key);
    if (f.value == nullptr) {
      EXPECT_FALSE(item) << f.key;
    } else {
      // The fatal form leaves the test here when nothing was found, before the null item is used
      // below.
      ASSERT_TRUE(item) << f.key;
      EXPECT_EQ(item->ReadAttr("V"), f.value);
      EXPECT_EQ(item->Name(), f.key);
    }
  }
  // A name must not be empty, start with a digit or contain spaces or quotes, since it is used
  // without any quoting. GBK characters are accepted.
  EXPECT_FALSE(IsXmlName(""));
  EXPECT_FALSE(IsXmlName("1a"));
  EXPECT_FALSE(IsXmlName("a b"));
  EXPECT_FALSE(IsXmlName("a\"=\"0\" error_no"));
  EXPECT_TRUE(IsXmlName("stock_code"));
  EXPECT_TRUE(IsXmlName("证券代码"));
}

TEST_F(ParamTest, SysParamReadsWritesAndReloadsOnALanguageChange) {
  WriteParam("Items.xml", kItems);
  TTestItems* items = SingletonOf<TTestItems>();
  EXPECT_EQ(items->ReadAttr("Version"), "3");
  std::string value;
  EXPECT_FALSE(items->ReadValue("item[@Name=\"none\"]/@V", nullptr, value, "default"));
  EXPECT_EQ(value, "default");
  // Version is an attribute of the root and not of any item, so this holds only because a null
  // node stands for the document element. The item selected here serves just to reach the parser.
  EXPECT_TRUE(NodeHasAttr(items->SelectNode("item", nullptr).parser.Get(), nullptr, "Version"));
  EXPECT_FALSE(NodeHasPath(items->SelectNode("item", nullptr).parser.Get(), nullptr, "item[9]"));

  // A node taken before the change keeps its parse alive and valid.
  auto before = items->FindItem("a'b");
  ASSERT_TRUE(before);

  // The cached parse is kept (and edited in memory) until the language changes.
  items->WriteValue("@Version", "4");
  WriteParam("Items.xml", "<Items Version=\"5\"><item Name=\"n\" V=\"new\"/></Items>");
  EXPECT_EQ(items->ReadAttr("Version"), "4");
  auto switchLanguage = Export<void (*)(const char*)>("Resource.dll", "QxLingvaneSwitchLanguage");
  ASSERT_NE(switchLanguage, nullptr);
  // The switch drops the cached parse, so the next read takes Version 5 from the file. References
  // fetched earlier still point into the old parse.
  switchLanguage("_en");
  EXPECT_EQ(items->ReadAttr("Version"), "5");
  ASSERT_TRUE(items->FindItem("n"));
  EXPECT_EQ(items->FindItem("n")->ReadAttr("V"), "new");
  // The old item reads "single" although the document itself no longer has an item of that name.
  EXPECT_EQ(before->ReadAttr("V"), "single");
  EXPECT_FALSE(items->FindItem("a'b"));
}

// A document's own Save runs when the registry frees it, with its parse
// still there to be saved.
TEST_F(ParamTest, FreeingADocumentRunsItsOwnSave) {
  WriteParam("Items.xml", kItems);
  // The list is a global that outlives each test, so it is emptied before anything is counted.
  g_saved.clear();
  SingletonOf<TSavingItems>()->WriteValue("@Version", "7");
  FreeSingleton(TSavingItems::Class());
  EXPECT_EQ(g_saved, std::vector<std::string>{"7"});

  // The second instance is only created, not read. Its Save still finds "3", the value in the
  // file, because the "7" was only ever in the first instance's memory.
  SingletonOf<TSavingItems>();
  FreeAllSingletons();
  EXPECT_EQ(g_saved, (std::vector<std::string>{"7", "3"}));
}

TEST_F(ParamTest, MissingAndMalformedFilesReadAsEmpty) {
  TTestItems* items = SingletonOf<TTestItems>();  // no file
  EXPECT_EQ(items->ReadAttr("Version"), "");
  EXPECT_FALSE(items->FindItem("a'b"));
  // A missing file is not an error: Load reports success and reads give empty values. A malformed
  // file, below, reads the same way but makes Load fail and leaves a trace line with the file
  // name.
  EXPECT_TRUE(items->Load());
  // The document is freed so that the next SingletonOf makes a new one for the file written below.
  // Until it is assigned again, items points to a freed object.
  FreeSingleton(TTestItems::Class());

  WriteParam("Items.xml", "<Items><item Name=\"a'b\"></Items>");
  items = SingletonOf<TTestItems>();
  EXPECT_FALSE(items->Load());
  EXPECT_EQ(items->ReadAttr("Version"), "");
  EXPECT_FALSE(items->FindItem("a'b"));
  EXPECT_NE(Traces().find("Items.xml|"), std::string::npos);
}

// An object over one node, or over none.
class NodeSource final : public qx::InterfacedObject, public INodeIntf {
 public:
  // The node is kept as a plain pointer and is not owned. Null is allowed, which is what the
  // Assign test needs.
  explicit NodeSource(PParamNode node) : m_pNode(node) {}
  QX_IMPLEMENT_INTERFACED
  PParamNode GetNode() override { return m_pNode; }

 protected:
  // Both identifiers give the same INodeIntf pointer, and any other gives null, so a caller can
  // tell that this source is a single node and not a list.
  void* GetInterface(const TGUID& iid) override {
    return iid == IInterface::IID || iid == INodeIntf::IID ? static_cast<INodeIntf*>(this) : nullptr;
  }

 private:
  PParamNode m_pNode;
};

TEST_F(ParamTest, NodeWrappersInsertDeleteAndAssign) {
  auto parser = FreeParser("<r><x n=\"1\" Tag=\" 7 \"/><y n=\"2\"/></r>");
  PParamNode root = parser->DocumentElement();
  EXPECT_THROW(new TNodeData(nullptr, root), qx::vcl::EAssertionFailed);
  try {
    // The constructor itself must throw, so ADD_FAILURE is reached only if a wrapper without a
    // node was accepted.
    qx::IntfRef<TNodeData>::Share(new TNodeData(parser.Get(), nullptr));
    ADD_FAILURE() << "no node accepted";
  } catch (const qx::vcl::Exception& e) {
    EXPECT_EQ(e.Message(), "raise Error: No XMLNode");
  }

  auto x = qx::IntfRef<TNodeData>::Share(new TNodeData(parser.Get(), parser->Child(root, 0, "x")));
  EXPECT_EQ(x->Path(), "x");
  // The blanks around the stored " 7 " are ignored when it is read as a number. A node without the
  // attribute, such as y, has Tag 0.
  EXPECT_EQ(x->Tag(), 7);
  x->SetTag(-3);
  EXPECT_EQ(x->ReadAttr("Tag"), "-3");
  auto y = qx::IntfRef<TNodeData>::Share(new TNodeData(parser.Get(), parser->Child(root, 0, "y")));
  EXPECT_EQ(y->Tag(), 0);

  // Delete takes the node out of its parent but the wrapper keeps it, so Insert can put it back.
  // It goes to the end, where y stood before.
  EXPECT_TRUE(y->Delete());
  EXPECT_EQ(parser->ChildCount(root, nullptr), 1);
  EXPECT_TRUE(y->Insert());
  std::string xml;
  parser->GetXML(nullptr, xml);
  EXPECT_EQ(xml, "<r><x n=\"1\" Tag=\"-3\"/><y n=\"2\"/></r>");

  // From an item of another document: the node is replaced by a copy, at the end.
  auto other = FreeParser("<o><z n=\"9\"><w/></z></o>");
  auto z = qx::IntfRef<TNodeData>::Share(
      new TNodeData(other.Get(), other->Child(other->DocumentElement(), 0, "z")));
  // The x element leaves the tree and the wrapper now stands for the copy of z, so Path changes
  // with it. The copy comes after y, not in the place of x.
  x->Assign(static_cast<INodeIntf*>(z.Get()));
  EXPECT_EQ(x->Path(), "z");
  parser->GetXML(nullptr, xml);
  EXPECT_EQ(xml, "<r><y n=\"2\"/><z n=\"9\"><w/></z></r>");

  auto empty = qx::IntfRef<NodeSource>::Share(new NodeSource(nullptr));
  try {
    x->Assign(empty.Get());
    ADD_FAILURE() << "a source without a node accepted";
  } catch (const qx::vcl::Exception& e) {
    EXPECT_EQ(e.Message(), "Invalid AItem(TPropAccess.Assign)!");
  }
  x->Assign(nullptr);  // nothing to take from
  parser->GetXML(nullptr, xml);
  EXPECT_EQ(xml, "<r><y n=\"2\"/><z n=\"9\"><w/></z></r>");

  // From a list: copies of every item appended to the node.
  WriteParam("Items.xml", "<Items><item Name=\"p\"/><other/><item Name=\"q\"/></Items>");
  // The list holds only the item elements, so the other element of the file is not copied. The
  // children are added to y, whose own attribute stays.
  y->Assign(static_cast<INodeList*>(SingletonOf<TTestItems>()));
  parser->GetXML(y->GetNode(), xml);
  EXPECT_EQ(xml, "<y n=\"2\"><item Name=\"p\"/><item Name=\"q\"/></y>");
}

// A control with a floating-point and a set property of its own.
const char* const kSides[] = {"sdLeft", "sdTop", "sdRight"};
// The position of a name is its bit in the set value: sdLeft is 1, sdTop 2 and sdRight 4. The
// count must match the array.
const qx::vcl::TSetType kSideSet = {kSides, 3};

class TGauge : public qx::vcl::TControl {
  QX_VCL_PUBLISHED(TGauge)

 public:
  using TControl::TControl;
  double Ratio() const { return m_dRatio; }
  void SetRatio(double v) { m_dRatio = v; }
  unsigned Sides() const { return m_nSides; }
  void SetSides(unsigned v) { m_nSides = v; }

 private:
  double m_dRatio = 0;
  unsigned m_nSides = 0;
};
// Parameters reach a property by the name in quotes here and go through its getter and setter. The
// parent class is given so that inherited published properties are found too.
QX_VCL_DEFINE_PUBLISHED(TGauge, qx::vcl::TControl,
                        qx::vcl::FloatProp<TGauge, &TGauge::Ratio, &TGauge::SetRatio>("Ratio"),
                        qx::vcl::SetProp<TGauge, &TGauge::Sides, &TGauge::SetSides>("Sides", &kSideSet));

class TfrmAbc : public TfrmMultiLangFrame {
 public:
  // The names set here are the keys by which the GUI parameters find the frame and its components,
  // so they must be in place before the parameters are applied. The components are owned by the
  // frame and are not deleted separately.
  explicit TfrmAbc(qx::vcl::TComponent* owner) : TfrmMultiLangFrame(owner) {
    SetName("frmAbc");
    code = new qx::vcl::TEdit(this);
    code->SetName("edtCode");
    code->SetParent(this);
    gauge = new TGauge(this);
    gauge->SetName("gauge");
    plain = new qx::vcl::TComponent(this);
    plain->SetName("plain");
  }
  std::vector<int> changes;
  int updates = 0;
  qx::vcl::TEdit* code;
  TGauge* gauge;
  qx::vcl::TComponent* plain;

 protected:
  // A virtual call from a base constructor would not reach this override. The tests expect a 0
  // here right after Construct, so frames are made through it and not by a plain new.
  void LanguageChanged(int flag) override { changes.push_back(flag); }
  void UpdateFrame() override { ++updates; }
  // The state is noted before the base call, which may let the interface go. The list is static
  // because the frame no longer exists when the test looks at it.
  void ReleaseLanguage() override {
    released.push_back(Name() + (LanguageIntf() != nullptr ? ":held" : ":none"));
    TfrmMultiLangFrame::ReleaseLanguage();
  }

 public:
  static std::vector<std::string> released;
};
std::vector<std::string> TfrmAbc::released;

// K selects how V is converted: 1 for an integer, 3 for a boolean, 4 for a float, 5 and 10 for
// text and 6 for a set, with or without brackets. The first item repeats edtCode under another
// frame's name and must have no effect.
const char kGui[] =
    "<?xml version=\"1.0\" encoding=\"GB2312\"?><root>"
    "<item Name=\"frmother\"><c Name=\"edtCode\"><p K=\"5\" N=\"Text\" V=\"wrong frame\"/></c></item>"
    "<item Name=\"frmabc\">"
    " <c Name=\"edtCode\">"
    "  <p K=\"1\" N=\"Width\" V=\"120\" Unknown=\"x\"/>"  // attributes nobody reads are ignored
    "  <p K=\"3\" N=\"Enabled\" V=\"0\"/>"
    "  <p K=\"10\" N=\"Text\" V=\"证券代码\"/>"
    "  <p K=\"1\" N=\"Height\" V=\"tall\"/>"  // not an integer: skipped
    "  <p K=\"1\" N=\"Missing\" V=\"1\"/>"    // no such property: skipped
    "  <p K=\"7\" N=\"Left\" V=\"99\"/>"      // kind 7 sets nothing
    "  <p N=\"Top\" V=\"99\"/>"               // no kind: -1
    "  <f T=\"FONT\" N=\"Font\"><p K=\"5\" N=\"Name\" V=\"黑体\"/><p K=\"1\" N=\"Size\" V=\"14\"/>"
    "   <p K=\"6\" N=\"Style\" V=\"[fsBold,fsItalic]\"/></f>"
    "  <f T=\"frame\" N=\"Font\"><p K=\"5\" N=\"Name\" V=\"not a font node\"/></f>"
    " </c>"
    " <c Name=\"gauge\"><p K=\"4\" N=\"Ratio\" V=\"2.5\"/><p K=\"6\" N=\"Sides\" V=\"sdLeft, sdRight\"/>"
    "  <p K=\"5\" N=\"Ratio\" V=\"text for a float\"/></c>"
    " <c Name=\"plain\"><p K=\"5\" N=\"Name\" V=\"renamed\"/></c>"  // not a control
    " <c Name=\"absent\"><p K=\"1\" N=\"Width\" V=\"1\"/></c>"
    "</item></root>";

TEST_F(ParamTest, GuiParametersSetPublishedPropertiesByKind) {
  WriteParam("GUI.xml", kGui);
  auto* frame = TfrmMultiLangFrame::Construct<TfrmAbc>(nullptr);
  EXPECT_TRUE(frame->DoubleBuffered());
  // No parameter names the frame's own font, so these are the values every such frame starts with.
  EXPECT_EQ(frame->Font()->Name(), "宋体");
  EXPECT_EQ(frame->Font()->Size(), 12);
  EXPECT_EQ(frame->Font()->Charset(), qx::vcl::GB2312_CHARSET);

  EXPECT_EQ(frame->code->Width(), 120);
  EXPECT_FALSE(frame->code->Enabled());
  EXPECT_EQ(frame->code->Text(), "证券代码");
  // A fresh edit gives the default height to compare with, so the test does not depend on its
  // number.
  EXPECT_EQ(frame->code->Height(), qx::vcl::TEdit(nullptr).Height());  // its default
  EXPECT_EQ(frame->code->Left(), 0);
  EXPECT_EQ(frame->code->Top(), 0);
  EXPECT_EQ(frame->code->Font()->Name(), "黑体");
  EXPECT_EQ(frame->code->Font()->Size(), 14);
  EXPECT_EQ(frame->code->Font()->Style(), (1u << qx::vcl::fsBold) | (1u << qx::vcl::fsItalic));
  // The later text parameter for Ratio cannot be converted, is traced and leaves the 2.5 that was
  // set before it.
  EXPECT_DOUBLE_EQ(frame->gauge->Ratio(), 2.5);
  // sdLeft is bit 0 and sdRight bit 2, which gives 101 in binary.
  EXPECT_EQ(frame->gauge->Sides(), 0b101u);
  EXPECT_EQ(frame->plain->Name(), "plain");
  EXPECT_EQ(frame->changes, std::vector<int>{0});

  const std::string traces = Traces();
  EXPECT_NE(traces.find("TUIParam.Apply|edtCode.Height: "), std::string::npos) << traces;
  EXPECT_NE(traces.find("TUIParam.Apply|edtCode.Missing: "), std::string::npos) << traces;
  EXPECT_NE(traces.find("TUIParam.Apply|gauge.Ratio: "), std::string::npos) << traces;
  // The frame was constructed without an owner, so the test has to free it.
  delete frame;
}

// An owner that wants to know its frame's windows.
class TFrameHost : public qx::vcl::TComponent, public IFrameHandleOwner {
 public:
  TFrameHost() : TComponent(nullptr) {}
  int32_t QueryInterface(const TGUID& iid, void** out) override {
    return TComponent::QueryInterface(iid, out);
  }
  // The host lives on the stack and is not reference counted, so releasing an interface to it must
  // not delete it.
  int32_t AddRef() override { return -1; }
  int32_t Release() override { return -1; }
  void FrameHandleChanged(HWND hwnd) override { handles.push_back(hwnd); }
  std::vector<HWND> handles;

 protected:
  // The cast is needed because the interface is a second base class, and its part of the object
  // lies at another address than the TComponent part.
  void* GetInterface(const TGUID& iid) override {
    if (iid == IFrameHandleOwner::IID) return static_cast<IFrameHandleOwner*>(this);
    return TComponent::GetInterface(iid);
  }
};

TEST_F(ParamTest, FramesFollowLanguageChangesThroughTheirCurrentWindow) {
  auto switchLanguage = Export<void (*)(const char*)>("Resource.dll", "QxLingvaneSwitchLanguage");
  ASSERT_NE(switchLanguage, nullptr);
  TFrameHost host;
  auto* frame = TfrmMultiLangFrame::Construct<TfrmAbc>(&host);
  switchLanguage("_en");  // no window yet: nothing to tell
  EXPECT_EQ(frame->changes, std::vector<int>{0});

  // Asking for the handle creates the window, and only from then on can a language change reach
  // the frame. The 1 recorded for it differs from the 0 recorded at construction.
  HWND first = frame->Handle();
  switchLanguage("_cn");
  EXPECT_EQ(frame->changes, (std::vector<int>{0, 1}));
  frame->RecreateWnd();
  HWND second = frame->Handle();
  EXPECT_NE(first, second);
  // Were the old window still registered, this switch would record two changes instead of one.
  switchLanguage("_en");  // the new window only: one change
  EXPECT_EQ(frame->changes, (std::vector<int>{0, 1, 1}));
  EXPECT_EQ(host.handles, (std::vector<HWND>{first, second}));

  {
    // The inner block ends the life of this interface reference before the frame is freed below.
    auto multi = qx::QueryIntf<IMultiLangFrame>(static_cast<qx::vcl::TComponent*>(frame));
    ASSERT_TRUE(multi);
    multi->Update();
    EXPECT_EQ(frame->updates, 1);
  }

  // Frames of other tests add to this static list too, so it is emptied just before the frame is
  // freed.
  TfrmAbc::released.clear();
  qx::vcl::FreeObject(frame);
  EXPECT_EQ(TfrmAbc::released, std::vector<std::string>{"frmAbc:held"});  // the frame's own, once
  switchLanguage("_cn");  // the engine no longer knows the window
}

}  // namespace
