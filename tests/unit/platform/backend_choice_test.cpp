// Choosing a back-end per service from probes, and the back-ends used when nothing is there.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/backend_choice.h"
#include "platform/fake/fake_input_probe.h"
#include "platform/unsupported.h"

namespace vorn {
namespace {

struct ChoiceCase {
  const char* name;
  // One probe per entry: nullopt finds nothing, else a back-end in that state.
  std::vector<std::optional<CapabilityState>> probes;
  // Index of the chosen probe, -1 for none; and how many probes ran.
  int chosen;
  int ran;
};

class FirstWorking : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(FirstWorking, PicksTheFirstThatWorksElseTheMostUsefulState) {
  const ChoiceCase& c = GetParam();
  int ran = 0;
  std::vector<BackendProbe<InputProbe>> probes;
  for (std::size_t i = 0; i < c.probes.size(); ++i) {
    probes.push_back([&, i]() -> std::unique_ptr<InputProbe> {
      ++ran;
      if (!c.probes[i]) return nullptr;
      auto probe = std::make_unique<fake::FakeInputProbe>();
      probe->setCapability({"probe-" + std::to_string(i), *c.probes[i], ""});
      return probe;
    });
  }
  auto chosen = firstWorking(probes);
  EXPECT_EQ(ran, c.ran) << "probes after a working one do not run";
  if (c.chosen < 0) {
    EXPECT_EQ(chosen, nullptr);
  } else {
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->capability().mechanism, "probe-" + std::to_string(c.chosen));
  }
}

using S = CapabilityState;
INSTANTIATE_TEST_SUITE_P(
    Cases, FirstWorking,
    ::testing::Values(ChoiceCase{"nothing", {}, -1, 0}, ChoiceCase{"allAbsent", {std::nullopt, std::nullopt}, -1, 2},
                      ChoiceCase{"firstOk", {S::Ok, S::Ok}, 0, 1},
                      ChoiceCase{"okAfterAbsentAndUnsupported", {std::nullopt, S::Unsupported, S::Ok, S::Ok}, 2, 3},
                      // XWayland's X11 idle (unsupported) before a compositor's that needs a grant.
                      ChoiceCase{"grantBeatsUnsupported", {S::Unsupported, S::NeedsGrant, S::Denied}, 1, 3},
                      ChoiceCase{"extensionBeatsDenied", {S::Denied, S::NeedsExtension}, 1, 2},
                      ChoiceCase{"earlierWinsATie", {S::Unsupported, S::Unsupported}, 0, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Unsupported, BackEndsSayWhyAndLoseNothing) {
  const Capability why = unsupportedCapability("none", "The screen cannot be captured on this desktop.");

  UnsupportedDisplays displays(why);
  EXPECT_EQ(displays.capability(), why);
  ASSERT_FALSE(displays.monitors());
  EXPECT_EQ(displays.monitors().error().message(), why.detail);
  EXPECT_FALSE(displays.grab(MonitorRect{}));
  EXPECT_FALSE(displays.requestGrant()) << "nothing to grant";

  UnsupportedInputProbe input(why);
  EXPECT_EQ(input.idleMilliseconds(), std::nullopt) << "unknown, not 0 (which would be activity)";
  EXPECT_EQ(input.cursorPosition(), std::nullopt);

  // A stored key cannot be read: the device starts without it and keeps its events queued.
  UnsupportedCredentialStore credentials("No credential store is running.");
  auto key = credentials.get("app.vorn.desktop", "device-key");
  ASSERT_TRUE(key);
  EXPECT_EQ(*key, std::nullopt);
  auto stored = credentials.set("app.vorn.desktop", "device-key", "k");
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().code(), "KEYCHAIN_ERROR");
  EXPECT_EQ(stored.error().message(), "Secure storage error: No credential store is running.");
  EXPECT_EQ(credentials.remove("app.vorn.desktop", "device-key").value_or(true), false);
}

}  // namespace
}  // namespace vorn
