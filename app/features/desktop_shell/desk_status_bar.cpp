/*
 * Turns the active cloud provider, the auto-sync switch and that provider's last result into one
 * sync state, and shows it in the sidebar's box and in the bar along the bottom. read() takes a
 * snapshot and watch() tells when to take another. kind() reduces the snapshot to one case, and
 * title, detail, icon and colour all follow it, so they can't contradict each other. The two
 * widgets keep the texts made in setState and setValues and only draw them, so a change of state
 * or language shows after the next such call.
 */
#include "app/features/desktop_shell/desk_status_bar.h"

#include <QDateTime>
#include <QFontMetricsF>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QRawFont>
#include <QTextLayout>

#include "app/ui/parts/catalogue_adapters.h"
#include "app/features/desktop_shell/desk_style.h"
#include "app/features/editor/add_item_history.h"
#include "app/l10n/app_localizations.h"
#include "app/services/cloud/active_cloud_provider.h"
#include "app/services/sync/auto_sync_service.h"
#include "platform/state/provider.h"

namespace kv {

DeskSyncState DeskSyncState::read(ProviderScope& scope) {
  DeskSyncState state;
  state.provider = scope.read(activeCloudProviderProvider).state();
  state.autoSync = scope.read(autoSyncEnabledProvider).state();
  if (state.provider) {
    const CloudSyncStatusMap& all = scope.read(cloudSyncStatusProvider).state();
    // A provider without an entry leaves the status empty, which kind() reports as never synced
    // rather than as a problem.
    if (const auto it = all.constFind(*state.provider); it != all.cend()) state.status = *it;
  }
  return state;
}

// Listens to the same three sources that read() uses; a source added there needs a listener here,
// or the shell would go on showing an old state.
void DeskSyncState::watch(ProviderScope& scope, QObject* context, std::function<void()> changed) {
  scope.read(activeCloudProviderProvider).listen(context, [changed] { changed(); });
  scope.read(autoSyncEnabledProvider).listen(context, [changed] { changed(); });
  scope.read(cloudSyncStatusProvider).listen(context, [changed] { changed(); });
}

QString DeskSyncState::itemLine(const AppLocalizations& t, std::int64_t itemUpdatedAt) const {
  if (!provider || !autoSync) return t.deskSyncOff();
  // Equal times count as synced: an item changed at 5000 is current with a last success at 5000
  // and pending with one at 4999.
  const bool current = status && status->lastSuccessAt && *status->lastSuccessAt >= itemUpdatedAt;
  return current ? t.deskSyncItemCurrent(providerName()) : t.deskSyncItemPending(providerName());
}

// The base for the checks below: when it is true the status and its failure code are both present,
// so they may be dereferenced without another test.
bool DeskSyncState::failing() const { return provider && autoSync && status && status->failureCode; }

// This one code means waiting, not failure, so it gets its own kind and keeps the warning colours
// away.
bool DeskSyncState::preparing() const { return failing() && *status->failureCode == QStringLiteral("icloud-pending"); }

bool DeskSyncState::needsAttention() const { return failing() && !preparing(); }

// The order decides. Preparing is also failing and so must be asked first, and a failure comes
// before the last success, so a provider that synced yesterday and failed today shows the problem.
DeskSyncState::Kind DeskSyncState::kind() const {
  if (!provider || !autoSync) return Kind::off;
  if (preparing()) return Kind::preparing;
  if (failing()) return Kind::problem;
  if (!status || !status->lastSuccessAt) return Kind::onNeverSynced;
  return Kind::onSynced;
}

QString DeskSyncState::providerName() const {
  if (!provider) return {};
  switch (*provider) {
    case CloudProvider::googleDrive:
      return QStringLiteral("Google Drive");
    case CloudProvider::oneDrive:
      return QStringLiteral("OneDrive");
    case CloudProvider::iCloud:
      return QStringLiteral("iCloud");
  }
  return {};
}

QString DeskSyncState::title(const AppLocalizations& t) const {
  switch (kind()) {
    case Kind::off:
      return t.deskSyncOff();
    case Kind::preparing:
      return t.syncICloudPreparing();
    case Kind::problem:
      return t.deskSyncProblem();
    case Kind::onNeverSynced:
    case Kind::onSynced:
      return t.deskSyncedWith(providerName());
  }
  return {};
}

// The dereferences below rest on kind(): a problem implies a failure code, and onSynced implies a
// time of last success.
std::optional<QString> DeskSyncState::detail(const AppLocalizations& t, const QString& languageTag,
                                             std::int64_t nowMs) const {
  switch (kind()) {
    case Kind::off:
      return std::nullopt;
    case Kind::preparing:
      return t.syncICloudPreparingDetail();
    case Kind::problem:
      return t.cloudLastSyncFailed(*status->failureCode);
    case Kind::onNeverSynced:
      return t.deskSyncAuto();
    case Kind::onSynced: {
      // Both times are taken to local time before their dates are compared, so "today" is the
      // user's day and not the UTC one.
      const QDateTime when = QDateTime::fromMSecsSinceEpoch(*status->lastSuccessAt).toLocalTime();
      const QDateTime now = QDateTime::fromMSecsSinceEpoch(nowMs).toLocalTime();
      // Another day: the numeric date and the time. Today's time in the digits the dates use: ASCII in Arabic.
      const QLocale digits = dateFormattingLocale(languageTag) == languageTag ? QLocale(languageTag) : QLocale::c();
      // It is the calendar day that counts, not the hours passed: a sync at 23:50 seen at 00:10
      // already gets the date.
      const QString text = when.date() == now.date() ? digits.toString(when.time(), QStringLiteral("HH:mm"))
                                                     : formatItemTimestamp(*status->lastSuccessAt, languageTag);
      return t.cloudLastSyncedAt(text);
    }
  }
  return std::nullopt;
}

// Has a title just for the failures named here; any other code, the preparing one included, gives
// none.
std::optional<QString> DeskSyncState::stripTitle(const AppLocalizations& t) const {
  if (!failing()) return std::nullopt;
  const QString& code = *status->failureCode;
  if (code == QStringLiteral("remote-foreign")) return t.cloudSyncForeignTitle();
  if (code == QStringLiteral("remote-tampered") || code == QStringLiteral("tampered")) return t.cloudSyncTamperedTitle();
  if (code == QStringLiteral("remote-tooLarge")) return t.cloudSyncTooLargeTitle();
  if (code == QStringLiteral("account-unconfirmed")) return t.cloudAccountChangedTitle();
  return std::nullopt;
}

QString DeskSyncState::icon() const {
  switch (kind()) {
    case Kind::off:
      return QStringLiteral("cloud");
    case Kind::preparing:
      return QStringLiteral("timer");
    case Kind::problem:
      return QStringLiteral("warning");
    // Both remaining kinds, synced and never synced yet, share the look of a working sync.
    default:
      return QStringLiteral("check_circle");
  }
}

QColor DeskSyncState::color(const DeskPalette& palette) const {
  switch (kind()) {
    case Kind::off:
      return palette.textMuted();
    case Kind::preparing:
      return palette.accentText();
    case Kind::problem:
      return palette.warningText();
    default:
      return palette.successText();
  }
}

// ---- sync box ----

namespace {

// How far the ink of `text`, wrapped to `width`, reaches past its lines' leading edge. Nastaliq's first letters
// overhang their advance at the start of a right-to-left line; Latin letters stay inside it.
double leadingInkOverhang(const QString& text, const QFont& font, double width, Qt::LayoutDirection direction) {
  const bool rtl = direction == Qt::RightToLeft;
  QTextLayout layout(text, font);
  QTextOption option(Qt::AlignAbsolute | (rtl ? Qt::AlignRight : Qt::AlignLeft));
  option.setTextDirection(direction);
  option.setWrapMode(QTextOption::WordWrap);
  layout.setTextOption(option);
  layout.beginLayout();
  // Each line must be given its width before the next is created, since that is what decides where
  // the next one starts. The lines aren't placed vertically, as only the horizontal reach is
  // measured.
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) line.setLineWidth(width);
  layout.endLayout();
  double overhang = 0;
  for (int i = 0; i < layout.lineCount(); ++i) {
    for (const QGlyphRun& run : layout.lineAt(i).glyphRuns()) {
      const QRawFont raw = run.rawFont();
      const QList<quint32> glyphs = run.glyphIndexes();
      const QList<QPointF> positions = run.positions();
      for (qsizetype g = 0; g < glyphs.size() && g < positions.size(); ++g) {
        // A glyph's ink box is relative to its own origin, so it is moved to the glyph's place in
        // the line.
        const QRectF ink = raw.boundingRect(glyphs[g]).translated(positions[g]);
        // Spaces have no ink and would otherwise count with an empty box.
        if (ink.isEmpty()) continue;
        // The leading edge is the right one, at width, from right to left, and 0 otherwise: at a
        // width of 159, ink reaching to 163 gives 4. Starting from 0, the result is never
        // negative.
        overhang = std::max(overhang, rtl ? ink.right() - width : -ink.left());
      }
    }
  }
  return overhang;
}

}  // namespace

