/*
 * Shows the recovery key held by the AuthNotifier and lets setup finish only after the key was
 * revealed and the user confirmed it is saved. RecoveryKeyDisplayScreen wraps the key in a
 * RecoveryKeyView, or shows a busy bar and returns to setup when there is no key. In the view
 * _revealed is the gate: _revealKey sets it, _refresh turns it into label text, cover, focus and
 * copy button, and _copy and _onMain check it. The warning animation runs on its own timers, apart
 * from that state.
 */
#include "app/features/auth/recovery_key_display_screen.h"

#include "app/ui/theme/app_theme.h"
#include "app/ui/theme/material_icons.h"
#include "app/ui/theme/semantic_colors.h"
#include "app/ui/theme/typography.h"
#include "app/ui/parts/avatar_widgets.h"
#include "app/ui/parts/toast.h"
#include "app/features/auth/auth_dialogs.h"
#include "app/features/auth/auth_notifier.h"
#include "app/features/help/help_topics.h"
#include "app/features/help/help_widgets.h"
#include "app/l10n/app_localizations.h"
#include "app/services/desktop/clipboard_service.h"
#include "platform/crypto/secure_bytes.h"
#include "platform/async/time_providers.h"
#include "platform/async/timer.h"
#include "platform/state/provider.h"
#include "platform/ui/announce.h"
#include "platform/ui/accessibility.h"
#include "platform/ui/reduce_motion.h"
#include "platform/ui/snack_bar_host.h"

#include <QApplication>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <rlottie.h>

#include <algorithm>
#include <cmath>

namespace kv {

namespace {

// Used for the widget and for the image rendered into it, so paintEvent can draw a frame unscaled
// at 0, 0.
constexpr int kSide = 128;

// Falls back to English where the widget finds no localizations, so callers need no null check.
const AppLocalizations& l10nOf(const QWidget* widget) {
  const AppLocalizations* l10n = AppLocalizations::of(widget);
  return l10n != nullptr ? *l10n : englishAppLocalizations();
}

// The key in whole groups: on one row where it fits, else on as many rows as it needs, each broken after a
// hyphen. A label would let the unbreakable key run past the box on both sides, and a key written down without
// its first and last letters opens nothing. The text stays the key itself for copies and readers.
class RecoveryKeyText final : public QLabel {
 public:
  explicit RecoveryKeyText(QWidget* parent) : QLabel(parent) {
    // It wraps, in its own way: layout checks read its height for a width.
    setWordWrap(true);
    // The policy carries the height-for-width flag that lets a layout ask for more height when the
    // key needs more rows.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }

  // The rows for a width: groups end after each hyphen; a text without one (the blank stand-in) in groups of
  // six, so the hidden key takes the room the shown one will.
  QStringList rows(int width) const {
    const QString shown = text();
    QStringList groups;
    const bool hyphens = shown.contains(u'-');
    qsizetype start = 0;
    for (qsizetype i = 0; i < shown.size(); ++i) {
      // For example AAAAA-BBBBB-CC gives AAAAA-, BBBBB- and CC, and 14 blanks give groups of 6, 6
      // and 2, so both texts break at the same places.
      if (hyphens ? shown.at(i) == u'-' : (i - start) == 5) {
        groups << shown.mid(start, i + 1 - start);
        start = i + 1;
      }
    }
    if (start < shown.size()) groups << shown.mid(start);
    const QFontMetricsF fm(font());
    QStringList out;
    QString row;
    for (const QString& group : std::as_const(groups)) {
      // Breaks only before a group that follows another on the row. A group wider than the row
      // still gets a row to itself and is not split.
      if (!row.isEmpty() && fm.horizontalAdvance(row + group) > width) {
        out << row;
        row.clear();
      }
      row += group;
    }
    // An empty text yields one empty row, so the height never falls to zero rows.
    if (!row.isEmpty() || out.isEmpty()) out << row;
    return out;
  }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    const QMargins m = contentsMargins();
    // Uses the same rows() as paintEvent, so the height asked for matches what is drawn. Three
    // rows of 30 px without margins ask for 90 px.
    return int(rows(width - m.left() - m.right()).size()) * QFontMetrics(font()).height() + m.top() + m.bottom();
  }
  // The preferred size is the whole key on one row; a layout with less width gets its height from
  // heightForWidth.
  QSize sizeHint() const override {
    const QMargins m = contentsMargins();
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(text()) + m.left() + m.right(), fm.height() + m.top() + m.bottom()};
  }
  QSize minimumSizeHint() const override {
    const QMargins m = contentsMargins();
    const QFontMetrics fm(font());
    int widest = 0;
    // A width of 1 px puts each group on its own row, so the widest group sets the minimum width
    // and stays whole at it.
    for (const QString& group : rows(1)) widest = std::max(widest, fm.horizontalAdvance(group));
    return {widest + m.left() + m.right(), fm.height() + m.top() + m.bottom()};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    // Every row reads left to right: drawn in a right-to-left paragraph, a row's closing hyphen would stand first.
    painter.setLayoutDirection(Qt::LeftToRight);
    const QRect area = contentsRect();
    const QStringList lines = rows(area.width());
    const int lineHeight = QFontMetrics(font()).height();
    // Centres the block of rows: two rows of 30 px in an area 100 px high start 20 px below its
    // top.
    int y = area.top() + (area.height() - int(lines.size()) * lineHeight) / 2;
    for (const QString& line : lines) {
      style()->drawItemText(&painter, QRect(area.left(), y, area.width(), lineHeight), Qt::AlignCenter, palette(),
                            isEnabled(), line, foregroundRole());
      y += lineHeight;
    }
  }
};

rlottie::Color lottieColor(const QColor& c) { return rlottie::Color(c.redF(), c.greenF(), c.blueF()); }

// A title that keeps every letter: it wraps between its words, and where one word is wider than its row
// ("Wiederherstellungsschlüssel") the whole title is drawn smaller until that word fits.
class FittedTitle final : public QLabel {
 public:
  FittedTitle(const QString& text, int pixelSize, QWidget* parent) : QLabel(text, parent), largest_(pixelSize) {
    QFont f = font();
    f.setPixelSize(largest_);
    f.setBold(true);
    setFont(f);
    setWordWrap(true);
    setMinimumWidth(0);
    // Ignored across, so the layout may make the title narrower than its longest word. Otherwise
    // that word could hold the row open and resizeEvent would never see the real room.
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    const int room = contentsRect().width();
    if (room <= 0) return;
    QFont f = font();
    // Each resize starts from the full size again, so a title that shrank grows back with the
    // room. It goes down one pixel at a time and stops at kSmallest, even if a word is still too
    // wide there.
    int size = largest_;
    const QStringList words = text().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    const auto widest = [&](int px) {
      f.setPixelSize(px);
      const QFontMetrics fm(f);
      int w = 0;
      for (const QString& word : words) w = std::max(w, fm.horizontalAdvance(word));
      return w;
    };
    while (size > kSmallest && widest(size) > room) --size;
    // Set only on a change, because a new font can start another layout pass and bring another
    // resize here.
    if (size != font().pixelSize()) {
      f.setPixelSize(size);
      setFont(f);
    }
  }

