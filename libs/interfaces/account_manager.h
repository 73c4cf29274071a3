#pragma once
// The host's account manager (IBrandixObj::GetAccountManager) as the quote
// diagram holder uses it: the user's market-data accounts (Level-2 rights)
// and the notices of their changes. Only what the system calls is declared,
// in slot order. UI thread only; everything it hands out is borrowed.

#include "libs/platform/types.h"

// Account ids of IAccountManager::GetAccount and types of
// IBrandixAccount::GetAccountType.
constexpr int ACCOUNT_LEVEL2 = 2;      // the Level-2 account
constexpr int ACCOUNT_HK_LEVEL2 = 18;  // the Hong Kong Level-2 account

// Level-2 states of IBrandixAccount (per exchange): 0 and 3 grant the
// exchange's Level-2 layouts; LEVEL2_STATE_NONE is what an account without
// the right reports.
constexpr int LEVEL2_STATE_GRANTED = 0;
constexpr int LEVEL2_STATE_NONE = 1;
constexpr int LEVEL2_STATE_GRANTED_TOO = 3;

// One account of the manager.
class IBrandixAccount {
 public:
  virtual int GetAccountType() = 0;
  virtual BOOL IsLoggedIn() = 0;
  virtual BOOL IsValid() = 0;
  // The Shanghai and Shenzhen Level-2 states of the account: 0 and 3 grant
  // that exchange's Level-2 layouts, any other value does not. Not pure, so
  // that doubles of accounts without Level-2 rights need not answer them.
  virtual int GetSHLevel2State() { return LEVEL2_STATE_NONE; }
  virtual int GetSZLevel2State() { return LEVEL2_STATE_NONE; }

 protected:
  ~IBrandixAccount() = default;
};

// A listener of account changes (registered with the manager, borrowed until
// it is removed).
class IAccountChange {
 public:
  // Slot 0: not used by the system's listeners.
  virtual void OnAccountEvent(int reserved) = 0;
  // Slot 1: `account` changed (logged in or out, rights changed); borrowed
  // for the call.
  virtual void OnAccountChanged(IBrandixAccount* account) = 0;

 protected:
  ~IAccountChange() = default;
};

class IAccountManager {
 public:
  // The account of an id; NULL when there is none.
  virtual IBrandixAccount* GetAccount(int accountId) = 0;
  virtual void AddAccountChangeSink(IAccountChange* sink) = 0;
  virtual void RemoveAccountChangeSink(IAccountChange* sink) = 0;

 protected:
  ~IAccountManager() = default;
};
