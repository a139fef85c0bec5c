// Activation by name and the module's counts.
#include "component/activation.h"

#include <gtest/gtest.h>

namespace letterdove::component {
namespace {

TEST(Activation, OnlyTheClassNamesCreate) {
  for (const char* name : {"Zentrovale.Letterdove", "Zentrovale.Letterdove.1"}) {
    Instance* instance = CreateByName(name);
    ASSERT_NE(instance, nullptr) << name;
    EXPECT_EQ(instance->Object().get_Port(), 25);
    EXPECT_EQ(instance->Release(), 0u);
  }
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
  EXPECT_EQ(instance->AddRef(), 2u);
  EXPECT_EQ(instance->Release(), 1u);
  EXPECT_FALSE(CanUnloadNow()) << "one reference is still held";
  EXPECT_EQ(instance->Release(), 0u);
  EXPECT_TRUE(CanUnloadNow());

  LockModule();
  EXPECT_FALSE(CanUnloadNow());
  EXPECT_TRUE(UnlockModule());
  EXPECT_TRUE(CanUnloadNow());
  EXPECT_FALSE(UnlockModule()) << "an unlock without a lock must not wrap the count";
  EXPECT_EQ(Counts().locks, 0u);
}

}  // namespace
}  // namespace letterdove::component