 private:
  static constexpr int kSmallest = 12;
  int largest_;
};

}  // namespace

// --- Warning animation ---

RecoveryKeyWarningAnimation::RecoveryKeyWarningAnimation(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("recoveryKeyWarningAnimation"));
  setFixedSize(kSide, kSide);
  setAccessibleName(QString());
  setAttribute(Qt::WA_TransparentForMouseEvents);
  _timers = rootScope().readShared(timerFactoryProvider);
  _clock = rootScope().readShared(clockProvider);
  const QString path = assetFilePath(QStringLiteral("assets/animations/recovery_key_warning.json"));
  _animation = rlottie::Animation::loadFromFile(path.toStdString(), false);
  // Without the asset no timer is started, and paintEvent draws a warning icon in place of the
  // frames.
  if (!_animation) return;
  // The player's own duration counts one frame short; the asset runs from its in to its out point.
  const double rate = _animation->frameRate();
  // 90 frames at 30 per second give 3000 ms. A rate of 0 gives 0, which _tick takes as already
  // finished.
  _durationMs = rate > 0 ? static_cast<qint64>(std::llround(double(_animation->totalFrame()) / rate * 1000)) : 0;
  _applyColors();
  if (ui::reduceMotion()) {
    // Progress 1 is the last frame; with no timer running it stays as a still picture.
    _progress = 1;
  } else {
    _play();
  }
}

// The frame timer's callback captures a bare this, so it must not outlive the widget.
RecoveryKeyWarningAnimation::~RecoveryKeyWarningAnimation() {
  _replayTimer.reset();
  _frameTimer.reset();
}

