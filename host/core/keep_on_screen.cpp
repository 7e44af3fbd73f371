/*
 * Builds the floating card, reacts to its clicks and tracks what it put on the clipboard. A start
 * call is turned by handle() into the card's content and code state, replaces an earlier card, and
 * wires the card's two callbacks back to the channel. The card runs on its own timers and sends a
 * press through hitTest() to activate(). Copied text goes to copyFromCard(), which keeps the
 * clipboard's sequence number so that clearCardCopy() can later remove that copy and no other.
 * closeCard() wipes the card at once and leaves its deletion to the event loop.
 */
#include "host/core/keep_on_screen.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QWindow>
#include <algorithm>

#include <openssl/crypto.h>

#include "host/platform/sensitive_clipboard.h"
#include "platform/crypto/secure_bytes.h"

namespace kv::host {

namespace {

// Both themes below fill these fields by position, so a new colour must go in at the same place in
// each.
struct Palette {
  QColor background, border, accent, text, muted, block, button, pill, warning;
};

const Palette kLight{QColor(0xFFFFFF), QColor(0xD8D8E0), QColor(0x007AFF), QColor(0x111114), QColor(0x6C6C74),
                     QColor(0xF2F2F7), QColor(0xE2F0FF), QColor(0xEAEAF0), QColor(0xC95D00)};
const Palette kDark{QColor(0x1C1C1E), QColor(0x3E3E44), QColor(0x409CFF), QColor(0xFFFFFF), QColor(0xAEAEB6),
                    QColor(0x111114), QColor(0x1A304C), QColor(0x2C2C30), QColor(0xFF9F0A)};

constexpr int kButtonWidth = 68;
// Counted in UTF-8 bytes, not characters: 48 Latin letters fit, but only 16 Chinese characters of
// three bytes each.
constexpr int kMaxCopyLabelBytes = 48;

// A value that is not a string reads as empty, which the callers treat as not given.
QString stringArg(const ChannelMap& map, const char* key) {
  const ChannelValue& value = map.value(key);
  return value.isString() ? value.toString() : QString();
}

// Zeros the buffer every holder of `text` shares, then lets go of it. Static text is never written.
void wipeSharedText(QString& text) {
  if (!text.isEmpty() && text.data_ptr().isMutable()) {
    // Going through data_ptr() avoids the detach that the non-const QString::data() makes on a
    // shared buffer, which would leave the original untouched. OPENSSL_cleanse is used because a
    // compiler may drop a plain memset on memory that is not read again.
    OPENSSL_cleanse(const_cast<char16_t*>(text.data_ptr().data()), static_cast<size_t>(text.size()) * sizeof(QChar));
  }
  text.clear();
}

QFont cardFont(const char* family, int pixels, QFont::Weight weight) {
  QFont font(QString::fromLatin1(family));
  font.setPixelSize(pixels);
  font.setWeight(weight);
  return font;
}

QFont titleFont() { return cardFont("Sans Serif", 14, QFont::Bold); }
QFont bodyFont() { return cardFont("Sans Serif", 12, QFont::DemiBold); }
QFont largeFont() {
  QFont font = cardFont("Monospace", 20, QFont::Bold);
  // With the hint Qt looks for another fixed-pitch font if the system has no family of this name.
  font.setStyleHint(QFont::Monospace);
  return font;
}
QFont smallFont() {
  QFont font = cardFont("Monospace", 10, QFont::Medium);
  font.setStyleHint(QFont::Monospace);
  return font;
}

void drawLine(QPainter& painter, const QRect& rect, const QString& text, Qt::Alignment align) {
  const QString shown = painter.fontMetrics().elidedText(text, Qt::ElideRight, rect.width());
  painter.drawText(rect, int(align | Qt::AlignVCenter) | Qt::TextSingleLine, shown);
}

}  // namespace

QString takeSecretArgument(const ChannelMap& map, const char* key) {
  const ChannelValue& value = map.value(key);
  if (!value.isString()) return {};
  QString shared = value.toString();
  // This constructor copies the characters into a new buffer. A plain QString copy would share the
  // one zeroed on the next line and come back blank.
  QString own(shared.constData(), shared.size());
  wipeSharedText(shared);
  return own;
}

SecretCells layoutSecretCells(int count, int space) {
  if (count <= 0 || space <= 0) return {};
  // The even share is held between 15 and 28 pixels. On the card `space` is 280: 8 characters
  // would get 35 each, are cut to 28 and all drawn; 40 characters would get 7, are raised to 15,
  // and 280 / 15 = 18 cells are drawn. Below 15 pixels of space one cell is still drawn.
  const int width = std::max(15, std::min(space / count, 28));
  return {width, std::clamp(space / width, 1, count)};
}

QString defaultCopyLabel(const QString& locale) {
  static const struct {
    const char* locale;
    const char* caption;
  } kCaptions[] = {{"tr", "Kopyala"}, {"de", "Kopieren"}, {"es", "Copiar"}, {"pt", "Copiar"},
                   {"fr", "Copier"},  {"ru", "Копир."},   {"ja", "コピー"}, {"zh", "复制"},
                   {"ar", "نسخ"},     {"hi", "कॉपी"},      {"bn", "কপি"},    {"ur", "کاپی"}};
  // The match is exact and in lower case, so "de" finds its caption while "DE" and "de-DE" fall
  // through to the English one.
  if (locale.size() == 2) {
    for (const auto& c : kCaptions) {
      if (locale == QLatin1String(c.locale)) return QString::fromUtf8(c.caption);
    }
  }
  return QStringLiteral("Copy");
}

QStringList splitCharacters(const QString& text) {
  QStringList out;
  for (qsizetype i = 0; i < text.size(); ++i) {
    // Both halves must be there and in order. A lone half becomes an entry of its own, so the
    // parts joined together still give the text.
    if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
      out << text.mid(i, 2);
      ++i;
    } else {
      out << text.mid(i, 1);
    }
  }
  return out;
}

