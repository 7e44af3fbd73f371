// The contrast ring of tag dots and the check mark of selected chips.
#include "app/features/tags/tag_widgets.h"

#include <gtest/gtest.h>

#include "app/ui/theme/semantic_colors.h"

namespace kv {
namespace {

struct RingCase {
  const char* name;
  bool dark;
  Argb dot;
  Argb surface;
  std::optional<Argb> ring;
};

class TagDotRing : public ::testing::TestWithParam<RingCase> {};

TEST_P(TagDotRing, FollowsTheContrastRule) {
  const RingCase& c = GetParam();
  EXPECT_EQ(TagDot::ringFor(c.dark, c.dot, c.surface), c.ring);
  if (c.ring) {
    EXPECT_LT(kvContrastRatio(c.dot, c.surface), 3.0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TagDotRing,
    ::testing::Values(
        // Red on white reaches 3:1 alone.
        RingCase{"WellContrastedLight", false, 0xFFFF3B30, 0xFFFFFFFF, std::nullopt},
        RingCase{"WellContrastedDark", true, 0xFF0A84FF, 0xFF000000, std::nullopt},
        // Yellow on white: halfway to the light primary text colour (0x111114) reaches 3:1.
        RingCase{"LightMixedTowardsText", false, 0xFFFFCC00, 0xFFFFFFFF, 0xFF886F0A},
        // Dark brown on black: halfway to white reaches 3:1.
        RingCase{"DarkMixedTowardsWhite", true, 0xFF202020, 0xFF000000, 0xFF909090},
        // Mid grey on mid grey: neither the dot nor the mix stands out, so the secondary text colour.
        RingCase{"FallsBackToSecondaryText", false, 0xFF777777, 0xFF777777, 0xFF636366},
        RingCase{"FallsBackToSecondaryTextDark", true, 0xFFCCCCCC, 0xFFCCCCCC, 0x99EBEBF5}),
    [](const ::testing::TestParamInfo<RingCase>& info) { return std::string(info.param.name); });

TEST(TagDotWidget, DrawsARingOnlyWhenGivenASurface) {
  TagDot alone(0xFFFFCC00, 14);
  EXPECT_EQ(alone.ring(), std::nullopt);
  EXPECT_EQ(alone.sizeHint(), QSize(14, 14));
  TagDot onWhite(0xFFFFCC00, 14, 0xFFFFFFFF);
  EXPECT_TRUE(onWhite.ring().has_value());
}

TEST(TagChipLook, ALightSelectedChipDrawsItsCheckInTheRingColour) {
  // Light theme: a pale tag's 16 % tint over white is nearly white, so the tag colour itself would vanish.
  TagChip chip(QStringLiteral("Pale"), 0xFFFFF8E0, true, {});
  const Argb fill = chip.fill();
  EXPECT_EQ(fill, kvOpaqueOver(kvWithOpacity(0xFFFFF8E0, 16), 0xFFFFFFFF));
  const std::optional<Argb> ring = TagDot::ringFor(false, 0xFFFFF8E0, fill);
  ASSERT_TRUE(ring.has_value());
  EXPECT_EQ(chip.checkColor(), *ring);
  EXPECT_NE(chip.checkColor(), 0xFFFFF8E0u);

  TagChip strong(QStringLiteral("Indigo"), 0xFF5856D6, true, {});
  EXPECT_EQ(strong.checkColor(), 0xFF5856D6u);
}

TEST(TagChipLook, AnUnselectedChipUsesTheNeutralFillAndTapsReachTheOwner) {
  int taps = 0;
  TagChip chip(QStringLiteral("Work"), 0xFF0A84FF, false, [&] { ++taps; });
  EXPECT_EQ(chip.fill(), KvSemanticColors(false).background().rgba());
  chip.click();
  EXPECT_EQ(taps, 1);
  // The chip keeps the state it was built with: the owner builds it again.
  EXPECT_FALSE(chip.isChecked());
  EXPECT_TRUE(chip.isCheckable());
}

TEST(TagChipLook, ALongLabelIsCutToTheMaximumWidth) {
  TagChip chip(QString(200, QLatin1Char('W')), 0xFF0A84FF, false, {});
  EXPECT_LE(chip.sizeHint().width(), static_cast<int>(TagChip::kMaxLabelWidth) + 12 + 9 + 6 + 12 + 2);
}

}  // namespace
}  // namespace kv