// Overrides colours by layer name, with ** reaching every depth below it. It needs a loaded
// _animation, which both callers make sure of, and marks the frame dirty because the image already
// rendered still has the old colours.
void RecoveryKeyWarningAnimation::_applyColors() {
  const bool dark = KvThemeBuildContext::isDarkMode(this);
  const KvSemanticColors colors(dark);
  const rlottie::Color accent = lottieColor(colors.accent());
  _animation->setValue<rlottie::Property::StrokeColor>("pulse.**", accent);
  _animation->setValue<rlottie::Property::FillColor>("disc.**", accent);
  _animation->setValue<rlottie::Property::FillColor>("key.**", accent);
  _animation->setValue<rlottie::Property::StrokeColor>("key.**", accent);
  _animation->setValue<rlottie::Property::FillColor>("badge.disc.**", lottieColor(QColor::fromRgba(0xFFD70015)));
  _animation->setValue<rlottie::Property::StrokeColor>(
      "badge.cut.**", lottieColor(dark ? QColor(Qt::black) : QColor::fromRgba(0xFFF2F2F7)));
  _animation->setValue<rlottie::Property::FillColor>("badgeMark.**", rlottie::Color(1, 1, 1));
  _dirty = true;
}

void RecoveryKeyWarningAnimation::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // A theme switch recolours the current frame without touching _progress, so a running animation
  // goes on from where it was.
  if (_animation && (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)) {
    _applyColors();
    update();
  }
}

void RecoveryKeyWarningAnimation::_play() {
  // The start time is the base for _tick; each replay takes a new one, or it would count as
  // finished at its first tick.
  _startedAt = _clock->monotonicMs();
  _progress = 0;
  _dirty = true;
  _frameTimer = _timers->startRepeating(kFrameMs, [this] { _tick(); });
  update();
}

void RecoveryKeyWarningAnimation::_tick() {
  // Progress comes from the clock and not from a count of ticks, so late ticks skip frames but
  // keep the length. 750 ms into 3000 ms is 0.25.
  const qint64 elapsed = _clock->monotonicMs() - _startedAt;
  _progress = _durationMs > 0 ? std::min(1.0, double(elapsed) / double(_durationMs)) : 1.0;
  _dirty = true;
  update();
  if (_progress >= 1.0) {
    // Not from inside the timer's own callback.
    QTimer::singleShot(0, this, [this] { _completed(); });
  }
}

void RecoveryKeyWarningAnimation::_completed() {
  // Several ticks can reach 1.0 before the queued call runs. The first call drops the frame timer
  // and later ones stop here, so only one replay pause is started.
  if (!_frameTimer) return;
  _frameTimer.reset();
  QPointer<RecoveryKeyWarningAnimation> self(this);
  _replayTimer = _timers->startSingleShot(kReplayPauseMs, [self] {
    if (!self) return;
    // Asked again after each pause: if reduced motion was turned on meanwhile, the loop ends and
    // the last frame stays.
    if (!ui::reduceMotion()) QTimer::singleShot(0, self, [self] {
        if (self) self->_play();
      });
  });
}

void RecoveryKeyWarningAnimation::_render() {
  // Renders only after progress or colours changed, so a repaint for another reason reuses the
  // image.
  if (!_dirty || !_animation) return;
  _frame = QImage(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
  _frame.fill(Qt::transparent);
  // Frames count from 0 and the type is unsigned, so 0 - 1 would wrap to a huge number. With 90
  // frames, progress 0.5 gives 44.5, rounded to frame 45.
  const size_t last = _animation->totalFrame() > 0 ? _animation->totalFrame() - 1 : 0;
  const size_t frame = static_cast<size_t>(std::lround(_progress * double(last)));
  // The surface writes straight into the pixels of _frame, so _frame must keep its buffer until
  // renderSync returns.
  rlottie::Surface surface(reinterpret_cast<uint32_t*>(_frame.bits()), kSide, kSide,
                           static_cast<size_t>(_frame.bytesPerLine()));
  _animation->renderSync(frame, surface);
  _dirty = false;
}

// Renders first, so the answer fits the current progress even before a paint; without a frame it
// is an invalid colour.
QColor RecoveryKeyWarningAnimation::pixel(QPoint at) {
  _render();
  return _frame.isNull() ? QColor() : _frame.pixelColor(at);
}

void RecoveryKeyWarningAnimation::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (!_animation) {
    p.setFont(MaterialIcons::font(kSide));
    p.setPen(KvThemeBuildContext::kv(this).danger());
    const std::optional<char32_t> warning = MaterialIcons::codepoint(u"warning");
    if (warning) p.drawText(rect(), Qt::AlignCenter, MaterialIcons::text(*warning));
    return;
  }
  _render();
  p.drawImage(0, 0, _frame);
}