// `clock` is kept by reference and must outlive the card; `timers` is used only in here. The flags
// leave the keyboard focus with the program the user wants to paste into.
KeepOnScreenCard::KeepOnScreenCard(Content content, HudCodeState code, const Clock& clock, TimerFactory& timers)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus),
      _content(std::move(content)),
      _code(std::move(code)),
      _clock(clock) {
  setObjectName(QStringLiteral("keep_on_screen_card"));
  setWindowTitle(QStringLiteral("Kestravin Keep on Screen"));
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_TranslucentBackground);
  setFocusPolicy(Qt::NoFocus);

  // Stacks the parts that exist from the top down; a part left out keeps its top at -1, which the
  // button rectangles and the painting test. With all three the secret starts at 44, the code at
  // 146, the user name at 216, and the height is 276. With a code alone it starts at 44 and the
  // height is 140.
  int bottom = kHeader;
  if (!_content.secret.isEmpty()) {
    _secretTop = kHeader;
    bottom = _secretTop + kSecretHeight;
  }
  if (_code.hasCode) {
    // 146 is kHeader + kSecretHeight + a gap of 12, written out as a number, so it has to follow
    // when either constant changes.
    _codeTop = _secretTop >= 0 ? 146 : kHeader;
    bottom = _codeTop + kCodeHeight;
  }
  int height = bottom + 38;
  if (!_content.username.isEmpty()) {
    _usernameTop = bottom + 12;
    height = bottom + 72;
  }
  setFixedSize(kWidth, height);

  // Refreshed once here so that the first paint does not depend on the 250 ms timer having fired.
  _code.refresh(_clock.nowMs() / 1000);
  _lifetime = timers.startRepeating(1000, [this] { tick(); });
  if (_code.hasCode) _codeTimer = timers.startRepeating(250, [this] { refreshCode(); });
  // Started by activate() after a copy. One timer serves all three marks, so when it fires it
  // clears each of them, whichever copy started it.
  _copiedTimer = timers.createTimer(TimerMode::SingleShot, KeepOnScreenChannel::kCopiedMs, [this] {
    _secretCopied = _codeCopied = _usernameCopied = false;
    update();
  });
}

KeepOnScreenCard::~KeepOnScreenCard() { wipe(); }