DeskSyncBox::DeskSyncBox(QWidget* parent) : QAbstractButton(parent) {
  setObjectName(QStringLiteral("desk_sync_box"));
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// Makes the texts once for all later paints. The time of now goes in here too, so whether a sync
// counts as today's is settled until the next call.
void DeskSyncBox::setState(const DeskSyncState& state) {
  state_ = state;
  const AppLocalizations& t = catalogueOrEnglish(this);
  title_ = state_.title(t);
  detail_ = state_.detail(t, currentFormattingLocale(), QDateTime::currentMSecsSinceEpoch());
  setAccessibleName(detail_ ? title_ + QStringLiteral(", ") + *detail_ : title_);
  // A new text may wrap to another number of lines, so the layout has to ask for the height again.
  updateGeometry();
  update();
}

// The title wraps rather than losing its end: a long translation takes a second line.
int DeskSyncBox::heightForWidth(int width) const {
  const double textW = textWidth(width);
  double h = titleHeight(textW);
  if (detail_) {
    // The height of 1000 is just ample room for the wrapped text; what counts is the height it
    // really takes.
    h += QFontMetricsF(DeskText::base(11.5))
             .boundingRect(QRectF(0, 0, textW, 1000), Qt::TextWordWrap, *detail_)
             .height();
  }
  // Nine pixels above and nine below, the same margins that paintEvent uses. Rounded up so the
  // last line isn't cut.
  return int(std::ceil(h)) + 18;
}

// Measured at 200, close to the 202 that the sidebar leaves the box: its width of 222 less the
// foot's margins of 10 on each side.
QSize DeskSyncBox::sizeHint() const { return {200, heightForWidth(200)}; }

double DeskSyncBox::titleHeight(double textWidth) const {
  const QFontMetricsF tfm(DeskText::base(12, 600));
  // At least one full line, even when the title is still empty.
  return std::max(tfm.height(), tfm.boundingRect(QRectF(0, 0, textWidth, 1000), Qt::TextWordWrap, title_).height());
}

// The room beside the icon, narrowed by the text's ink that reaches past its leading edge so that ink keeps the
// gap to the icon; a pixel of a letter's side bearing is left alone. Measured twice: the narrower room may wrap
// another word to the start of a line.
double DeskSyncBox::textWidth(int boxWidth) const {
  // 20 is the margin of 10 at both ends, and 23 the icon of 15 with its gap of 8: a box of 202
  // leaves 159.
  const double room = std::max(10, boxWidth - 20 - 23);
  const auto overhang = [&](double w) {
    double most = leadingInkOverhang(title_, DeskText::base(12, 600), w, layoutDirection());
    if (detail_) most = std::max(most, leadingInkOverhang(*detail_, DeskText::base(11.5), w, layoutDirection()));
    return most;
  };
  const double first = overhang(room);
  if (first <= 1) return room;
  // The larger of the two measures counts. With a room of 159, an overhang of 4 leads to a second
  // try at 155; if that gives 6, the text gets 159 - 6 = 153.
  const double inset = std::max(first, overhang(room - first));
  return std::max(10.0, room - std::ceil(inset));
}

void DeskSyncBox::paintEvent(QPaintEvent*) {
  const DeskPalette pal = DeskPalette::of(this);
  QPainter p(this);
  // A painter begun for render() or grab() starts left to right; the text follows the box.
  p.setLayoutDirection(layoutDirection());
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 9, 9);
  QColor border = pal.line();
  // A problem makes the border stand out; the preparing state keeps the plain line.
  if (state_.needsAttention()) {
    border = pal.warning();
    border.setAlphaF(0.6);
  }
  p.setPen(QPen(border, 1));
  p.drawPath(path);
  const QColor color = state_.color(pal);
  // Icon at the leading edge, the text beside it: mirrored in right-to-left languages.
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  deskGlyph(state_.icon(), 15, color).paint(&p, QRect(rtl ? width() - 25 : 10, 10, 15, 15));
  const double w = textWidth(width());
  // The text keeps its trailing edge 10 from the border and gives way at the icon's side: with 153
  // of 202 it starts at 39 instead of 33, and those 6 pixels take up the overhanging ink.
  const double x = rtl ? 10 : width() - 10 - w;
  const QFont titleFont = DeskText::base(12, 600);
  p.setFont(titleFont);
  p.setPen(pal.text());
  const double titleH = titleHeight(w);
  // The same titleHeight as in heightForWidth, so the detail below starts where the box's height
  // assumed it would.
  p.drawText(QRectF(x, 9, w, titleH), Qt::AlignLeading | Qt::AlignVCenter | Qt::TextWordWrap, title_);
  if (detail_) {
    p.setFont(DeskText::base(11.5));
    p.setPen(pal.textMuted());
    p.drawText(QRectF(x, 9 + titleH, w, height() - 18 - titleH), Qt::TextWordWrap | Qt::AlignLeading, *detail_);
  }
}

