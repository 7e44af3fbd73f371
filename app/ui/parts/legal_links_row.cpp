/*
 * Shows two flat push buttons as links in a centred row and forwards their clicks to the callbacks
 * in the options. The constructor builds the widgets and then calls restyle, which changeEvent
 * repeats on a theme change, so colours and fonts are set in that one place.
 */
#include "app/ui/parts/legal_links_row.h"

#include "app/ui/theme/semantic_colors.h"
#include "app/ui/theme/typography.h"
#include "app/ui/parts/ui_helpers.h"
#include "platform/ui/accessibility.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace kv {
namespace {

// The key becomes the object name, by which the button can be found. The button is announced as a
// link, and the 44 by 44 minimum keeps the small text easy to hit.
QPushButton* makeLink(const QString& label, const QString& key, QWidget* parent) {
  auto* link = new QPushButton(label, parent);
  link->setObjectName(key);
  link->setAccessibleName(label);
  ui::setAccessibleRole(link, QAccessible::Link);
  link->setCursor(Qt::PointingHandCursor);
  link->setFocusPolicy(Qt::StrongFocus);
  link->setMinimumSize(44, 44);
  link->setFlat(true);
  return link;
}

}  // namespace

LegalLinksRow::LegalLinksRow(Options options, QWidget* parent) : QWidget(parent), _options(std::move(options)) {
  setObjectName(QStringLiteral("legalLinksRow"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addStretch(1);
  // Creation order sets Qt's tab order, so the privacy link is made first to match its place in
  // the row.
  _privacy = makeLink(_options.privacyLabel, _options.privacyKey, this);
  _terms = makeLink(_options.termsLabel, _options.termsKey, this);
  auto* dot = new QLabel(QStringLiteral("·"), this);
  dot->setFocusPolicy(Qt::NoFocus);
  ui::hideFromAccessibility(dot);
  _dot = dot;
  row->addWidget(_privacy);
  row->addWidget(dot);
  row->addWidget(_terms);
  row->addStretch(1);
  connect(_privacy, &QPushButton::clicked, this, [this] {
    // An empty std::function throws when called, so a callback that was not given makes the click
    // do nothing.
    if (_options.onPrivacyTap) _options.onPrivacyTap();
  });
  connect(_terms, &QPushButton::clicked, this, [this] {
    if (_options.onTermsTap) _options.onTermsTap();
  });
  // Has to come after both links and the dot exist, since it uses all three pointers without a
  // check.
  restyle();
}

void LegalLinksRow::restyle() {
  const KvSemanticColors kv = KvThemeBuildContext::kv(this);
  const QString font = KvTypography::bodySmall().withSize(12).toStyleSheet();
  const QString link =
      QStringLiteral("QPushButton { %1 color: %2; text-decoration: underline; background: transparent; border: none;"
                     " padding: 0 8px; border-radius: 8px; }"
                     "QPushButton:pressed, QPushButton:focus { background: %3; }")
          .arg(font, kv.textSecondary().name(QColor::HexArgb), withOpacityPercent(kv.textSecondary(), 15).name(QColor::HexArgb));
  _privacy->setStyleSheet(link);
  _terms->setStyleSheet(link);
  // The cast holds because the constructor stores a QLabel in _dot.
  styleLabel(static_cast<QLabel*>(_dot), KvTypography::bodySmall().withSize(12), kv.textSecondary());
}

void LegalLinksRow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (isThemeChange(event->type())) restyle();
}

}  // namespace kv