// Runs twice for a card closed by the channel, from closeCard() and from the destructor, so each
// step must bear repetition. The timers stop first, so that no tick works on the emptied state.
// Hiding and deleting the window is left to closeCard().
void KeepOnScreenCard::wipe() {
  if (_lifetime) _lifetime->stop();
  if (_codeTimer) _codeTimer->stop();
  if (_copiedTimer) _copiedTimer->stop();
  kv::wipe(_content.secret);
  _content.username.clear();
  _code.reset();
  _codeCopied = false;
}

// Counts 90 down to 0, and the tick that reaches 0 asks for closing instead of repainting.
// closeCard() then stops the very timer whose callback this is, which works because the card
// itself is deleted only later, from the event loop.
void KeepOnScreenCard::tick() {
  if (--_secondsLeft > 0) {
    update();
  } else if (closeRequested) {
    closeRequested();
  }
}

void KeepOnScreenCard::refreshCode() {
  if (_code.refresh(_clock.nowMs() / 1000)) update();
}

// The two-point QRect includes its bottom-right point, hence the minus one: at a width of 412 the
// mark covers x 372 to 399 and y 10 to 35.
QRect KeepOnScreenCard::closeRect() const { return QRect(QPoint(width() - 40, 10), QPoint(width() - 12, 36) - QPoint(1, 1)); }

// Without a secret the rectangle is empty and contains no point, so hitTest() needs no check of
// its own. Otherwise the button starts at x 318 and ends 26 pixels before the card's edge.
QRect KeepOnScreenCard::secretButton() const {
  if (_secretTop < 0) return {};
  return QRect(width() - 16 - 78, _secretTop + 29, kButtonWidth, 32);
}

QRect KeepOnScreenCard::codeButton() const {
  if (_codeTop < 0) return {};
  return QRect(width() - 16 - 78, _codeTop + 13, kButtonWidth, 32);
}

QRect KeepOnScreenCard::usernamePill() const {
  if (_usernameTop < 0) return {};
  return QRect(width() - 16 - 68, _usernameTop, 68, kUserRow);
}

// Whatever is not a control moves the card, so the answer is never None.
KeepOnScreenCard::Target KeepOnScreenCard::hitTest(const QPoint& point) const {
  if (closeRect().contains(point)) return Target::Close;
  if (secretButton().contains(point)) return Target::CopySecret;
  if (_code.hasCode && codeButton().contains(point)) return Target::CopyCode;
  if (usernamePill().contains(point)) return Target::CopyUsername;
  return Target::Drag;
}

bool KeepOnScreenCard::copied(Target target) const {
  switch (target) {
    case Target::CopySecret:
      return _secretCopied;
    case Target::CopyCode:
      return _codeCopied;
    case Target::CopyUsername:
      return _usernameCopied;
    default:
      return false;
  }
}

// The copy targets break out of the switch to the shared end, which starts the timer that takes
// the mark away again. The other targets, and a copy with nothing to copy, return before it.
void KeepOnScreenCard::activate(Target target) {
  switch (target) {
    case Target::None:
      return;
    case Target::Close:
      if (closeRequested) closeRequested();
      return;
    case Target::Drag:
      // The window system carries out the move, so the card tracks no mouse movement itself. There
      // is no window handle until the native window exists.
      if (QWindow* handle = windowHandle()) handle->startSystemMove();
      return;
    case Target::CopySecret:
      if (_content.secret.isEmpty()) return;
      if (copy) copy(_content.secret);
      _secretCopied = true;
      break;
    case Target::CopyCode: {
      if (!_code.hasCode) return;
      // In the last four seconds the code would be gone before it is pasted: take the next one.
      const int64_t now = _clock.nowMs() / 1000;
      QByteArray digits;
      // Computed anew instead of taken from _code.display, because the chosen time may lie in the
      // next period. The copied code can then differ from the one on screen.
      if (ComputeTotpCode(_code.config, CopyCodeTime(now, _code.config.period), digits)) {
        QString text = QString::fromLatin1(digits);
        if (copy) copy(text);
        kv::wipe(text);
      }
      kv::wipe(digits);
      _codeCopied = true;
      break;
    }
    case Target::CopyUsername:
      if (_content.username.isEmpty()) return;
      if (copy) copy(_content.username);
      _usernameCopied = true;
      break;
  }
  _copiedTimer->start();
  update();
}

void KeepOnScreenCard::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  activate(hitTest(event->position().toPoint()));
}

