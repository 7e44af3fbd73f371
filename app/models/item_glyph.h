#pragma once

#include <cstdint>

namespace kv {

// The pictures an item, a category or a template category can show. The drawing of each belongs to the screens;
// the models only name them. The first 78 are those of the item symbols, named by symbol id.
enum class ItemGlyph {
  bank, card, wallet, money, chart, crypto, shopping, bag, gift, ticket,
  email, chat, phone, video, social, person, family, globe, link, wifi,
  router, server, database, cloud, code, terminal, computer, laptop, mobile, sim,
  tv, game, printer, camera, photo, music, podcast, streaming, news, home,
  office, work, car, transit, travel, hotel, map, food, coffee, health,
  medical, pharmacy, fitness, sports, school, book, baby, pet, garden, electricity,
  water, gas, key, lock, shield, fingerprint, idCard, document, folder, calendar,
  settings, tools, design, package, star, flag, rocket, idea,
  // Pictures of categories and template categories that no symbol shows.
  accountBalance,     // two office buildings, filled
  movie,              // film strip, filled
  flight,             // aeroplane
  padlockFilled,      // closed padlock, filled
  padlockOutline,     // closed padlock, outline
  driverLicense,      // the driver's licence preset
  investmentFund,     // the investment fund preset
  databaseServer,     // the database preset
  softwareLicense,    // the software licence preset
};

// A colour with its variants for light and dark themes, each 32-bit ARGB.
struct DualColor {
  std::uint32_t light = 0;
  std::uint32_t dark = 0;

  static constexpr DualColor solid(std::uint32_t argb) { return DualColor{argb, argb}; }
  bool operator==(const DualColor&) const = default;
};

namespace palette {

inline constexpr DualColor kBlue{0xFF007AFF, 0xFF0A84FF};
inline constexpr DualColor kIndigo{0xFF5856D6, 0xFF5E5CE6};
inline constexpr DualColor kTeal{0xFF5AC8FA, 0xFF64D2FF};
inline constexpr DualColor kYellow{0xFFFFCC00, 0xFFFFD60A};
inline constexpr DualColor kRed{0xFFFF3B30, 0xFFFF453A};
inline constexpr DualColor kPurple{0xFFAF52DE, 0xFFBF5AF2};
inline constexpr DualColor kOrange{0xFFFF9500, 0xFFFF9F0A};
inline constexpr DualColor kGreen{0xFF34C759, 0xFF30D158};
inline constexpr DualColor kGrey{0xFF8E8E93, 0xFF8E8E93};
inline constexpr DualColor kBrown{0xFFA2845E, 0xFFAC8E68};

}  // namespace palette

}  // namespace kv
