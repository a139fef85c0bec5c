// Activation by name and the module's counts.
#include "component/activation.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace letterdove::component {
namespace {

// Name matching is exact. The refused names differ from an accepted one by a version suffix,
// letter case, one trailing blank or a missing prefix, and each must give null.
TEST(Activation, OnlyTheClassNamesCreate) {
  for (const char* name : {"Zentrovale.Letterdove", "Zentrovale.Letterdove.1"}) {
    Instance* instance = CreateByName(name);
    ASSERT_NE(instance, nullptr) << name;
    EXPECT_EQ(instance->Object().get_Port(), 25);
    EXPECT_EQ(instance->Release(), 0u);
  }
  // The counts are taken before the refused names, so the last check shows that none of those
  // calls left an instance counted.
  const ModuleCounts before = Counts();
  for (const char* name : {"", "Zentrovale.Letterdove.2", "zentrovale.letterdove",
                           "Zentrovale.Letterdove ", "Letterdove"}) {
    EXPECT_EQ(CreateByName(name), nullptr) << "'" << name << "'";
  }
  EXPECT_EQ(Counts().instances, before.instances);
}

TEST(Activation, CanUnloadOnlyWithoutInstancesAndLocks) {
  ASSERT_TRUE(CanUnloadNow());
  Instance* instance = CreateByName("Zentrovale.Letterdove");
  ASSERT_NE(instance, nullptr);
  EXPECT_FALSE(CanUnloadNow());
  // Creation hands out the first reference, so AddRef answers 2 and two Release calls are needed
  // before the module can unload.
  EXPECT_EQ(instance->AddRef(), 2u);
  EXPECT_EQ(instance->Release(), 1u);
  EXPECT_FALSE(CanUnloadNow()) << "one reference is still held";
  EXPECT_EQ(instance->Release(), 0u);
  EXPECT_TRUE(CanUnloadNow());

  // Locks are counted apart from instances: one lock holds the module with no instance alive, and
  // its unlock frees it again.
  LockModule();
  EXPECT_FALSE(CanUnloadNow());
  EXPECT_TRUE(UnlockModule());
  EXPECT_TRUE(CanUnloadNow());
  EXPECT_FALSE(UnlockModule()) << "an unlock without a lock must not wrap the count";
  EXPECT_EQ(Counts().locks, 0u);
}

// Page objects that record, when they are released, their name and how many instances the
// module counts at that moment.
struct Releases {
  std::vector<std::string> order;
  std::vector<uint32_t> instances;
};

// Deriving from Request lets this one class stand for all five page objects, since the other four
// are handed out as PageObject.
class RecordingObject : public Request {
 public:
  RecordingObject(Releases& releases, std::string name) : releases_(releases), name_(name) {}
  // Runs when the last shared pointer goes. The context keeps no copy, so the moment recorded is
  // when the instance lets go.
  ~RecordingObject() override {
    releases_.order.push_back(name_);
    releases_.instances.push_back(Counts().instances);
  }
  // The failing reads do not stop the binding: OnStartPage still answers kOk, and the objects stay
  // held.
  bool ServerVariable(const std::string&, std::string&) override { return false; }
  bool TotalBytes(int64_t&) override { return false; }
  bool BinaryRead(int64_t, std::string&) override { return false; }

 private:
  Releases& releases_;
  std::string name_;
};

class RecordingContext : public ScriptingContext {
 public:
  explicit RecordingContext(Releases& releases) : releases_(releases) {}
  int32_t GetRequest(std::shared_ptr<Request>& o) override { return Give(o, "Request"); }
  int32_t GetResponse(std::shared_ptr<PageObject>& o) override { return Give(o, "Response"); }
  int32_t GetServer(std::shared_ptr<PageObject>& o) override { return Give(o, "Server"); }
  int32_t GetSession(std::shared_ptr<PageObject>& o) override { return Give(o, "Session"); }
  int32_t GetApplication(std::shared_ptr<PageObject>& o) override {
    return Give(o, "Application");
  }

 private:
  template <typename Object>
  int32_t Give(std::shared_ptr<Object>& object, const char* name) {
    object = std::make_shared<RecordingObject>(releases_, name);
    return status::kOk;
  }
  Releases& releases_;
};

// The module may be unloaded once it counts no instance: an instance still being destroyed
// must still be counted, or its destruction could run in a library already unloaded.
TEST(Activation, AnInstanceCountsUntilItsDestructionHasRun) {
  ASSERT_TRUE(CanUnloadNow());
  Releases releases;
  Instance* instance = CreateByName("Zentrovale.Letterdove");
  ASSERT_NE(instance, nullptr);
  {
    // The context dies at the end of this block, before the release, so only the instance keeps
    // the page objects alive. `releases` is declared outside because the destructors write to it
    // later.
    RecordingContext context(releases);
    ASSERT_EQ(instance->Object().OnStartPage(&context), status::kOk);
  }
  EXPECT_EQ(instance->Release(), 0u);
  ASSERT_EQ(releases.order.size(), 5u);
  EXPECT_EQ(releases.order.front(), "Application");
  EXPECT_EQ(releases.order.back(), "Request");
  // The parentheses make five elements of value 1, one for each page object; braces would make the
  // two elements 5 and 1.
  EXPECT_EQ(releases.instances, std::vector<uint32_t>(5, 1u));
  EXPECT_TRUE(CanUnloadNow());
}

}  // namespace
}  // namespace letterdove::component