// A label wider than 56 pixels (68 minus 12) gives way to the built-in caption of the locale
// instead of being cut off. It is measured in the font drawButton() uses, and the two must stay
// the same.
QString KeepOnScreenCard::caption(bool copiedFlag) const {
  if (copiedFlag) return QString(QChar(0x2713));
  const QFontMetrics metrics(bodyFont());
  return metrics.horizontalAdvance(_content.copyLabel) <= kButtonWidth - 12 ? _content.copyLabel
                                                                             : _content.defaultCopyLabel;
}

void KeepOnScreenCard::paintEvent(QPaintEvent*) {
  const Palette& p = _content.isDark ? kDark : kLight;
  const int W = width();
  const int H = height();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(p.border, 1));
  painter.setBrush(p.background);
  // The half-pixel inset centres the one-pixel border on a pixel row; on whole coordinates
  // antialiasing would smear it over two.
  painter.drawRoundedRect(QRectF(0.5, 0.5, W - 1, H - 1), 12, 12);

  painter.setFont(titleFont());
  painter.setPen(p.accent);
  drawLine(painter, QRect(QPoint(16, 12), QPoint(W - 96, 36)), _content.header, Qt::AlignLeft);
  painter.setFont(bodyFont());
  painter.setPen(p.muted);
  drawLine(painter, QRect(QPoint(W - 92, 12), QPoint(W - 44, 34)), QString::number(_secondsLeft) + 's',
           Qt::AlignRight);
  drawLine(painter, closeRect(), QString(QChar(0x2715)), Qt::AlignHCenter);

  // Leaves its own font, pen and brush set in the painter, so each block sets them again before it
  // draws on.
  auto drawButton = [&](const QRect& button, bool copiedFlag) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(p.button);
    painter.drawRoundedRect(button, 6, 6);
    painter.setFont(bodyFont());
    painter.setPen(p.accent);
    drawLine(painter, button, caption(copiedFlag), Qt::AlignHCenter);
  };

  if (_secretTop >= 0) {
    const int t = _secretTop;
    painter.setPen(QPen(p.accent, 2));
    painter.setBrush(p.block);
    painter.drawRoundedRect(QRect(QPoint(16, t), QPoint(W - 16, t + 90)), 9, 9);
    const QRect button = secretButton();
    drawButton(button, _secretCopied);
    const QStringList chars = splitCharacters(_content.secret);
    // The cells start at x 28 and stop 10 pixels before the button: 318 - 10 - 28 = 280 pixels.
    const SecretCells cells = layoutSecretCells(int(chars.size()), button.left() - 10 - 28);
    for (int i = 0; i < cells.drawn; ++i) {
      const int x = 28 + i * cells.cellWidth;
      const QString& c = chars.at(i);
      // When not all characters fit, the last cell shows an ellipsis in place of its character: of
      // 40 characters 17 are shown and the 18th cell holds the mark.
      const bool last = i == cells.drawn - 1 && cells.drawn < chars.size();
      const QChar first = c.at(0);
      // ASCII digits, letters and everything else get three colours, so a zero and a capital O can
      // be told apart. Surrogate pairs and digits of other scripts fall into the last group.
      painter.setPen(first.isDigit() && first.unicode() < 128 ? p.accent
                     : (c.size() == 1 && first.isLetter()) ? p.text
                                                            : p.warning);
      painter.setFont(largeFont());
      painter.drawText(QRect(x, t + 14, cells.cellWidth, 40), Qt::AlignCenter,
                       last ? QString(QChar(0x2026)) : c);
      painter.setFont(smallFont());
      painter.setPen(p.muted);
      painter.drawText(QRect(x, t + 56, cells.cellWidth, 22), Qt::AlignCenter, QString::number(i + 1));
    }
  }

  if (_code.hasCode && _codeTop >= 0) {
    const int t = _codeTop;
    // The accent frame marks the card's main block, which is the code only when no secret stands
    // above it.
    painter.setPen(_secretTop < 0 ? QPen(p.accent, 2) : QPen(p.border, 1));
    painter.setBrush(p.block);
    painter.drawRoundedRect(QRect(QPoint(16, t), QPoint(W - 16, t + 58)), 8, 8);
    const QRect button = codeButton();
    drawButton(button, _codeCopied);
    const bool soon = _code.secondsLeft < 6;
    const QColor codeColour = soon ? p.warning : p.accent;
    painter.setFont(smallFont());
    painter.setPen(soon ? p.warning : p.muted);
    drawLine(painter, QRect(QPoint(28, t + 5), QPoint(button.left() - 10, t + 21)),
             _content.codeLabel + QStringLiteral("  ") + QChar(0x00B7) + QStringLiteral("  ") +
                 QString::number(_code.secondsLeft) + 's',
             Qt::AlignLeft);
    painter.setFont(largeFont());
    painter.setPen(codeColour);
    drawLine(painter, QRect(QPoint(28, t + 20), QPoint(button.left() - 10, t + 48)), _code.display, Qt::AlignLeft);
    // The fallback of 30 keeps the division below from dividing by zero. With 15 of 30 seconds
    // left the bar is 280 * 15 / 30 = 140 pixels wide.
    const int period = int(_code.config.period > 0 ? _code.config.period : 30);
    const int barWidth = int((button.left() - 10 - 28) * _code.secondsLeft / period);
    painter.fillRect(QRect(28, t + 50, barWidth, 2), codeColour);
  }

  if (_usernameTop >= 0) {
    const int u = _usernameTop;
    const QRect pill = usernamePill();
    painter.setPen(Qt::NoPen);
    painter.setBrush(p.pill);
    painter.drawRoundedRect(pill, 5, 5);
    painter.setFont(bodyFont());
    painter.setPen(p.text);
    drawLine(painter, pill, caption(_usernameCopied), Qt::AlignHCenter);
    painter.setPen(p.muted);
    drawLine(painter, QRect(QPoint(18, u), QPoint(pill.left() - 10, u + 26)), _content.username, Qt::AlignLeft);
  }

  // Multiplied before dividing, since 45 / 90 alone is 0 in integers: with 45 seconds left the bar
  // is 412 * 45 / 90 = 206 pixels.
  painter.fillRect(QRect(0, H - 4, W * _secondsLeft / kLifetimeSeconds, 4), p.accent);
}

