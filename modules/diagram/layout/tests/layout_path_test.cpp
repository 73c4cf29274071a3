// Resolution of a layout name and a security to a layout path, by market
// type, the user's Level-2 rights and the engine's CDR and GDR flags.

#include "modules/diagram/layout/layout_path.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// present is separate from state because a missing account makes GetAccountState return false,
// whereas one that exists but is invalid or logged out returns true with its state.
struct Account {
  bool present = false;
  LayoutAccountState state;
};

// Rights as a table row gives them.
class TableRights : public ILayoutRights {
 public:
  Account level2;
  Account hongKong;
  int cdr = 0;
  int gdr = 0;

  bool GetAccountState(int accountId, LayoutAccountState* out) override {
    // Account 2 is the Level-2 one and 18 the Hong Kong one; any other id is reported as absent.
    const Account& account = accountId == 2 ? level2 : accountId == 18 ? hongKong : Account{};
    // out is left untouched when there is no account, so the caller may read it only after true.
    if (!account.present) return false;
    *out = account.state;
    return true;
  }
  int GetSecurityFlags(const CodeInfo&) override { return cdr; }
  int GetSecurityKind(const CodeInfo&) override { return gdr; }
};

const Account kNoAccount{};
// The states come in the order Shanghai, Shenzhen, and each exchange is judged by its own: L2(1,
// 3) grants nothing for Shanghai but opens Level-2 for Shenzhen. The defaults describe an account
// in use, so a row spells out the other two values only to switch one off.
Account L2(int sh, int sz, bool valid = true, bool loggedIn = true) {
  return {true, {valid, loggedIn, sh, sz}};
}
const Account kHK{true, {true, true, 0, 0}};

// Option types get an option contract's code and the rest a six-digit one. Neither is empty, as an
// empty code would bypass the type rules that the rows are there to check.
CodeInfo Code(WORD type) {
  CodeInfo code;
  TextToCodeInfo(type, IsOptionCodeType(type) ? "IO2603C4100" : "600000", code);
  return code;
}

struct Row {
  WORD type;
  Account level2;
  Account hongKong;
  int cdr;
  int gdr;
  // Many rows list more folders than the expected one, to show which of them wins or which must be
  // passed over.
  std::set<std::string> existing;  // folders below the root, the name appended
  // The result need not be in existing, because the last candidate is returned without being
  // searched. The rows expecting "" list default/Public to show that these types have no path even
  // where that folder exists.
  std::string expected;            // folder of the result ("" for no path)
};

