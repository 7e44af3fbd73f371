/*
 * Turns an icon name or an item's picture into a code point of the icon font, and paints names as
 * icons. A name goes from icon(), which answers from a cache when it can, to _draw(), which looks
 * the code point up in a sorted table. On the way a pointing glyph is swapped for its opposite in
 * right-to-left layouts, and a name ending in "_outlined" that the table lacks falls back to the
 * stroked outline of its filled glyph. Item pictures go through a switch instead, which reads
 * neither the table nor the layout direction.
 */
#include "app/ui/theme/material_icons.h"

#include <QFontMetricsF>
#include <QHash>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>
#include <iterator>
#include <string_view>
#include <utility>

namespace kv {

namespace {

// One row of the lookup table. The search compares names byte by byte, and an underscore (0x5f)
// comes before the lower-case letters, so "light_mode" stands before "lightbulb" and
// "auto_fix_high" before "autorenew". A row added out of that order can make the binary search
// miss it or other rows.
struct Entry {
  const char* name;
  char32_t codepoint;
};

// Sorted by name, for a binary search.
constexpr Entry kEntries[] = {
    {"account_balance", 0xe84f},
    {"account_balance_wallet", 0xe850},
    {"account_circle", 0xe853},
    {"add", 0xe145},
    {"add_circle_outline", 0xe148},
    {"admin_panel_settings", 0xef3d},
    {"arrow_back", 0xe5c4},
    {"arrow_circle_down", 0xf181},
    {"arrow_forward", 0xe5c8},
    {"auto_fix_high", 0xe663},
    {"autorenew", 0xe863},
    {"backup", 0xe864},
    {"badge", 0xea67},
    {"bar_chart", 0xe26b},
    {"block", 0xe14b},
    {"bolt", 0xea0b},
    {"build", 0xe869},
    {"business", 0xe0af},
    {"calendar_month", 0xebcc},
    {"calendar_today", 0xe935},
    {"cancel", 0xe5c9},
    {"card_giftcard", 0xe8f6},
    {"check", 0xe5ca},
    {"check_circle", 0xe86c},
    {"chevron_left", 0xe5cb},
    {"chevron_right", 0xe5cc},
    {"child_care", 0xeb41},
    {"clear", 0xe14c},
    {"close", 0xe5cd},
    {"cloud", 0xe2bd},
    {"cloud_done", 0xe2bf},
    {"cloud_download", 0xe2c0},
    {"cloud_off", 0xe2c1},
    {"cloud_upload", 0xe2c3},
    {"code", 0xe86f},
    {"computer", 0xe30a},
    {"confirmation_number", 0xe638},
    {"content_copy", 0xe14d},
    {"credit_card", 0xe870},
    {"crop_square", 0xe3c6},
    {"currency_bitcoin", 0xebc5},
    {"dark_mode", 0xe51c},
    {"delete", 0xe872},
    {"delete_outline", 0xe92e},
    {"description", 0xe873},
    {"devices", 0xe1b1},
    {"directions_bus", 0xe530},
    {"directions_car", 0xe531},
    {"dns", 0xe875},
    {"done", 0xe876},
    {"edit", 0xe3c9},
    {"email", 0xe0be},
    {"error", 0xe000},
    {"error_outline", 0xe001},
    {"expand_less", 0xe5ce},
    {"expand_more", 0xe5cf},
    {"favorite", 0xe87d},
    {"file_download", 0xe2c4},
    {"file_upload", 0xe2c6},
    {"filter_list", 0xe152},
    {"filter_none", 0xe3e0},
    {"fingerprint", 0xe90d},
    {"fitness_center", 0xeb43},
    {"flag", 0xe153},
    {"flight", 0xe539},
    {"folder", 0xe2c7},
    {"folder_open", 0xe2c8},
    {"forum", 0xe0bf},
    {"gpp_bad", 0xf012},
    {"gpp_good", 0xf013},
    {"gpp_maybe", 0xf014},
    {"grid_view", 0xe9b0},
    {"groups", 0xf233},
    {"health_and_safety", 0xe1d5},
    {"help_outline", 0xe8fd},
    {"history", 0xe889},
    {"home", 0xe88a},
    {"hotel", 0xe53a},
    {"image", 0xe3f4},
    {"inbox", 0xe156},
    {"info", 0xe88e},
    {"info_outline", 0xe88f},
    {"inventory_2", 0xe1a1},
    {"key", 0xe73c},
    {"keyboard", 0xe312},
    {"label", 0xe892},
    {"label_outline", 0xe893},
    {"language", 0xe894},
    {"laptop", 0xe31e},
    {"launch", 0xe895},
    {"light_mode", 0xe518},
    {"lightbulb", 0xe0f0},
    {"link", 0xe157},
    {"link_off", 0xe16f},
    {"live_tv", 0xe639},
    {"local_cafe", 0xe541},
    {"local_gas_station", 0xe546},
    {"local_pharmacy", 0xe550},
    {"lock", 0xe897},
    {"lock_open", 0xe898},
    {"lock_outline", 0xe899},
    {"logout", 0xe9ba},
    {"luggage", 0xf235},
    {"mail", 0xe158},
    {"map", 0xe55b},
    {"medical_services", 0xf109},
    {"menu", 0xe5d2},
    {"menu_book", 0xea19},
    {"minimize", 0xe931},
    {"monetization_on", 0xe263},
    {"more_horiz", 0xe5d3},
    {"more_vert", 0xe5d4},
    {"move_to_inbox", 0xe168},
    {"movie", 0xe02c},
    {"music_note", 0xe405},
    {"newspaper", 0xeb81},
    {"notes", 0xe26c},
    {"open_in_new", 0xe89e},
    {"palette", 0xe40a},
    {"password", 0xf042},
    {"people", 0xe7fb},
    {"person", 0xe7fd},
    {"person_add", 0xe7fe},
    {"pets", 0xe91d},
    {"phone", 0xe0cd},
    {"photo_camera", 0xe412},
    {"play_arrow", 0xe037},
    {"play_circle", 0xe1c4},
    {"podcasts", 0xf048},
    {"print", 0xe8ad},
    {"public", 0xe80b},
    {"push_pin", 0xf10d},
    {"qr_code", 0xef6b},
    {"qr_code_scanner", 0xf206},
    {"radio_button_unchecked", 0xe836},
    {"redo", 0xe15a},
    {"refresh", 0xe5d5},
    {"remove", 0xe15b},
    {"remove_circle_outline", 0xe15d},
    {"report", 0xe160},
    {"report_problem", 0xe8b2},
    {"restaurant", 0xe56c},
    {"restore", 0xe8b3},
    {"restore_from_trash", 0xe938},
    {"rocket_launch", 0xeb9b},
    {"router", 0xe328},
    {"schedule", 0xe8b5},
    {"school", 0xe80c},
    {"search", 0xe8b6},
    {"security", 0xe32a},
    {"settings", 0xe8b8},
    {"share", 0xe80d},
    {"shield", 0xe9e0},
    {"shopping_bag", 0xf1cc},
    {"shopping_cart", 0xe8cc},
    {"sim_card", 0xe32b},
    {"smartphone", 0xe32c},
    {"sort", 0xe164},
    {"sports_esports", 0xea28},
    {"sports_soccer", 0xea2f},
    {"star", 0xe838},
    {"star_outline", 0xf06f},
    {"storage", 0xe1db},
    {"sync", 0xe627},
    {"sync_alt", 0xea18},
    {"table_rows", 0xf101},
    {"tag", 0xe9ef},
    {"terminal", 0xeb8e},
    {"timer", 0xe425},
    {"touch_app", 0xe913},
    {"trending_up", 0xe8e5},
    {"tune", 0xe429},
    {"tv", 0xe333},
    {"undo", 0xe166},
    {"unfold_more", 0xe5d7},
    {"verified", 0xef76},
    {"videocam", 0xe04b},
    {"view_list", 0xe8ef},
    {"visibility", 0xe8f4},
    {"visibility_off", 0xe8f5},
    {"vpn_key", 0xe0da},
    {"warning", 0xe002},
    {"warning_amber", 0xf083},
    {"water_drop", 0xe798},
    {"web", 0xe051},
    {"wifi", 0xe63e},
    {"work", 0xe8f9},
    {"yard", 0xf089}};

// Glyphs that point along the line, each with the one that points the opposite way.
constexpr std::pair<std::u16string_view, std::u16string_view> kPointing[] = {
    {u"arrow_back", u"arrow_forward"},
    {u"chevron_left", u"chevron_right"},
};

}  // namespace

// Looks the name up in both columns of kPointing, so the swap works in either direction and doing
// it twice gives the first name back: "arrow_back" becomes "arrow_forward", and that becomes
// "arrow_back". The result is a view, either of a literal in kPointing or of the caller's own
// text, so the caller must keep that text alive while using it.
QStringView MaterialIcons::pointsTheOtherWay(QStringView name, Qt::LayoutDirection direction) {
  if (direction != Qt::RightToLeft) return name;
  for (const auto& [one, other] : kPointing) {
    if (name == one) return other;
    if (name == other) return one;
  }
  // A glyph without an opposite, or a name the table does not know, passes through unchanged;
  // codepoint() decides later whether it exists.
  return name;
}

// The swap comes before the search, so the table needs no right-to-left rows. The direction is
// read from the application at each call, and the same name can therefore give another code point
// after the layout direction changes. A caller should pass the unswapped name, because a name
// already swapped would be turned back here.
std::optional<char32_t> MaterialIcons::codepoint(QStringView name) {
  const QByteArray key = pointsTheOtherWay(name, QGuiApplication::layoutDirection()).toLatin1();
  // Finds the first row whose name is not less than the key. qstrcmp orders by bytes, the same
  // order the table is kept in.
  const auto it = std::lower_bound(std::begin(kEntries), std::end(kEntries), key,
                                   [](const Entry& e, const QByteArray& k) { return qstrcmp(e.name, k) < 0; });
  // The row found is only where the name would stand, so it must still be compared. "cloudy" sorts
  // after "cloud_upload" and lands on "code", which is not equal, and gives none; a key past
  // "yard" lands on the end, which must not be dereferenced.
  if (it == std::end(kEntries) || key != it->name) return std::nullopt;
  return it->codepoint;
}

std::optional<char32_t> MaterialIcons::codepointOfIconsName(QStringView iconsName) {
  // The split keeps empty parts. "Icons.people" gives two parts and goes on with "people";
  // "people" gives one and "Icons.a.b" three, and both are refused. "Icons." gives an empty second
  // part, which passes this test but matches no row of the table.
  const QList<QStringView> parts = iconsName.split(u'.');
  if (parts.size() != 2 || parts[0] != u"Icons") return std::nullopt;
  return codepoint(parts[1]);
}

// The code points repeat those of kEntries for the names noted beside them, so a change of one in
// the table has to be made here too. Several pictures share a glyph, so a code point cannot be
// mapped back to one picture. The switch has no default label, which lets a compiler that checks
// enum switches warn when a new ItemGlyph has no case.
char32_t MaterialIcons::codepoint(ItemGlyph glyph) {
  switch (glyph) {
    case ItemGlyph::bank:
      return 0xe84f;  // account_balance
    case ItemGlyph::card:
      return 0xe870;  // credit_card
    case ItemGlyph::wallet:
      return 0xe850;  // account_balance_wallet
    case ItemGlyph::money:
      return 0xe263;  // monetization_on
    case ItemGlyph::chart:
      return 0xe26b;  // bar_chart
    case ItemGlyph::crypto:
      return 0xebc5;  // currency_bitcoin
    case ItemGlyph::shopping:
      return 0xe8cc;  // shopping_cart
    case ItemGlyph::bag:
      return 0xf1cc;  // shopping_bag
    case ItemGlyph::gift:
      return 0xe8f6;  // card_giftcard
    case ItemGlyph::ticket:
      return 0xe638;  // confirmation_number
    case ItemGlyph::email:
      return 0xe0be;  // email
    case ItemGlyph::chat:
      return 0xe0bf;  // forum
    case ItemGlyph::phone:
      return 0xe0cd;  // phone
    case ItemGlyph::video:
      return 0xe04b;  // videocam
    case ItemGlyph::social:
      return 0xe7fb;  // people
    case ItemGlyph::person:
      return 0xe7fd;  // person
    case ItemGlyph::family:
      return 0xf233;  // groups
    case ItemGlyph::globe:
      return 0xe80b;  // public
    case ItemGlyph::link:
      return 0xe157;  // link
    case ItemGlyph::wifi:
      return 0xe63e;  // wifi
    case ItemGlyph::router:
      return 0xe328;  // router
    case ItemGlyph::server:
      return 0xe875;  // dns
    case ItemGlyph::database:
      return 0xe1db;  // storage
    case ItemGlyph::cloud:
      return 0xe2bd;  // cloud
    case ItemGlyph::code:
      return 0xe86f;  // code
    case ItemGlyph::terminal:
      return 0xeb8e;  // terminal
    case ItemGlyph::computer:
      return 0xe30a;  // computer
    case ItemGlyph::laptop:
      return 0xe31e;  // laptop
    case ItemGlyph::mobile:
      return 0xe32c;  // smartphone
    case ItemGlyph::sim:
      return 0xe32b;  // sim_card
    case ItemGlyph::tv:
      return 0xe333;  // tv
    case ItemGlyph::game:
      return 0xea28;  // sports_esports
    case ItemGlyph::printer:
      return 0xe8ad;  // print
    case ItemGlyph::camera:
      return 0xe412;  // photo_camera
    case ItemGlyph::photo:
      return 0xe3f4;  // image
    case ItemGlyph::music:
      return 0xe405;  // music_note
    case ItemGlyph::podcast:
      return 0xf048;  // podcasts
    case ItemGlyph::streaming:
      return 0xe639;  // live_tv
    case ItemGlyph::news:
      return 0xeb81;  // newspaper
    case ItemGlyph::home:
      return 0xe88a;  // home
    case ItemGlyph::office:
      return 0xe0af;  // business
    case ItemGlyph::work:
      return 0xe8f9;  // work
    case ItemGlyph::car:
      return 0xe531;  // directions_car
    case ItemGlyph::transit:
      return 0xe530;  // directions_bus
    case ItemGlyph::travel:
      return 0xf235;  // luggage
    case ItemGlyph::hotel:
      return 0xe53a;  // hotel
    case ItemGlyph::map:
      return 0xe55b;  // map
    case ItemGlyph::food:
      return 0xe56c;  // restaurant
    case ItemGlyph::coffee:
      return 0xe541;  // local_cafe
    case ItemGlyph::health:
      return 0xe87d;  // favorite
    case ItemGlyph::medical:
      return 0xf109;  // medical_services
    case ItemGlyph::pharmacy:
      return 0xe550;  // local_pharmacy
    case ItemGlyph::fitness:
      return 0xeb43;  // fitness_center
    case ItemGlyph::sports:
      return 0xea2f;  // sports_soccer
    case ItemGlyph::school:
      return 0xe80c;  // school
    case ItemGlyph::book:
      return 0xea19;  // menu_book
    case ItemGlyph::baby:
      return 0xeb41;  // child_care
    case ItemGlyph::pet:
      return 0xe91d;  // pets
    case ItemGlyph::garden:
      return 0xf089;  // yard
    case ItemGlyph::electricity:
      return 0xea0b;  // bolt
    case ItemGlyph::water:
      return 0xe798;  // water_drop
    case ItemGlyph::gas:
      return 0xe546;  // local_gas_station
    // Uses the glyph of "vpn_key" (0xe0da), not that of the table's separate "key" row (0xe73c).
    case ItemGlyph::key:
      return 0xe0da;  // vpn_key
    case ItemGlyph::lock:
      return 0xe897;  // lock
    case ItemGlyph::shield:
      return 0xe9e0;  // shield
    case ItemGlyph::fingerprint:
      return 0xe90d;  // fingerprint
    case ItemGlyph::idCard:
      return 0xea67;  // badge
    case ItemGlyph::document:
      return 0xe873;  // description
    case ItemGlyph::folder:
      return 0xe2c7;  // folder
    case ItemGlyph::calendar:
      return 0xe935;  // calendar_today
    case ItemGlyph::settings:
      return 0xe8b8;  // settings
    case ItemGlyph::tools:
      return 0xe869;  // build
    case ItemGlyph::design:
      return 0xe40a;  // palette
    case ItemGlyph::package:
      return 0xe1a1;  // inventory_2
    case ItemGlyph::star:
      return 0xe838;  // star
    case ItemGlyph::flag:
      return 0xe153;  // flag
    case ItemGlyph::rocket:
      return 0xeb9b;  // rocket_launch
    case ItemGlyph::idea:
      return 0xe0f0;  // lightbulb
    // Same glyph as ItemGlyph::bank.
    case ItemGlyph::accountBalance:
      return 0xe84f;  // account_balance
    case ItemGlyph::movie:
      return 0xe02c;  // movie
    case ItemGlyph::flight:
      return 0xe539;  // flight
    // Same glyph as ItemGlyph::lock; only padlockOutline below looks different.
    case ItemGlyph::padlockFilled:
      return 0xe897;  // lock
    case ItemGlyph::padlockOutline:
      return 0xe899;  // lock_outline
    // Same glyph as ItemGlyph::idCard.
    case ItemGlyph::driverLicense:
      return 0xea67;  // badge
    case ItemGlyph::investmentFund:
      return 0xe8e5;  // trending_up
    // Same glyph as ItemGlyph::server.
    case ItemGlyph::databaseServer:
      return 0xe875;  // dns
    case ItemGlyph::softwareLicense:
      return 0xef76;  // verified
  }
  // Reached by a value that has no case above, so a picture is still drawn, as a question mark.
  return 0xe8fd;  // help_outline
}

QFont MaterialIcons::font(double pixelSize) {
  QFont f(QString::fromLatin1(kFamily));
  // Qt takes only pixel sizes above zero, so a size that rounds to 0, such as 0.3, becomes 1.
  // Fractions are rounded: 18.6 asks for 19.
  f.setPixelSize(std::max(1, qRound(pixelSize)));
  // Keeps Qt from taking a missing glyph out of another font, where the same code point may show
  // an unrelated picture.
  f.setStyleStrategy(QFont::NoFontMerging);
  return f;
}

// Checks the ending first and then that the rest is a known glyph: "settings_outlined" gives
// "settings", while "_outlined" alone leaves an empty base and gives none. The base is returned as
// it was written, not swapped for right to left, because _draw() passes it to codepoint() again
// and a second swap would undo the first.
std::optional<QString> MaterialIcons::outlinedBase(QStringView name) {
  constexpr QStringView suffix = u"_outlined";
  if (!name.endsWith(suffix)) return std::nullopt;
  const QStringView base = name.chopped(suffix.size());
  if (!codepoint(base)) return std::nullopt;
  // Copied into a string of its own, since the view points into the caller's text.
  return base.toString();
}

// The key holds everything that changes the picture, with a bar between the parts: "close" at 24
// in opaque 0x007aff is "close|24|ff007aff", with "|r" added in right to left. Anything new that
// affects the drawing must join the key, or an icon drawn for other settings would be returned. An
// unknown name is cached as well, as a blank icon.
QIcon MaterialIcons::icon(QStringView name, double size, const QColor& color) {
  // Drawn once per name, size, colour and direction: rows and buttons ask for the same few glyphs every time they are
  // built, and one shared icon also keeps its scaled pixmaps cached. Pixmaps live on the interface thread only;
  // the cache is left to the end of the process, so no destructor of ours runs after the application is gone.
  static auto& drawn = *new QHash<QString, QIcon>;
  // The direction too: pointing glyphs turn round in right-to-left languages.
  const QString key = name.toString() + QLatin1Char('|') + QString::number(size) + QLatin1Char('|') +
                      QString::number(color.rgba(), 16) +
                      (QGuiApplication::layoutDirection() == Qt::RightToLeft ? QLatin1String("|r") : QLatin1String());
  if (const auto it = drawn.constFind(key); it != drawn.constEnd()) return *it;
  // Empties the whole cache when it is full instead of choosing entries to drop, so it holds at
  // most 1024 icons. Icons already handed out stay usable, because QIcon shares its data by
  // reference count.
  if (drawn.size() >= 1024) drawn.clear();
  const QIcon made = _draw(name, size, color);
  drawn.insert(key, made);
  return made;
}

// Paints without looking at the cache; icon() is the caller that stores the result.
QIcon MaterialIcons::_draw(QStringView name, double size, const QColor& color) {
  // A name with a row of its own is drawn as that glyph; the outline is tried only when the direct
  // lookup fails. From here on outlinedFrom being set means "stroke this base glyph".
  const std::optional<QString> outlinedFrom = codepoint(name) ? std::nullopt : outlinedBase(name);
  // The view refers to the string inside outlinedFrom, which lives until the function returns.
  const std::optional<char32_t> cp = codepoint(outlinedFrom ? QStringView(*outlinedFrom) : name);
  // Two device pixels for each logical one: size 24 makes a 48 × 48 pixmap. The ratio is set
  // before any painter opens, so the painting below uses logical coordinates from 0 to size.
  QPixmap pixmap(QSize(int(size * 2), int(size * 2)));
  pixmap.setDevicePixelRatio(2);
  // A new pixmap has undefined contents, so it is cleared first. For an unknown name neither
  // branch below runs and this blank picture is the result.
  pixmap.fill(Qt::transparent);
  if (cp && !outlinedFrom) {
    // The painter closes at the end of its block, before the pixmap is handed to QIcon; the branch
    // below does the same.
    QPainter p(&pixmap);
    p.setFont(font(size));
    p.setPen(color);
    p.drawText(QRectF(0, 0, size, size), Qt::AlignCenter, text(*cp));
  } else if (cp) {
    // The glyph's own shape, stroked along its inside edge: the line stays within the filled silhouette, as
    // the outlined icons of the same set do, 1.5 pixels wide at 24.
    const QFont f = font(size);
    const QFontMetricsF metrics(f);
    const QString glyph = text(*cp);
    // addText() places text by its baseline, not by a box, so the centring that drawText() does
    // above is worked out by hand. With size 24, an advance of 24, an ascent of 22 and a descent
    // of 2, the start is x = 0 and y = 0 + 22.
    const QPointF baseline((size - metrics.horizontalAdvance(glyph)) / 2,
                           (size - metrics.height()) / 2 + metrics.ascent());
    QPainterPath shape;
    shape.addText(baseline, f, glyph);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // A pen runs half on each side of the path. The clip cuts off the half outside the glyph, also
    // at the edges of its holes; without it the line would be twice as wide and spill over the
    // silhouette.
    p.setClipPath(shape);
    p.setBrush(Qt::NoBrush);
    // Twice the width that stays visible: at size 24 the pen is 2 × 24 / 16 = 3 wide and 1.5
    // remains after the clip; at 48 it is 6 and 3 remains.
    p.setPen(QPen(color, 2 * size / 16, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(shape);
  }
  return QIcon(pixmap);
}

}  // namespace kv