KeepOnScreenChannel::KeepOnScreenChannel(BinaryMessenger& messenger, QObject* parent, WindowHooks hooks,
                                         SensitiveClipboard& clipboard, const Clock& clock, TimerFactory& timers)
    : QObject(parent),
      _hooks(std::move(hooks)),
      _clipboard(clipboard),
      _clock(clock),
      _timers(timers),
      _clearTimer(timers.createTimer(TimerMode::SingleShot, kDefaultClearDelayMs, [this] { clearCardCopy(); })),
      _channel(QString::fromLatin1(kChannelName), messenger) {
  _channel.setMethodCallHandler(
      [this](const MethodCall& call, MethodResult result) { handle(call, result); });
}

KeepOnScreenChannel::~KeepOnScreenChannel() {
  // Removed first, so that no call can open a new card during the teardown. The old card has to go
  // here as well, as it has no parent and its callbacks hold `this`.
  _channel.setMethodCallHandler({});
  onLockRequested();
}

// Often reached from the card's own mouse press or timer, so the card must not be deleted on the
// spot. The pointer is cleared first, which makes a nested call find nothing, and the values are
// wiped now instead of when the event loop gets to the deletion.
void KeepOnScreenChannel::closeCard() {
  if (KeepOnScreenCard* card = _card.data()) {
    _card.clear();
    card->wipe();
    card->hide();
    card->deleteLater();
  }
}

// A sequence of 0 means no copy is outstanding. The answer is true only when the clipboard was
// really cleared, and only then is the clipboard channel told to forget the copy.
bool KeepOnScreenChannel::clearCardCopy() {
  _clearTimer->stop();
  const uint32_t sequence = _cardCopySequence;
  _cardCopySequence = 0;
  if (sequence == 0 || !_clipboard.clearIfHolds(sequence)) return false;
  if (_clipboardChannel) _clipboardChannel->forgetSensitiveCopy(sequence);
  return true;
}

void KeepOnScreenChannel::onLockRequested() {
  closeCard();
  clearCardCopy();
}