// --- The view ---

RecoveryKeyView::RecoveryKeyView(QString recoveryKey, std::function<QCoro::Task<>()> onConfirmed, QWidget* appBar,
                                 QWidget* parent)
    : QWidget(parent), _recoveryKey(std::move(recoveryKey)), _onConfirmed(std::move(onConfirmed)) {
  setObjectName(QStringLiteral("recoveryKeyView"));
  const AppLocalizations& t = l10nOf(this);
  const KvSemanticColors colors = KvThemeBuildContext::kv(this);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  // Placed outside the scroll area, so the bar stays put while the content scrolls.
  if (appBar != nullptr) outer->addWidget(appBar);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // No Tab stop of its own, where it would show no focus: Tab into a control below the fold scrolls to it.
  scroll->setFocusPolicy(Qt::NoFocus);
  auto* body = new QWidget(scroll);
  auto* bodyLayout = new QHBoxLayout(body);
  bodyLayout->setContentsMargins(24, 24, 24, 24);
  auto* content = new QWidget(body);
  content->setMaximumWidth(400);
  auto* column = new QVBoxLayout(content);
  column->setSpacing(0);
  column->addWidget(new RecoveryKeyWarningAnimation(content), 0, Qt::AlignHCenter);
  column->addSpacing(24);
  // The title with its help button on the right; as much empty room on the left keeps the title centred.
  auto* titleRow = new QHBoxLayout();
  titleRow->setContentsMargins(0, 0, 0, 0);
  titleRow->setSpacing(0);
  titleRow->addSpacing(44);
  auto* title = new FittedTitle(t.yourRecoveryKey(), 22, content);
  title->setObjectName(QStringLiteral("recoveryKeyTitle"));
  title->setAlignment(Qt::AlignCenter);
  titleRow->addWidget(title, 1);
  titleRow->addWidget(new HelpButton(HelpTopic::recoveryKey, 22, content), 0, Qt::AlignVCenter);
  column->addLayout(titleRow);
  column->addSpacing(16);
  auto* description = new QLabel(t.recoveryKeyDescription(), content);
  description->setWordWrap(true);
  description->setAlignment(Qt::AlignCenter);
  AppTheme::setTextRole(description, KvTextRole::secondary);
  column->addWidget(description);
  column->addSpacing(32);

  _box = new QWidget(content);
  _box->setObjectName(QStringLiteral("recoveryKeyBox"));
  _box->setAttribute(Qt::WA_StyledBackground);
  _box->setStyleSheet(QStringLiteral("#recoveryKeyBox { border: 1px solid %1; border-radius: 12px; }"
                                     "#recoveryKeyBox:focus { border: 2px solid %2; }")
                          .arg(colors.separatorOpaque().name(), colors.accent().name()));
  // The box is a plain widget without a clicked signal; eventFilter turns its mouse and key events
  // into the reveal.
  _box->installEventFilter(this);
  _box->setCursor(Qt::PointingHandCursor);
  // While the key is hidden the box is the button that reveals it, by keyboard too; it is named by its hint,
  // never by the key.
  ui::setAccessibleRole(_box, QAccessible::Button);
  _box->setAccessibleName(t.tapToReveal());
  auto* boxLayout = new QVBoxLayout(_box);
  boxLayout->setContentsMargins(16, 20, 16, 16);
  _key = new RecoveryKeyText(_box);
  _key->setObjectName(QStringLiteral("recoveryKeyText"));
  _key->setLayoutDirection(Qt::LeftToRight);
  _key->setAlignment(Qt::AlignCenter);
  QFont mono(QString::fromLatin1(KvTypography::kMonoFamily));
  mono.setPixelSize(22);
  mono.setWeight(QFont::Medium);
  mono.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
  _key->setFont(mono);
  // Read as text under the title's words once revealed; blank until then, so a reader never meets the key early.
  ui::makeReadableText(_key, t.yourRecoveryKey());
  boxLayout->addWidget(_key);
  _cover = new QWidget(_key);
  _cover->setObjectName(QStringLiteral("recoveryKeyCover"));
  // The cover takes no clicks itself, so one on it can reach the box and reveal the key.
  _cover->setAttribute(Qt::WA_TransparentForMouseEvents);
  _cover->setAttribute(Qt::WA_StyledBackground);
  _cover->setStyleSheet(QStringLiteral("#recoveryKeyCover { background: rgba(142,142,147,0.35); border-radius: 8px; }"));
  _cover->setFixedSize(240, 28);
  ui::hideFromAccessibility(_cover);
  _hint = new QLabel(QStringLiteral("✋ ") + t.tapToReveal(), _box);
  _hint->setObjectName(QStringLiteral("recoveryKeyRevealHint"));
  _hint->setAlignment(Qt::AlignCenter);
  AppTheme::setTextRole(_hint, KvTextRole::secondary);
  // The box says it already.
  ui::hideFromAccessibility(_hint);
  boxLayout->addWidget(_hint);
  column->addWidget(_box);
  column->addSpacing(24);

  _copyButton = new QPushButton(t.copyToClipboard(), content);
  _copyButton->setObjectName(QStringLiteral("recoveryKeyCopy"));
  _copyButton->setMinimumHeight(48);
  AppTheme::setButtonKind(_copyButton, KvButtonKind::outlined);
  connect(_copyButton, &QPushButton::clicked, this, [this] { _copy(); });
  column->addWidget(_copyButton);
  column->addSpacing(48);
  _mainButton = new QPushButton(t.iHaveSavedItSecurely(), content);
  _mainButton->setObjectName(QStringLiteral("recoveryKeySaved"));
  _mainButton->setMinimumHeight(50);
  connect(_mainButton, &QPushButton::clicked, this, [this] { _onMain(); });
  column->addWidget(_mainButton);
  column->addStretch();

  bodyLayout->addStretch();
  // Only the content has a stretch factor, so it grows first, up to its 400 px; the spacers share
  // what is left and keep it centred.
  bodyLayout->addWidget(content, 1);
  bodyLayout->addStretch();
  scroll->setWidget(body);
  outer->addWidget(scroll, 1);
  // Puts the hidden state in place: blanks in the label, the cover on top, the copy button off and
  // the box open to keyboard focus.
  _refresh();
}

