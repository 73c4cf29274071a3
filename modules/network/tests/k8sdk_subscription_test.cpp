// The quote-SDK subscription registry: what goes to the server for each
// subscriber's request, which pushes belong to a subscriber, and the SDK
// messages it makes and gives back.

#include <gtest/gtest.h>

#include "modules/network/k8sdk_subscription.h"
#include "modules/network/tests/k8sdk_fixture.h"
#include "standins/dlls/k8sdk/k8_model.h"

namespace nettest {
namespace {

// Makes messages of the stand-in's model in this process.
class ModelSession : public IK8Session {
 public:
  // The new message belongs to the caller, who releases it. The other methods only report failure
  // or do nothing, as the registry needs a session just for making messages.
  IK8Message* CreateMessage(int, int functionId, int) override { return new qx::k8::Message(functionId); }
  int CallSync(int, int, int) override { return -1; }
  int Send(IK8Message*, int, int) override { return -1; }
  void SetCallback(K8SdkCallback*) override {}
  int Connect() override { return -1; }
  int Login(int) override { return -1; }
  void SetAppInfo(const char*, const char*) override {}
  IK8LoginResult* LoginAccount(const char*, const char*, int) override { return nullptr; }
  IK8LoginResult* LoginAccount2(const char*, const char*, int) override { return nullptr; }
  void CloseConnection() override {}
  // The count is constant because the session lives on the test's stack and must not be deleted by
  // a release.
  int AddRef() override { return 1; }
  int Release() override { return 1; }
};

// Only the addresses matter, as identities of two subscribers. No object is behind them, so
// nothing may be called through them.
IK8DataSink* const A = reinterpret_cast<IK8DataSink*>(0xA0);
IK8DataSink* const B = reinterpret_cast<IK8DataSink*>(0xB0);

// One subscriber's request and what must go to the server for it. A group without entries is
// written {} and is a different case from {"-"}, which adds no group at all.
struct Step {
  IK8DataSink* sink;
  int mode;                        // -1: no mode field
  std::vector<std::string> codes;  // {"-"}: no group
  std::string sent;                // "mode:code,code" or "unchanged"
};

// The caller releases the message. Each code carries a companion text made from its spelling,
// "x700" for "700", so that Describe can tell whether the two stayed together.
IK8Message* MakeRequest(const Step& step) {
  auto* message = new qx::k8::Message(4001);
  IK8Record* body = message->Body();
  if (step.mode >= 0) body->Field(K8_FIELD_SUBSCRIBE_MODE)->SetInt(step.mode);
  if (step.codes != std::vector<std::string>{"-"}) {
    IK8Group* group = body->AddGroup(K8_GROUP_CODES);
    for (const std::string& code : step.codes) {
      IK8Record* record = group->AddEntry();
      record->Field(K8_FIELD_CODE)->SetString(code.c_str());
      record->Field(K8_FIELD_CODE_EXTRA)->SetString(("x" + code).c_str());
    }
  }
  return message;
}

// Turns the result of Apply into the notation of Step. A null result means that the caller's own
// request stands, written "unchanged"; a message without codes gives an empty list, as in "2:".
std::string Describe(IK8Message* sent, int requestId) {
  if (!sent) return "unchanged";
  EXPECT_EQ(GetK8RequestId(sent), requestId);
  std::string text = std::to_string(sent->Body()->Field(K8_FIELD_SUBSCRIBE_MODE)->GetInt()) + ":";
  IK8Group* group = sent->Body()->Group(K8_GROUP_CODES);
  for (int i = 0; group && i < group->Count(); ++i) {
    const std::string code = group->Entry(i)->Field(K8_FIELD_CODE)->GetString();
    // The text that goes with a code is the one first given with it.
    EXPECT_EQ(std::string(group->Entry(i)->Field(K8_FIELD_CODE_EXTRA)->GetString()), "x" + code);
    text += (i ? "," : "") + code;
  }
  return text;
}

// Mode 1 adds codes, 0 replaces the subscriber's own, 2 and 3 cancel. Adding or replacing sends
// mode 0 with the union of all subscribers; cancelling sends mode 2 with only those codes that
// nobody holds any more. In "shared code", A's cancel of 700 gives "2:" because B still wants it,
// and B's own cancel then gives "2:700".
TEST(K8SubscriptionRegistry, SendsTheUnionOrWhatNobodyWantsAnyMore) {
  struct Sequence {
    const char* name;
    std::vector<Step> steps;
  };
  // In the decimal sequence, "00700" and "700" are one entry and the union keeps the first
  // spelling, while a cancel sends the spelling of its own request, "2:0700". In the last sequence
  // B cancels "ABC", which it never held and A has already given up, so nothing is left to cancel.
  // A cancel without a group changes no subscription: the next one still finds 700.
  const Sequence sequences[] = {
      {"shared code",
       {{A, 1, {"700"}, "0:700"},
        {B, 1, {"5"}, "0:700,5"},
        {B, 1, {"700"}, "0:700,5"},
        {A, 2, {"700"}, "2:"},
        {B, 2, {"700"}, "2:700"},
        {B, 2, {"5"}, "2:5"}}},
      {"replace drops only the subscriber's own codes",
       {{A, 1, {"700"}, "0:700"}, {B, 1, {"5"}, "0:700,5"}, {A, 0, {"5"}, "0:5"}, {B, 2, {"5"}, "2:"}}},
      {"replace with nothing keeps the others'",
       {{A, 1, {"700"}, "0:700"}, {B, 1, {"5"}, "0:700,5"}, {A, 0, {"-"}, "0:5"}, {A, 1, {}, "0:5"}}},
      {"a request without a mode is a replace", {{A, -1, {"9"}, "0:9"}}},
      {"cancel without a group",
       {{A, 1, {"700"}, "0:700"}, {A, 2, {"-"}, "unchanged"}, {A, 3, {"700"}, "2:700"}}},
      {"codes are one security by their decimal value",
       {{A, 1, {"00700"}, "0:00700"},
        {B, 1, {"700"}, "0:00700"},
        {A, 2, {"00700"}, "2:"},
        {B, 2, {"0700"}, "2:0700"},
        {A, 1, {"0"}, "0:0"},
        {A, 1, {"000"}, "0:0"}}},
      {"codes need not be numbers",
       {{A, 1, {"ABC"}, "0:ABC"},
        {B, 1, {"XYZ"}, "0:ABC,XYZ"},
        {A, 2, {"ABC"}, "2:ABC"},
        {B, 2, {"ABC"}, "2:"}}},
  };
  ModelSession session;
  for (const Sequence& sequence : sequences) {
    SCOPED_TRACE(sequence.name);
    // Compared after the inner block, when the registry is gone, so that a message it still held
    // would be found.
    const int objectsBefore = qx::k8::LiveObjects();
    {
      CK8SubscriptionRegistry registry;
      int requestId = 100;
      for (const Step& step : sequence.steps) {
        IK8Message* request = MakeRequest(step);
        IK8Message* sent = registry.Apply(&session, request, 4001, ++requestId, step.sink);
        EXPECT_EQ(Describe(sent, requestId), step.sent);
        // A message made by Apply belongs to the caller, separately from the request, so both are
        // released.
        if (sent) sent->Release();
        request->Release();
      }
    }
    EXPECT_EQ(qx::k8::LiveObjects(), objectsBefore);
  }
}

// A holds 1 and 2, B holds 2 and 3. Removing A drops 1, while 2 stays because B still wants it.
TEST(K8SubscriptionRegistry, ForgettingASubscriberDropsCodesNobodyWants) {
  ModelSession session;
  CK8SubscriptionRegistry registry;
  for (const Step& step : {Step{A, 1, {"1", "2"}, ""}, Step{B, 1, {"2", "3"}, ""}}) {
    IK8Message* request = MakeRequest(step);
    IK8Message* sent = registry.Apply(&session, request, 4001, 1, step.sink);
    sent->Release();
    request->Release();
  }
  registry.RemoveSubscriber(A);
  EXPECT_EQ(registry.Codes(), (std::vector<std::string>{"2", "3"}));
  EXPECT_FALSE(registry.IsSubscribed("2", A));
  EXPECT_TRUE(registry.IsSubscribed("2", B));
  // A pushed code is looked up by its decimal value too.
  EXPECT_TRUE(registry.IsSubscribed("0003", B));
  // "03x" is not a number, so it is not reduced to 3 and matches nothing.
  EXPECT_FALSE(registry.IsSubscribed("03x", B));
}

TEST(K8SubscriptionRegistry, PushesMapToTheirSubscriptions) {
  // Pushes have numbers of their own and are matched to the subscription function they answer. A
  // number not in the mapping stands for itself, like 1234, and 20004 gives 0, no particular
  // subscription.
  const std::pair<int, int> rows[] = {{3001, 4001}, {3003, 4002}, {3004, 4003}, {3006, 4005},
                                      {20004, 0},   {4001, 4001}, {1234, 1234}};
  for (const auto& [push, subscription] : rows) EXPECT_EQ(K8SubscriptionOfPush(push), subscription) << push;
}

// Through the session manager, against the server.
TEST_F(K8Test, SubscriptionRequestsReachTheServerAsTheUnion) {
  const int id = Ready();
  ASSERT_TRUE(sdk.Connect(id));
  // Sends one request with a single code and returns what RequestData gave. A null subscriber
  // makes it an ordinary request, even for a subscription function.
  auto send = [&](int functionId, int mode, const std::string& code, IK8DataSink* who) {
    IK8Message* request = sdk.CreateRequest(id, functionId);
    request->Body()->Field(K8_FIELD_SUBSCRIBE_MODE)->SetInt(mode);
    IK8Record* record = request->Body()->AddGroup(K8_GROUP_CODES)->AddEntry();
    record->Field(K8_FIELD_CODE)->SetString(code.c_str());
    const int requestId = sdk.RequestData(id, request, who);
    request->Release();
    return requestId;
  };
  // A request that the registry takes over returns 0 to the subscriber, while one passed on as it
  // is returns its positive id.
  EXPECT_EQ(send(4001, 1, "700", A), 0);
  EXPECT_EQ(send(4001, 1, "5", B), 0);
  EXPECT_EQ(send(4003, 1, "701", A), 0);
  EXPECT_EQ(send(4005, 1, "702", A), 0);
  // Not subscriptions: sent as they are, with their ids.
  EXPECT_GT(send(4002, 1, "9", A), 0);
  EXPECT_GT(send(4001, 1, "8", nullptr), 0);
  ASSERT_TRUE(server.WaitRequests(6, 10000));
  const std::vector<qx::K8ServerRequest> requests = server.Requests();
  // The second request carries A's code as well as B's, and its mode has become 0.
  EXPECT_EQ(requests[1].codes, (std::vector<std::string>{"700", "5"}));
  EXPECT_EQ(requests[1].mode, 0);
  EXPECT_EQ(requests[4].functionId, 4002);
  EXPECT_EQ(requests[4].mode, 1);
  EXPECT_EQ(requests[5].codes, std::vector<std::string>{"8"});
  EXPECT_EQ(requests[5].mode, 1);

  struct Row {
    int push;
    const char* code;
    IK8DataSink* sink;
    bool subscribed;
  };
  // 3003 belongs to 4002, so A's subscription of "701" under 4003 counts for 3004 and not for
  // 3003. 20004 is tied to no subscription and reaches B although B never asked for "x". "8" was
  // sent without a subscriber, so nobody holds it.
  const Row rows[] = {
      {3001, "700", A, true},  {3001, "700", B, false}, {3001, "5", B, true},
      {3003, "701", A, false}, {3004, "701", A, true},  {3006, "702", A, true},
      {4001, "700", A, true},  {20004, "x", B, true},   {3001, "8", A, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(sdk.IsSubscribed(row.push, row.code, row.sink), row.subscribed) << row.push << " " << row.code;
  }
  sdk.RemoveSubscriber(A);
  EXPECT_FALSE(sdk.IsSubscribed(3001, "700", A));
  EXPECT_TRUE(sdk.IsSubscribed(3001, "5", B));
  // Nothing was sent for it.
  EXPECT_EQ(server.Requests().size(), 6u);
}

// The manager itself repeats the subscriptions once a login has succeeded. The repeat is the whole
// union with mode 0, although the subscriber had sent mode 1.
TEST_F(K8Test, SubscriptionsAreSentAgainAfterALogin) {
  const int id = Ready();
  ASSERT_TRUE(sdk.Connect(id));
  IK8Message* request = sdk.CreateRequest(id, 4001);
  request->Body()->Field(K8_FIELD_SUBSCRIBE_MODE)->SetInt(1);
  request->Body()->AddGroup(K8_GROUP_CODES)->AddEntry()->Field(K8_FIELD_CODE)->SetString("700");
  sdk.RequestData(id, request, A);
  request->Release();
  // The first request must have arrived before the connection is dropped; otherwise the entry at
  // index 1 below would not be the repeat.
  ASSERT_TRUE(server.WaitRequests(1, 10000));
  // The connection is lost and made again: the server knows nothing of it.
  server.DropAll();
  ASSERT_TRUE(sdk.SetLoginAccount(id, kK8Account, kK8Password));
  ASSERT_TRUE(sdk.AsyncConnect(id, &connect));
  ASSERT_TRUE(connect.WaitResults(1, 10000));
  ASSERT_TRUE(server.WaitRequests(2, 10000));
  const qx::K8ServerRequest replay = server.Requests()[1];
  EXPECT_EQ(replay.functionId, 4001);
  EXPECT_EQ(replay.mode, 0);
  EXPECT_EQ(replay.codes, std::vector<std::string>{"700"});
}

}  // namespace
}  // namespace nettest