void KeepOnScreenChannel::copyFromCard(const QString& text) {
  const uint32_t sequence = _clipboard.placeSecret(text);
  if (sequence == 0) return;  // nothing placed: nothing to clear later
  // Only the newest copy is tracked, as it has just displaced the earlier one on the clipboard.
  _cardCopySequence = sequence;
  if (_clipboardChannel) _clipboardChannel->noteSensitiveCopy(sequence);
  _clearTimer->start(_clearDelayMs);
}

void KeepOnScreenChannel::handle(const MethodCall& call, MethodResult result) {
  if (call.method == QLatin1String("stopKeepOnScreen")) {
    closeCard();
    result.success(true);
    return;
  }
  if (call.method != QLatin1String("startKeepOnScreen")) {
    result.notImplemented();
    return;
  }
  if (!call.arguments.isMap()) {
    result.success(false);
    return;
  }
  const ChannelMap& args = call.arguments.toMap();
  const ChannelValue& clearSeconds = args.value("clipboardClearSeconds");
  // Accepts 5 to 600 seconds; anything else leaves the delay as it was. The value outlives this
  // card and applies from the next copy on, even if the rest of the call is turned down.
  if (clearSeconds.isInteger() && clearSeconds.toInt64() >= 5 && clearSeconds.toInt64() <= 600) {
    _clearDelayMs = clearSeconds.toInt64() * 1000;
  }
  // The old card goes even when the new call proves to have nothing to show. A copy made from it
  // stays on the clipboard until its own delay runs out.
  closeCard();

  KeepOnScreenCard::Content content;
  content.secret = takeSecretArgument(args, "secret");
  QString seed = takeSecretArgument(args, "totpSeed");
  HudCodeState code;
  QByteArray seedBytes = seed.toUtf8();
  code.hasCode = !seed.isEmpty() && ParseOtpAuthUri(seedBytes, code.config);
  kv::wipe(seedBytes);
  // Noted before the seed is wiped, as it later tells an unreadable seed from a missing one.
  const bool seedGiven = !seed.isEmpty();
  kv::wipe(seed);
  // One of the two is enough: beside a secret, an unreadable seed only leaves out the code. Alone
  // it is an error, and a call with neither gets a plain false.
  if (content.secret.isEmpty() && !code.hasCode) {
    code.reset();
    if (seedGiven) {
      result.error(QStringLiteral("INVALID_TOTP"), QStringLiteral("2FA seed could not be parsed"));
    } else {
      result.success(false);
    }
    return;
  }
  const QString title = stringArg(args, "title");
  const QString label = stringArg(args, "label");
  content.header = title.isEmpty() ? QStringLiteral("Kestravin") : title;
  if (!label.isEmpty()) content.header += QStringLiteral(" \u2022 ") + label;
  content.username = stringArg(args, "username");
  content.defaultCopyLabel = defaultCopyLabel(stringArg(args, "locale"));
  const QString copyLabel = stringArg(args, "copyLabel");
  const qsizetype copyBytes = copyLabel.toUtf8().size();
  content.copyLabel = copyBytes >= 1 && copyBytes <= kMaxCopyLabelBytes ? copyLabel : content.defaultCopyLabel;
  const QString codeLabel = stringArg(args, "codeLabel");
  content.codeLabel = codeLabel.isEmpty() ? QStringLiteral("2FA") : codeLabel;
  const ChannelValue& dark = args.value("isDark");
  content.isDark = dark.isBool() ? dark.toBool() : true;

  // Nothing owns the card: it has no parent and _card is only a QPointer, so closeCard() is what
  // gets it deleted.
  auto* card = new KeepOnScreenCard(std::move(content), std::move(code), _clock, _timers);
  card->copy = [this](const QString& text) { copyFromCard(text); };
  card->closeRequested = [this] { closeCard(); };
  QScreen* screen = nullptr;
  if (QWidget* window = _hooks.window.data()) screen = window->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 720);
  // QRect::right() is the last column inside the area, hence the plus one. On an area 1920 wide
  // starting at 0 the card lands at x 1919 + 1 - 24 - 412 = 1484, y 24.
  card->move(area.right() + 1 - KeepOnScreenCard::kEdgeGap - card->width(), area.top() + KeepOnScreenCard::kEdgeGap);
  _card = card;
  card->show();
  result.success(true);
}

}  // namespace kv::host