// An example of the walk: 0x1200 with L2(1, 0) has the right through Shenzhen's state 0.
// Level2/SZ/Index is not listed and Level2/SH/Index, though present, belongs to the other
// exchange, so Level2/Public/Index is the result. For 0x1106 with gdr set, the three listed
// folders all apply and the combined Level2/STIGDR comes first.
TEST(LayoutPath, ResolvesByMarketTypeRightsAndFlags) {
  const Row rows[] = {
      // Futures: index and commodity.
      {0x4501, kNoAccount, kNoAccount, 0, 0, {"default/Futures/Index"}, "default/Futures/Index"},
      {0x4501, kNoAccount, kNoAccount, 0, 0, {}, "default/Public"},
      {0x5501,
       kNoAccount,
       kNoAccount,
       0,
       0,
       {"default/Futures/Index", "default/Futures/Commodity"},
       "default/Futures/Commodity"},
      {0x4502, kNoAccount, kNoAccount, 0, 0, {}, "default/Public"},
      // CAE: an index (kind 0) wins over the sub-class; Dynamic is taken unsearched.
      {0x3700, kNoAccount, kNoAccount, 0, 0, {"default/CAE/Index"}, "default/CAE/Index"},
      {0x3700, kNoAccount, kNoAccount, 0, 0, {"default/Public/Index"}, "default/Public/Index"},
      {0x3700, kNoAccount, kNoAccount, 0, 0, {}, "default/Public"},
      {0x3101, kNoAccount, kNoAccount, 0, 0, {"default/CAE/Aggregate"}, "default/CAE/Aggregate"},
      {0x3201, kNoAccount, kNoAccount, 0, 0, {}, "default/CAE/Dynamic"},
      {0x3401, kNoAccount, kNoAccount, 0, 0, {"default/CAE/General"}, "default/CAE/General"},
      {0x3601, kNoAccount, kNoAccount, 0, 0, {}, "default/Public"},
      {0x3701, kNoAccount, kNoAccount, 0, 0, {"default/Public"}, ""},
      // Commodities.
      {0x6901, kNoAccount, kNoAccount, 0, 0, {"default/Commodities/Bargin"}, "default/Commodities/Bargin"},
      {0x6A01, kNoAccount, kNoAccount, 0, 0, {}, "default/Commodities/Price"},
      {0x6101, kNoAccount, kNoAccount, 0, 0, {"default/Commodities/General"}, "default/Commodities/General"},
      {0x6101, kNoAccount, kNoAccount, 0, 0, {}, "default/Public"},
      // Class 0xA: only sub-class 1 has layouts; Level-2 needs class 1.
      {0xA100,
       L2(3, 3),
       kNoAccount,
       0,
       0,
       {"Level2/Public/Index", "default/Public/Index"},
       "default/Public/Index"},
      {0xA100, kNoAccount, kNoAccount, 0, 0, {}, "default/Public"},
      {0xA200, kNoAccount, kNoAccount, 0, 0, {"default/Public"}, ""},
      // Options.
      {0x7301, kNoAccount, kNoAccount, 0, 0, {"default/FTOption"}, "default/FTOption"},
      {0x7601, kNoAccount, kNoAccount, 0, 0, {}, "default/Public"},
      {0x7101, kNoAccount, kNoAccount, 0, 0, {"default/Option", "default/FTOption"}, "default/Option"},
      {0x7701, kNoAccount, kNoAccount, 0, 0, {"default/Option"}, "default/Option"},
      // Hong Kong: index and stock, with and without the Hong Kong right.
      {0x2301, kNoAccount, kHK, 0, 0, {"HKLevel2/HK/Index", "default/HK/Index"}, "HKLevel2/HK/Index"},
      {0x2301, kNoAccount, kHK, 0, 0, {"default/HK/Index"}, "default/HK/Index"},
      {0x230F, kNoAccount, kNoAccount, 0, 0, {"HKLevel2/HK/Index"}, "default/Public/Index"},
      {0x2101, kNoAccount, kHK, 0, 0, {"HKLevel2/HK"}, "HKLevel2/HK"},
      {0x2101, kNoAccount, {true, {true, false, 0, 0}}, 0, 0, {"HKLevel2/HK", "default/HK"}, "default/HK"},
      {0x2101, kNoAccount, kNoAccount, 0, 0, {}, "default/Public"},
      // Shanghai and Shenzhen indexes (kind 0 or 0xE).
      {0x1100, L2(3, 1), kNoAccount, 0, 0, {"Level2/SH/Index", "Level2/Public/Index"}, "Level2/SH/Index"},
      {0x110E, L2(0, 1), kNoAccount, 0, 0, {"Level2/Public/Index"}, "Level2/Public/Index"},
      {0x1100,
       L2(1, 3),
       kNoAccount,
       0,
       0,
       {"Level2/SH/Index", "default/Public/Index"},
       "default/Public/Index"},
      {0x1100, kNoAccount, kNoAccount, 0, 0, {}, "default/Public"},
      {0x1200, L2(1, 0), kNoAccount, 0, 0, {"Level2/SZ/Index"}, "Level2/SZ/Index"},
      {0x1200, L2(1, 0), kNoAccount, 0, 0, {"Level2/SH/Index", "Level2/Public/Index"}, "Level2/Public/Index"},
      {0x1300,
       L2(3, 3),
       kNoAccount,
       0,
       0,
       {"Level2/Public/Index", "default/Public/Index"},
       "default/Public/Index"},
      // Securities of class 1: the first folder by the rule's order.
      {0x1106, L2(3, 3), kNoAccount, 0, 1, {"Level2/STIGDR", "Level2/STI", "Level2/GDR"}, "Level2/STIGDR"},
      {0x1106, L2(3, 3), kNoAccount, 1, 0, {"Level2/STIGDR", "Level2/STI", "Level2/CDR"}, "Level2/STI"},
      {0x1101, L2(3, 3), kNoAccount, 1, 1, {"Level2/GDR", "Level2/SH", "Level2/CDR"}, "Level2/GDR"},
      {0x1D01, L2(3, 3), kNoAccount, 0, 0, {"default/Agmt", "Level2/Agmt"}, "default/Agmt"},
      {0x1109, L2(3, 3), kNoAccount, 0, 0, {"Level2/LongName", "Level2/SH"}, "Level2/LongName"},
      {0x120D, L2(1, 3), kNoAccount, 0, 0, {"Level2/GE", "Level2/SZ"}, "Level2/GE"},
      {0x1101, L2(3, 3), kNoAccount, 1, 0, {"Level2/SH", "Level2/CDR"}, "Level2/SH"},
      {0x1201, L2(3, 0), kNoAccount, 0, 0, {"Level2/SZ"}, "Level2/SZ"},
      {0x1301, L2(3, 3), kNoAccount, 1, 0, {"default/CDR"}, "default/CDR"},
      {0x1301, L2(3, 3), kNoAccount, 0, 0, {"default/CDR"}, "default/Public"},
      // The Level-2 account must be valid, logged in and in state 0 or 3.
      {0x1101, L2(3, 3), kNoAccount, 0, 0, {"Level2/Public"}, "Level2/Public"},
      {0x1101, L2(3, 3), kNoAccount, 0, 0, {}, "default/Public"},
      {0x1101, L2(1, 3), kNoAccount, 0, 0, {"Level2/SH", "default/SH"}, "default/SH"},
      {0x1101, L2(3, 3, false), kNoAccount, 0, 0, {"Level2/SH", "default/SH"}, "default/SH"},
      {0x1101, L2(3, 3, true, false), kNoAccount, 0, 0, {"Level2/SH", "default/SH"}, "default/SH"},
      {0x1101, kNoAccount, kHK, 0, 0, {"Level2/SH", "default/SH"}, "default/SH"},
      // Any other market class.
      {0x8101, L2(3, 3), kHK, 1, 1, {}, "default/Public"},
      {0x0101, kNoAccount, kNoAccount, 0, 0, {"default/SH"}, "default/Public"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << "type 0x" << row.type << " expecting " << row.expected);
    TableRights rights;
    rights.level2 = row.level2;
    rights.hongKong = row.hongKong;
    rights.cdr = row.cdr;
    rights.gdr = row.gdr;
    const CodeInfo code = Code(row.type);
    const std::string path = ResolveLayoutPath("X", &code, rights, [&](const std::string& p) {
      // Each searched path must end in the layout name. The last two characters, "/X", are then
      // cut off to compare the folder with the row, so a longer name here would need a longer cut.
      EXPECT_EQ(p.substr(p.size() - 2), "/X");
      return row.existing.count(p.substr(0, p.size() - 2)) > 0;
    });
    // The name is appended only to a real folder: a type without layouts gives an empty string,
    // not "/X".
    EXPECT_EQ(path, row.expected.empty() ? "" : row.expected + "/X");
  }
}

