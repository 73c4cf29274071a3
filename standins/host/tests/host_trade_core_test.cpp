// The stand-in host's account manager: what the demos and tests set is what
// the accounts report, every change is told to the registered sinks (a sink
// may leave while it is told), and the INI file's [Accounts] section sets
// the accounts of the run.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libs/test_support/temp_folder.h"
#include "standins/host/host_trade_core.h"

namespace {

struct Sink : IAccountChange {
  qx::CHostAccountManager* manager = nullptr;
  bool leaveWhenTold = false;
  std::vector<int> told;  // account types
  void OnAccountEvent(int) override {}
  void OnAccountChanged(IBrandixAccount* account) override {
    told.push_back(account->GetAccountType());
    if (leaveWhenTold) manager->RemoveAccountChangeSink(this);
  }
};

TEST(HostAccounts, ChangesReachTheSinksAndTheAccountsReportWhatWasSet) {
  qx::CHostAccountManager manager;
  Sink stays, leaves;
  leaves.manager = &manager;
  leaves.leaveWhenTold = true;
  manager.AddAccountChangeSink(&leaves);
  manager.AddAccountChangeSink(&stays);
  manager.AddAccountChangeSink(&stays);  // once only
  EXPECT_EQ(manager.GetAccount(ACCOUNT_LEVEL2), nullptr);

  manager.SetAccount(ACCOUNT_LEVEL2, true, false, 3, 0);
  IBrandixAccount* level2 = manager.GetAccount(ACCOUNT_LEVEL2);
  ASSERT_NE(level2, nullptr);
  EXPECT_EQ(level2->GetAccountType(), ACCOUNT_LEVEL2);
  EXPECT_TRUE(level2->IsValid());
  EXPECT_FALSE(level2->IsLoggedIn());
  EXPECT_EQ(level2->GetSHLevel2State(), 3);
  EXPECT_EQ(level2->GetSZLevel2State(), 0);
  manager.SetAccount(ACCOUNT_HK_LEVEL2, true, true);
  EXPECT_EQ(manager.GetAccount(ACCOUNT_HK_LEVEL2)->GetSHLevel2State(), LEVEL2_STATE_NONE);
  // The same account object is changed in place.
  manager.SetAccount(ACCOUNT_LEVEL2, false, true, 1, 1);
  EXPECT_EQ(manager.GetAccount(ACCOUNT_LEVEL2), level2);
  EXPECT_FALSE(level2->IsValid());

  EXPECT_EQ(stays.told, (std::vector<int>{ACCOUNT_LEVEL2, ACCOUNT_HK_LEVEL2, ACCOUNT_LEVEL2}));
  EXPECT_EQ(leaves.told, std::vector<int>{ACCOUNT_LEVEL2});
  EXPECT_EQ(manager.SinkCount(), 1u);
  manager.RemoveAccountChangeSink(&stays);
  manager.SetAccount(ACCOUNT_LEVEL2, true, true);
  EXPECT_EQ(stays.told.size(), 3u);
  manager.RemoveAccount(ACCOUNT_LEVEL2);
  EXPECT_EQ(manager.GetAccount(ACCOUNT_LEVEL2), nullptr);
}

TEST(HostAccounts, TheIniFileSetsTheRunsAccounts) {
  qx::test::TempFolder folder;
  struct Case {
    std::string section;
    bool level2, hk;
  };
  const Case cases[] = {
      {"[Accounts]\nLevel2=1,1,3,0\nHKLevel2=1,0\n", true, true},
      {"[Accounts]\nLevel2=1,1\n", false, false},  // too few values: left out
      {"[Other]\nLevel2=1,1,3,3\n", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section);
    qx::HostTradeObjects objects;
    objects.ReadAccounts(folder.Write("qxhost.ini", c.section));
    IBrandixAccount* level2 = objects.core.accounts().GetAccount(ACCOUNT_LEVEL2);
    IBrandixAccount* hk = objects.core.accounts().GetAccount(ACCOUNT_HK_LEVEL2);
    EXPECT_EQ(level2 != nullptr, c.level2);
    EXPECT_EQ(hk != nullptr, c.hk);
    if (level2) {
      EXPECT_TRUE(level2->IsValid() && level2->IsLoggedIn());
      EXPECT_EQ(level2->GetSHLevel2State(), 3);
      EXPECT_EQ(level2->GetSZLevel2State(), 0);
    }
    if (hk) {
      EXPECT_TRUE(hk->IsValid() && !hk->IsLoggedIn());
    }
  }
}

}  // namespace
