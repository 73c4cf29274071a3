// Trade protocol messages through the Tradwire.dll stand-in, reached through
// the framework's loader: composing and parsing, lower-cased unit names, the
// two-step reads, failing functions and missing ones.

#include <string>

#include <gtest/gtest.h>

#include "libs/trading_framework/pack_entry.h"
#include "libs/trading_framework/tests/trading_test_support.h"
#include "standins/dlls/trading/tradwire/proto_message.h"

namespace {

using Script = void (*)(const char* function, int skip, int result, const char* error);

// Gives each test a folder with the full set of DLLs and Tradwire.dll, entered and with the
// container loaded, so that the framework's loader finds the library there. The script function
// makes a chosen library function fail on demand.
class PackEntryTest : public qxtest::FrameworkTest {
 protected:
  void SetUp() override {
    qxtest::CopyFullStandins(m_folder);
    m_folder.Copy("Tradwire.dll", qxtest::StandinModule("Tradwire.dll"));
    m_folder.Enter();
    ASSERT_NE(LoadLibraryA((m_folder.Path() + "Ambrel.dll").c_str()), nullptr);
    // The script lets the given number of calls to a function pass, then makes the next one return
    // the given result with the given error text. It works once; later calls behave normally
    // again.
    m_script =
        reinterpret_cast<Script>(qxtest::ExportOf(m_folder.Path() + "Tradwire.dll", "QxTradwireScript"));
    ASSERT_NE(m_script, nullptr);
  }
  // The text of the EPackEntryException `body` raises.
  template <typename Body>
  static std::string Raised(Body body) {
    // Only the pack entry's own exception is turned into text. Any other type leaves this function
    // and fails the test.
    try {
      body();
    } catch (const EPackEntryException& e) {
      return e.Message();
    }
    // A readable marker is returned and not an empty text, so a missing exception stands out in
    // the failed comparison.
    return "(nothing raised)";
  }
  qxtest::InstallFolder m_folder;
  Script m_script = nullptr;
};

TEST_F(PackEntryTest, ComposedMessageCarriesHeadersAndLowerCasedUnits) {
  qx::IntfRef<IPacker> packer;
  CreatePacker(packer);
  // The prefix contains zero bytes, so its length of 19 is given. Without it the string would end
  // after the first byte.
  const std::string prefix("\x05\x00\x01\x00\x9a\x01\xd4\x0b\x00\x00\x00\x08\x00\x00\x00\x00\x00\x00\x00",
                           19);
  EXPECT_EQ(packer->SetHeaderValue(0, 1), 0);
  EXPECT_EQ(packer->SetHeaderValue(6, 77), 0);
  EXPECT_EQ(packer->PushBackUnit(1, "JYReq", "data"), 0);
  EXPECT_EQ(packer->PushBackUnit(3, "DATA", prefix + "body"), 0);
  std::string composed;
  packer->Compose(composed);

  // Byte for byte, in the stand-in library's format.
  const std::string expected = std::string("TWPM\x01", 5) + std::string("\x02\x00", 2) +
                               std::string("\x00\x00\x00\x00\x01\x00\x00\x00", 8) +
                               std::string("\x06\x00\x00\x00\x4d\x00\x00\x00", 8) +
                               std::string("\x02\x00", 2) + std::string("\x01\x05\x00", 3) + "jyreq" +
                               std::string("\x04\x00\x00\x00", 4) + "data" + std::string("\x03\x04\x00", 3) +
                               "data" + std::string("\x17\x00\x00\x00", 4) + prefix + "body";
  // Numbers are stored low byte first. Header 6 with 77 is 06 00 00 00 4d 00 00 00. A unit is its
  // kind in one byte, the name's length in two, the name, the value's length in four and the
  // value: the second unit has 0x17 = 23 bytes, 19 of prefix and 4 of "body". The name pushed as
  // "JYReq" is stored as "jyreq".
  EXPECT_EQ(composed, expected);

  qx::IntfRef<IPacker> answer;
  CreatePacker(answer);
  EXPECT_TRUE(answer->Parse(composed));
  EXPECT_EQ(answer->GetHeaderValue(6), 77);
  // The unit was pushed with kind 1 and is found with 0, and the name may be in any case. Units
  // are thus found by lower-cased name and not by kind, as the 9 below shows again.
  EXPECT_TRUE(answer->HasUnit(0, "JYREQ"));
  std::string value;
  answer->GetUnitValue(9, "Data", value);
  EXPECT_EQ(value, prefix + "body");  // binary bytes, zero bytes included
  EXPECT_TRUE(answer->TryGetUnit("jyreq", value));
  EXPECT_EQ(value, "data");
}

TEST_F(PackEntryTest, EmptyAndMissingUnitsAndHeaders) {
  qx::IntfRef<IPacker> packer;
  CreatePacker(packer);
  packer->PushBackUnit(1, "ErrorMessage", "");
  EXPECT_FALSE(packer->HasUnit(0, "errormessage"));  // empty counts as absent
  EXPECT_FALSE(packer->HasUnit(0, "jyans"));
  // The output starts with an old text, so a function that fails without clearing it would be
  // noticed.
  std::string value = "old";
  EXPECT_FALSE(packer->TryGetUnit("jyans", value));
  EXPECT_EQ(value, "");
  value = "old";
  packer->GetUnitValue(0, "ErrorMessage", value);  // a zero-length read fails: empty
  EXPECT_EQ(value, "");
  // Asking for a header that was never set raises. The message is the library function's name, a
  // colon and the library's last error.
  EXPECT_EQ(Raised([&] { packer->GetHeaderValue(5); }), "twpm_get_header_value: no header 5");
  std::string error;
  // The error text can still be read after the exception has been raised and caught.
  packer->GetLastError(error);
  EXPECT_EQ(error, "no header 5");
}

TEST_F(PackEntryTest, FailingFunctionsRaiseWithTheLastError) {
  qx::IntfRef<IPacker> packer;
  CreatePacker(packer);
  // With nothing to skip, the very next call fails. Here the failing result is negative; the push
  // below fails with a positive 3, so any result other than 0 counts as failure there.
  m_script("twpm_set_header_value", 0, -5, "disk full");
  EXPECT_EQ(Raised([&] { packer->SetHeaderValue(4, 1); }), "twpm_set_header_value: disk full");
  m_script("twpm_push_back_proto_unit", 0, 3, "refused");
  EXPECT_EQ(Raised([&] { packer->PushBackUnit(1, "x", "y"); }), "twpm_push_back_proto_unit: refused");
  // This failure is not scripted: the library itself refuses the text and supplies the message.
  EXPECT_EQ(Raised([&] { packer->Parse("not a message"); }), "twpm_parse_proto_mesg: not a protocol message");

  // The second step claims more bytes than it was given room for.
  m_script("twpm_compose", 1, 100000, "");
  // Composing first asks for the size and then fetches the bytes. The size step passes, the second
  // one claims 100000 bytes, and since the scripted error is empty the message ends after the
  // colon and blank.
  EXPECT_EQ(Raised([&] {
              std::string text;
              packer->Compose(text);
            }),
            "twpm_compose: ");
  // This time the size step itself fails, so no bytes are fetched.
  m_script("twpm_compose", 0, -1, "no memory");
  EXPECT_EQ(Raised([&] {
              std::string text;
              packer->Compose(text);
            }),
            "twpm_compose: no memory");
  packer->PushBackUnit(1, "jyans", "answer");
  // The size of the unit is read, then fetching its bytes fails with 0. TryGetUnit reports that as
  // false and does not raise.
  m_script("twpm_get_proto_unit", 1, 0, "short read");
  std::string value;
  EXPECT_FALSE(packer->TryGetUnit("jyans", value));
  // The script is used up, so the same call now succeeds; the failed read did not harm the unit.
  EXPECT_TRUE(packer->TryGetUnit("jyans", value));
  EXPECT_EQ(value, "answer");

  m_script("twpm_create_pm", 0, 0, "out of handles");
  EXPECT_EQ(Raised([] {
              // The exception comes from the constructor, so Release is reached only if creation
              // unexpectedly succeeds; it then frees the packer.
              TPacker* p = new TPacker;
              p->Release();
            }),
            "twpm_create_pm: out of handles");
}

TEST_F(PackEntryTest, MissingFunctionsGiveTheirEmptyValues) {
  qxtest::InstallFolder bare;
  qxtest::CopyFullStandins(bare);
  bare.Copy("Tradwire.dll", qxtest::TestModule("trading/Bare.dll"));
  bare.Enter();
  ASSERT_NE(LoadLibraryA((bare.Path() + "Ambrel.dll").c_str()), nullptr);
  // Drops the entries that exist so far, so that PackEntry() below starts anew in the bare folder.
  FreeAllSingletons();

  TPackEntry* entry = PackEntry();
  EXPECT_EQ(entry->CreateMessage(), nullptr);
  int dummy = 0;
  void* message = &dummy;  // never reaches a library
  entry->DestroyMessage(message);
  EXPECT_FALSE(entry->HasUnit(message, "x"));
  EXPECT_EQ(entry->GetUnit(message, "x"), "");
  EXPECT_EQ(entry->GetHeaderValue(message, 0), -1);
  // A missing setter gives 0, the same value as success, whereas the missing header read and push
  // give -1.
  EXPECT_EQ(entry->SetHeaderValue(message, 0, 1), 0);
  EXPECT_EQ(entry->PushBackUnit(message, 0, "x", "y"), -1);
  EXPECT_EQ(entry->Compose(message), "");
  EXPECT_FALSE(entry->Parse(message, "x"));
  EXPECT_EQ(entry->LastError(), "");
  // Creation gives a null handle, so the constructor raises here too. The error text comes from a
  // function that is missing as well and is empty.
  EXPECT_EQ(Raised([] {
              TPacker* p = new TPacker;
              p->Release();
            }),
            "twpm_create_pm: ");
}

// Works on the message class directly, without the DLL or the framework's loader.
TEST(ProtoMessageTest, ParseRefusesDamagedMessages) {
  qx::tradwire::ProtoMessage m;
  m.SetHeader(4, -1);
  // The length is given because the value begins with a zero byte.
  ASSERT_TRUE(m.PushBack(3, "data", std::string("\0\1", 2)));
  const std::string good = m.Compose();
  std::string error;
  // Cuts the message at every possible place, the empty one included. Each cut must be refused, so
  // a message is accepted only when complete.
  for (size_t n = 0; n < good.size(); ++n) {
    qx::tradwire::ProtoMessage cut;
    EXPECT_FALSE(cut.Parse(good.data(), n, &error)) << n;
  }
  // The joined text is a temporary that lives until the end of the statement, so its pointer stays
  // valid during the call.
  EXPECT_FALSE(m.Parse((good + "x").data(), good.size() + 1, &error));
  EXPECT_EQ(error, "bytes after the last unit");
  qx::tradwire::ProtoMessage back;
  ASSERT_TRUE(back.Parse(good.data(), good.size(), &error));
  int value = 0;
  EXPECT_TRUE(back.GetHeader(4, &value));
  EXPECT_EQ(value, -1);
  EXPECT_EQ(back.FindUnit("data")->value, std::string("\0\1", 2));
  // A unit's kind takes one byte in the message, so 255 is the largest that fits and 256 is
  // refused.
  EXPECT_FALSE(back.PushBack(256, "x", ""));
}

}  // namespace