// ---- status bar ----

namespace {

// A button that takes the click, the cursor and the accessible name but paints nothing, because
// the bar draws all segments itself.
class DeskStatusHit final : public QAbstractButton {
 public:
  using QAbstractButton::QAbstractButton;

 protected:
  void paintEvent(QPaintEvent*) override {}
};

}  // namespace

DeskStatusBar::DeskStatusBar(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("desk_status_bar"));
  setFixedHeight(26);
  syncHit_ = new DeskStatusHit(this);
  syncHit_->setObjectName(QStringLiteral("desk_status_sync"));
  syncHit_->setCursor(Qt::PointingHandCursor);
  // Kept out of the Tab order, so it is reached with the pointer.
  syncHit_->setFocusPolicy(Qt::NoFocus);
  connect(syncHit_, &QAbstractButton::clicked, this, [this] {
    if (onSyncTap) onSyncTap();
  });
}

// Fills both groups, which stay empty until the first call. The sync segment must remain the first
// of its group: the button's width and the accessible names go by that position. The colours are
// taken from the palette now, so a change of theme needs another call.
void DeskStatusBar::setValues(const DeskSyncState& sync, int itemCount, int autoLockMinutes) {
  const AppLocalizations& t = catalogueOrEnglish(this);
  const DeskPalette pal = DeskPalette::of(this);
  startGroup_ = {{sync.icon(), sync.title(t), sync.color(pal)},
                 {QStringLiteral("inventory_2"), t.vaultItemCount(itemCount), std::nullopt}};
  // Zero minutes stands for no automatic lock and gets its own text.
  endGroup_ = {{QStringLiteral("lock"), autoLockMinutes != 0 ? t.deskAutoLockMinutes(autoLockMinutes) : t.deskAutoLockOff(),
                std::nullopt},
               {QStringLiteral("shield"), t.deskEncrypted(), std::nullopt}};
  syncHit_->setAccessibleName(startGroup_.at(0).text);
  setAccessibleName(startGroup_.at(0).text + QStringLiteral(", ") + startGroup_.at(1).text);
  _layout();
  update();
}