TEST(LayoutPath, NoCodeOrAnEmptyCodeTakesThePublicLayout) {
  TableRights rights;
  // The Level-2 right is granted, so the public result below is due to the missing code and not to
  // missing rights.
  rights.level2 = L2(3, 3);
  // A search is itself a failure here: the public path has to be returned without asking whether
  // it exists.
  auto never = [](const std::string&) -> bool {
    ADD_FAILURE() << "no search expected";
    return false;
  };
  EXPECT_EQ(ResolveLayoutPath("FenShiChart", nullptr, rights, never), "default/Public/FenShiChart");
  CodeInfo empty;
  // The market type is a valid Shanghai one; the empty text alone makes the code count as none.
  TextToCodeInfo(0x1101, "", empty);
  EXPECT_EQ(ResolveLayoutPath("FenShiChart", &empty, rights, never), "default/Public/FenShiChart");
}

TEST(LayoutPath, CandidatesAreSearchedInOrderAndTheLastIsNot) {
  struct Case {
    WORD type;
    Account level2;
    // A vector rather than a set, so that both the order and a repeated question are visible.
    std::vector<std::string> searched;
  };
  // Both flags are zero in these rows, so no CDR or GDR folder is asked for. For 0x1101 the two
  // Level-2 folders are searched and default/Public, the last resort, is not. 0x1301 does search
  // default/Public, as a candidate ahead of that last resort, and 0x3201 has a single candidate
  // and so searches nothing.
  const Case cases[] = {
      // A Hong Kong index without the right asks for default/HK/Index twice.
      {0x2305, kNoAccount, {"default/HK/Index/N", "default/HK/Index/N"}},
      {0x1100, L2(3, 3), {"Level2/SH/Index/N", "Level2/Public/Index/N", "default/Public/Index/N"}},
      {0x1101, L2(3, 3), {"Level2/SH/N", "Level2/Public/N"}},
      {0x1301, kNoAccount, {"default/Public/N"}},
      {0x3201, kNoAccount, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "type 0x" << c.type);
    TableRights rights;
    rights.level2 = c.level2;
    std::vector<std::string> searched;
    const CodeInfo code = Code(c.type);
    ResolveLayoutPath("N", &code, rights, [&](const std::string& p) {
      searched.push_back(p);
      // Finding nothing drives the resolver through its whole list of candidates. The path it
      // returns is not checked here.
      return false;
    });
    EXPECT_EQ(searched, c.searched);
  }
}

TEST(LayoutPath, GroupsFollowTheirModes) {
  TableRights rights;
  const CodeInfo sh = Code(0x1101);
  // Checked before any right is set: without an account both the Level-2 mode 0 and the Hong Kong
  // mode 5 give default.
  EXPECT_EQ(GetLayoutGroup(0, &sh, rights), "default");
  EXPECT_EQ(GetLayoutGroup(5, &sh, rights), "default");
  rights.level2 = L2(0, 0);
  rights.hongKong = kHK;
  EXPECT_EQ(GetLayoutGroup(0, &sh, rights), "Level2");
  // Mode 0 needs a code to choose the exchange whose state counts, so without one it gives default
  // even though both states are 0. Mode 5 depends on the account alone and accepts a null code.
  EXPECT_EQ(GetLayoutGroup(0, nullptr, rights), "default");
  // Both rights are granted by now, so default comes from the mode itself.
  EXPECT_EQ(GetLayoutGroup(1, &sh, rights), "default");
  EXPECT_EQ(GetLayoutGroup(5, nullptr, rights), "HKLevel2");
}

}  // namespace
