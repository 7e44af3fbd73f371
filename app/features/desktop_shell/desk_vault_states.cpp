/*
 * Builds the two message pages as a centred column of glyph, text and, where offered, a button.
 * Each builds once in its constructor; a palette or language change then goes through rebuildSoon,
 * which waits for the event loop, clears the page and runs _build again. The widget keeps its
 * action, so every rebuilt button gets a fresh copy of it. The spinner page sets no text or colour
 * of its own and has no such rebuild.
 */
#include "app/features/desktop_shell/desk_vault_states.h"

#include <QEvent>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "app/ui/parts/catalogue_adapters.h"
#include "app/features/desktop_shell/desk_style.h"
#include "app/l10n/app_localizations.h"

namespace kv {

namespace {

// Adds only the upper stretch; the caller must add the lower one after its last widget, or the
// content sinks to the bottom.
QVBoxLayout* centredColumn(QWidget* host) {
  auto* column = new QVBoxLayout(host);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(14);
  column->addStretch(1);
  return column;
}

QLabel* glyphLabel(const QString& name, int size, const QColor& color, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setAlignment(Qt::AlignCenter);
  // The colour is baked into the pixmap here, so a theme change needs a new label.
  label->setPixmap(deskGlyph(name, size, color).pixmap(size, size));
  return label;
}

QLabel* messageLabel(const QString& text, const QColor& color, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  label->setFont(DeskText::base(13));
  label->setStyleSheet(QStringLiteral("color: %1;").arg(color.name()));
  return label;
}

// The body's parts go and come back in the theme and language now in effect, on the next turn of the event loop
// (never under the signal of one of its own buttons).
void rebuildSoon(QWidget* body, bool& queued, std::function<void()> build) {
  // Several changes before the next turn share one rebuild: a palette and a language event
  // together queue a single call. queued must be a member of body, because the lambda keeps a
  // reference to it; with body as context, Qt drops the call if body is destroyed first.
  if (queued) return;
  queued = true;
  QMetaObject::invokeMethod(
      body,
      [body, &queued, build = std::move(build)] {
        // Cleared before the build, so a change arriving from here on can queue another rebuild.
        queued = false;
        // A widget takes only one layout, so the old one must go before _build installs the next.
        // Deleting a layout leaves its widgets alive, hence the loop over the direct children;
        // deeper ones go with their parents.
        delete body->layout();
        for (QWidget* child : body->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete child;
        build();
        // Children created under a parent already on screen start hidden, so they are shown here
        // in the same turn.
        for (QWidget* child : body->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) child->show();
      },
      Qt::QueuedConnection);
}

bool restylesOrRetranslates(const QEvent* event) {
  return event->type() == QEvent::LanguageChange || event->type() == QEvent::PaletteChange;
}

}  // namespace

DeskEmptyVault::DeskEmptyVault(std::function<void()> onNewItem, QWidget* parent)
    : QWidget(parent), _onNewItem(std::move(onNewItem)) {
  setObjectName(QStringLiteral("desk_empty_vault"));
  _build();
}

void DeskEmptyVault::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (restylesOrRetranslates(event)) rebuildSoon(this, _rebuildQueued, [this] { _build(); });
}

void DeskEmptyVault::_build() {
  const std::function<void()> onNewItem = _onNewItem;
  const AppLocalizations& t = catalogueOrEnglish(this);
  const DeskPalette pal = DeskPalette::of(this);
  QVBoxLayout* column = centredColumn(this);
  column->addWidget(glyphLabel(QStringLiteral("inbox"), 52, pal.textMuted(), this));
  column->addWidget(messageLabel(t.yourVaultIsEmpty(), pal.text(), this));
  if (onNewItem) {
    DeskButton::Spec spec{QStringLiteral("add"), t.deskNewItem(), {}};
    spec.primary = true;
    auto* button = new DeskButton(spec, this);
    button->setObjectName(QStringLiteral("desk_empty_new_item"));
    connect(button, &QAbstractButton::clicked, this, [onNewItem] { onNewItem(); });
    column->addWidget(button, 0, Qt::AlignHCenter);
  }
  column->addStretch(1);
}

DeskLoadError::DeskLoadError(std::function<void()> onRetry, QWidget* parent)
    : QWidget(parent), _onRetry(std::move(onRetry)) {
  setObjectName(QStringLiteral("desk_load_error"));
  _build();
}

void DeskLoadError::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (restylesOrRetranslates(event)) rebuildSoon(this, _rebuildQueued, [this] { _build(); });
}

void DeskLoadError::_build() {
  const std::function<void()> onRetry = _onRetry;
  const AppLocalizations& t = catalogueOrEnglish(this);
  const DeskPalette pal = DeskPalette::of(this);
  QVBoxLayout* column = centredColumn(this);
  column->addWidget(glyphLabel(QStringLiteral("warning"), 44, pal.danger(), this));
  column->addWidget(messageLabel(t.uiVaultLoadError(), pal.text(), this));
  DeskButton::Spec spec{QStringLiteral("refresh"), t.pairingRetry(), {}};
  spec.outlined = true;
  auto* button = new DeskButton(spec, this);
  button->setObjectName(QStringLiteral("desk_load_retry"));
  // Unlike the new-item button, this one is there even without an action; a click then does
  // nothing.
  connect(button, &QAbstractButton::clicked, this, [onRetry] {
    if (onRetry) onRetry();
  });
  column->addWidget(button, 0, Qt::AlignHCenter);
  column->addStretch(1);
}

QWidget* deskSpinnerPage(const QString& key, QWidget* parent) {
  auto* page = new QWidget(parent);
  page->setObjectName(key);
  auto* column = new QVBoxLayout(page);
  auto* spinner = new QProgressBar(page);
  // An equal minimum and maximum of 0 puts the bar in Qt's busy mode, which shows activity without
  // a percentage.
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  spinner->setFixedWidth(120);
  column->addStretch(1);
  column->addWidget(spinner, 0, Qt::AlignCenter);
  column->addStretch(1);
  return page;
}

}  // namespace kv