// The natural width of a group: 14 between segments, and for each an icon of 12, a gap of 5, the
// text and 1 spare. Texts of 60 and 50 give 78 + 14 + 68 = 160. drawGroup steps by the same
// numbers, so change both together.
double DeskStatusBar::_widthOf(const QList<Segment>& group) {
  const QFontMetricsF fm(DeskText::base(11.5));
  double w = 0;
  for (int i = 0; i < group.size(); ++i) {
    if (i) w += 14;
    w += 12 + 5 + fm.horizontalAdvance(group.at(i).text) + 1;
  }
  return w;
}

void DeskStatusBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _layout();
}

void DeskStatusBar::_layout() {
  // Takes off the margins of 12 at both ends and a gap of 14 between the groups; never negative in
  // a very narrow window.
  const double avail = std::max(0, width() - 24 - 14);
  const double startShare = avail * 2 / 5;
  const double endShare = avail * 3 / 5;
  const double sw = _widthOf(startGroup_);
  const double ew = _widthOf(endGroup_);
  // A group is shrunk when it is wider than its share and never enlarged. At a width of 1038 there
  // are 1000 to share, 400 for the start group; a natural width of 500 is then drawn at 0.8. The
  // test for more than 0 keeps the division away from an empty group.
  startScale_ = sw > startShare && sw > 0 ? startShare / sw : 1;
  endScale_ = ew > endShare && ew > 0 ? endShare / ew : 1;
  if (!startGroup_.isEmpty()) {
    const QFontMetricsF fm(DeskText::base(11.5));
    // The icon's 12 and the gap of 5, with the first segment's text, scaled as the group is when
    // drawn.
    const double w = (17 + fm.horizontalAdvance(startGroup_.at(0).text)) * startScale_;
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const int x = rtl ? int(width() - 12 - w) : 12;
    syncHit_->setGeometry(x, 0, int(std::ceil(w)), height());
  }
}