RecoveryKeyView::~RecoveryKeyView() {
  // The label lets go of its copy first, so the key's own text is the last one and is wiped.
  _key->clear();
  wipe(_recoveryKey);
}

void RecoveryKeyView::_refresh() {
  // The key stays out of the label until it is revealed; the cover stands in for it.
  _key->setText(_revealed ? _recoveryKey : QString(_recoveryKey.size(), QChar(u' ')));
  _cover->setVisible(!_revealed);
  // The cover is a child of the label and in no layout, so it is centred by hand: on a label 340
  // px wide its 240 px start at 50.
  _cover->move((_key->width() - _cover->width()) / 2, (_key->height() - _cover->height()) / 2);
  _hint->setVisible(!_revealed);
  _copyButton->setEnabled(_revealed);
  _box->setCursor(_revealed ? Qt::ArrowCursor : Qt::PointingHandCursor);
  _box->setFocusPolicy(_revealed ? Qt::NoFocus : Qt::StrongFocus);
  // There is no branch for the hidden state: the constructor has set the button role and the name,
  // and the reveal is not undone.
  if (_revealed) {
    ui::setAccessibleRole(_box, QAccessible::Grouping);
    _box->setAccessibleName(QString());
  }
}

// Acts on the box only while the key is hidden, and swallows the event that revealed it. Other
// keys, Tab among them, pass on as usual.
bool RecoveryKeyView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _box && event->type() == QEvent::MouseButtonRelease && !_revealed) {
    _revealKey();
    return true;
  }
  if (watched == _box && event->type() == QEvent::KeyPress && !_revealed) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Select) {
      _revealKey();
      // The box takes no focus from now on; the copy button beside it is the next step.
      if (_copyButton->isEnabled()) _copyButton->setFocus(Qt::TabFocusReason);
      return true;
    }
  }
  // The cover has to be placed again when the box changes size; the event itself still goes on to
  // the box.
  if (watched == _box && event->type() == QEvent::Resize) _refresh();
  return QWidget::eventFilter(watched, event);
}