void DeskStatusBar::paintEvent(QPaintEvent*) {
  const DeskPalette pal = DeskPalette::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(rect(), pal.sidebarFill());
  p.fillRect(QRect(0, 0, width(), 1), pal.line());
  const QFont font = DeskText::base(11.5);
  const QFontMetricsF fm(font);
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  auto drawGroup = [&](const QList<Segment>& group, double scale, bool atStart) {
    const double natural = _widthOf(group);
    const double drawn = natural * scale;
    // Start and end swap sides from right to left: the start group is at the left margin in a
    // left-to-right layout, the end group in a right-to-left one.
    double origin = atStart != rtl ? 12 : width() - 12 - drawn;
    p.save();
    // The origin goes to the middle of the bar's height before scaling, so a shrunken group stays
    // centred; hence the icon starts at -6 and the text at minus half its line.
    p.translate(origin, height() / 2.0);
    p.scale(scale, scale);
    double x = 0;
    for (int i = 0; i < group.size(); ++i) {
      const Segment& s = group.at(i);
      if (i) x += 14;
      const QColor color = s.color.value_or(pal.textMuted());
      deskGlyph(s.icon, 12, color).paint(&p, QRect(int(x), -6, 12, 12));
      x += 17;
      p.setFont(font);
      p.setPen(s.color.value_or(pal.textMuted()));
      const double tw = fm.horizontalAdvance(s.text) + 1;
      p.drawText(QRectF(x, -fm.height() / 2, tw, fm.height()), Qt::AlignLeft | Qt::AlignVCenter, s.text);
      x += tw;
    }
    p.restore();
  };
  drawGroup(startGroup_, startScale_, true);
  drawGroup(endGroup_, endScale_, false);
}

}  // namespace kv