void RecoveryKeyView::_revealKey() {
  _revealed = true;
  _refresh();
  // Comes after _refresh, which is what puts the key into the label.
  ui::sayLineShown(_key);
  // With reduced motion the key is simply there at full opacity, without the fade.
  if (ui::reduceMotion()) return;
  auto* fade = new QGraphicsOpacityEffect(_key);
  fade->setOpacity(0);
  // The label owns the effect from here on and deletes it when it is replaced, so the code below
  // keeps no pointer to it.
  _key->setGraphicsEffect(fade);
  auto timers = rootScope().readShared(timerFactoryProvider);
  auto clock = rootScope().readShared(clockProvider);
  const qint64 start = clock->monotonicMs();
  // The timer has to run on after this function returns, so its own callback shares the holder.
  // That makes a cycle, which the reset at the end of the fade breaks.
  auto holder = std::make_shared<std::unique_ptr<Timer>>();
  QPointer<QLabel> key(_key);
  *holder = timers->startRepeating(16, [holder, key, clock, start] {
    if (!key) return;
    // The fade takes 250 ms by the clock: 100 ms after the start the opacity is 0.4.
    const double t = std::min(1.0, double(clock->monotonicMs() - start) / 250.0);
    if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(key->graphicsEffect())) effect->setOpacity(t);
    if (t >= 1.0) {
      key->setGraphicsEffect(nullptr);
      // Queued, so the timer is not destroyed while its own callback is still running.
      QTimer::singleShot(0, key, [holder] { holder->reset(); });
    }
  });
}

void RecoveryKeyView::_copy() {
  if (!_revealed) return;
  // The one clipboard path: the lock and its 60 s timer clear the key like any other secret.
  rootScope().read(clipboardServiceProvider).copy(_recoveryKey);
  TovikToastOptions options;
  // Stands for the clipboard timer of the same 60 s, so the two have to change together.
  options.countdownSeconds = 60;
  options.icon = KvGlyph::copy;
  TovikToast::show(this, l10nOf(this).recoveryKeyCopied(), options);
}

QCoro::Task<> RecoveryKeyView::_onMain() {
  const AppLocalizations& t = l10nOf(this);
  // The button stays enabled while the key is hidden, and a press then explains what to do first
  // instead of asking for confirmation.
  if (!_revealed) {
    KvStatusSnackBarOptions options;
    options.key = QStringLiteral("viewRecoveryKeyFirst");
    ui::SnackBarHost::of(this).show(kvStatusSnackBar(t.viewRecoveryKeyFirst(), KvStatus::warning, options));
    co_return;
  }
  QPointer<RecoveryKeyView> self(this);
  YesNoQuestion question{t.confirmRecoveryKeyTitle(), t.confirmRecoveryKeyMessage(), t.showMeAgain(),
                         t.iHaveSavedIt(), QStringLiteral("recoveryKeyShowMeAgain"),
                         QStringLiteral("recoveryKeyConfirmSaved")};
  const bool saved = co_await askYesNo(this, std::move(question));
  // A "show me again" answer leaves the view as it is, with the key still revealed. The view can
  // also be gone after the wait, so self is checked before a member is read.
  if (!saved || !self) co_return;
  // The local copy keeps the callback alive through its own await: finishing setup may remove this
  // view and _onConfirmed with it.
  std::function<QCoro::Task<>()> confirmed = _onConfirmed;
  co_await confirmed();
}

// --- The screen ---

RecoveryKeyDisplayScreen::RecoveryKeyDisplayScreen(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("recoveryKeyDisplayScreen"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  std::shared_ptr<AuthNotifier> auth = rootScope().readShared(authProvider);
  const std::optional<QString>& key = auth->recoveryKey();
  if (key && !key->isEmpty()) {
    // Held weakly, so the view does not keep the notifier alive; if it is gone, confirming does
    // nothing.
    std::weak_ptr<AuthNotifier> weak = auth;
    layout->addWidget(new RecoveryKeyView(
        *key,
        [weak]() -> QCoro::Task<> {
          if (std::shared_ptr<AuthNotifier> owner = weak.lock()) {
            co_await owner->completeSetup([]() -> QCoro::Task<> { co_return; });
          }
        },
        nullptr, this));
    return;
  }
  auto* progress = new QProgressBar(this);
  // An equal minimum and maximum make the bar show activity without a percentage.
  progress->setRange(0, 0);
  progress->setTextVisible(false);
  layout->addWidget(progress, 0, Qt::AlignCenter);
  QPointer<RecoveryKeyDisplayScreen> self(this);
  // Waits for the next turn of the event loop, because showSetup may replace this screen and its
  // constructor must have finished by then.
  QTimer::singleShot(0, this, [self, weak = std::weak_ptr<AuthNotifier>(auth)] {
    if (!self) return;
    if (std::shared_ptr<AuthNotifier> owner = weak.lock()) owner->showSetup();
  });
}

}  // namespace kv
