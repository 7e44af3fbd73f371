#include "app/features/desktop_shell/desk_toolbar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include "app/core/ui/catalogue_adapters.h"
#include "app/features/desktop_shell/desk_style.h"
#include "app/l10n/app_localizations.h"

namespace kv {

namespace {

class DeskKbdCap final : public QWidget {
 public:
  DeskKbdCap(QString label, QWidget* parent) : QWidget(parent), label_(std::move(label)) {
    const QFontMetricsF fm(DeskText::mono(10.5, 500));
    setFixedSize(int(std::ceil(fm.horizontalAdvance(label_))) + 10, int(std::ceil(fm.height() * 1.5)));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const DeskPalette pal = DeskPalette::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(pal.line(), 1));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    p.setFont(DeskText::mono(10.5, 500));
    p.setPen(pal.textMuted());
    p.drawText(rect(), Qt::AlignCenter, label_);
  }

 private:
  QString label_;
};

DeskButton* toolButton(const char* key, const char* icon, QWidget* parent) {
  auto* b = new DeskButton({QString::fromLatin1(icon), {}, {}}, parent);
  b->setObjectName(QString::fromLatin1(key));
  return b;
}

}  // namespace

DeskToolbar::DeskToolbar(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("desk_toolbar"));
  setFixedHeight(50);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 0, 12, 1);
  row->setSpacing(0);
  sidebar_ = toolButton("desk_sidebar_toggle", "menu", this);
  connect(sidebar_, &QAbstractButton::clicked, this, [this] {
    if (onToggleSidebar) onToggleSidebar();
  });
  row->addWidget(sidebar_);
  row->addSpacing(8);

  searchBox_ = new QWidget(this);
  searchBox_->setObjectName(QStringLiteral("desk_search_box"));
  searchBox_->setFixedHeight(30);
  searchBox_->setMinimumWidth(120);
  searchBox_->setMaximumWidth(360);
  auto* srow = new QHBoxLayout(searchBox_);
  srow->setContentsMargins(10, 0, 8, 0);
  srow->setSpacing(7);
  auto* glyph = new QLabel(searchBox_);
  glyph->setObjectName(QStringLiteral("desk_search_glyph"));
  glyph->setFixedSize(15, 15);
  srow->addWidget(glyph);
  search_ = new QLineEdit(searchBox_);
  search_->setObjectName(QStringLiteral("desk_search_field"));
  search_->setFrame(false);
  search_->setFont(DeskText::base(13));
  search_->setAttribute(Qt::WA_MacShowFocusRect, false);
  search_->installEventFilter(this);
  connect(search_, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (onSearchChanged) onSearchChanged(text);
  });
  srow->addWidget(search_, 1);
  searchKbd_ = new DeskKbdCap(deskShortcutLabel(QStringLiteral("F")), searchBox_);
  srow->addWidget(searchKbd_);
  searchBox_->installEventFilter(this);
  row->addWidget(searchBox_, 3);

  // The table, the security view, the palette, quick access and the generator dialog come later.
  layout_ = new DeskSegmented({{false, QStringLiteral("false"), {}, {}}, {true, QStringLiteral("true"), {}, {}}}, false,
                              this);
  layout_->setObjectName(QStringLiteral("desk_layout_switch"));
  layout_->hide();
  row->addWidget(layout_);
  row->addStretch(1);
  mode_ = new DeskSegmented({{0, QStringLiteral("DeskMode.vault"), QStringLiteral("grid_view"), {}},
                             {1, QStringLiteral("DeskMode.security"), QStringLiteral("shield"), {}}},
                            false, this);
  mode_->setObjectName(QStringLiteral("desk_mode_switch"));
  mode_->hide();
  row->addWidget(mode_);
  row->addStretch(1);
  palette_ = toolButton("desk_palette_button", "keyboard", this);
  quick_ = toolButton("desk_quick_button", "bolt", this);
  sep_ = new DeskVSep(this);
  generator_ = toolButton("desk_generator_button", "auto_fix_high", this);
  settings_ = toolButton("desk_settings_button", "settings", this);
  lock_ = toolButton("desk_lock_button", "lock", this);
  newItem_ = toolButton("desk_new_item", "add", this);
  for (QWidget* hidden : std::initializer_list<QWidget*>{palette_, quick_, sep_, generator_, settings_, newItem_}) {
    hidden->hide();
  }
  row->addWidget(palette_);
  row->addWidget(quick_);
  row->addWidget(sep_);
  row->addWidget(generator_);
  row->addWidget(settings_);
  row->addWidget(lock_);
  row->addSpacing(4);
  row->addWidget(newItem_);
  connect(lock_, &QAbstractButton::clicked, this, [this] {
    if (onLock) onLock();
  });
  setInput({});
}

void DeskToolbar::setInput(const DeskToolbarInput& input) {
  input_ = input;
  const AppLocalizations& t = catalogueOrEnglish(this);
  const DeskPalette pal = DeskPalette::of(this);
  DeskButton::Spec side{QStringLiteral("menu"), {},
                        deskTooltipWithShortcut(t.deskToggleSidebar(), deskShortcutLabel(QStringLiteral("D"), true))};
  side.selected = !input.sidebarVisible;
  sidebar_->setSpec(side);
  lock_->setSpec({QStringLiteral("lock"), {},
                  deskTooltipWithShortcut(t.deskLockVault(), deskShortcutLabel(QStringLiteral("L"), true))});
  DeskButton::Spec add{QStringLiteral("add"), input.compact ? QString() : t.deskNewItem(),
                       deskTooltipWithShortcut(t.deskNewItem(), deskShortcutLabel(QStringLiteral("N")))};
  add.primary = true;
  newItem_->setSpec(add);
  search_->setPlaceholderText(t.searchVault());
  QPalette sp = search_->palette();
  sp.setColor(QPalette::Text, pal.text());
  sp.setColor(QPalette::PlaceholderText, pal.textMuted());
  sp.setColor(QPalette::Base, Qt::transparent);
  search_->setPalette(sp);
  search_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; padding: 6px 0px; }"));
  if (auto* glyph = searchBox_->findChild<QLabel*>(QStringLiteral("desk_search_glyph"))) {
    glyph->setPixmap(deskGlyph(QStringLiteral("search"), 15, pal.textMuted()).pixmap(15, 15));
  }
  searchKbd_->setVisible(!input.compact);
  update();
  searchBox_->update();
}

bool DeskToolbar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == search_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
    searchBox_->update();
  } else if (watched == searchBox_ && event->type() == QEvent::Paint) {
    const DeskPalette pal = DeskPalette::of(this);
    QPainter p(searchBox_);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(searchBox_->rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    p.fillPath(path, pal.hoverFill());
    p.setPen(QPen(search_->hasFocus() ? pal.accent() : pal.line(), 1));
    p.drawPath(path);
  }
  return QWidget::eventFilter(watched, event);
}

void DeskToolbar::paintEvent(QPaintEvent*) {
  const DeskPalette pal = DeskPalette::of(this);
  QPainter p(this);
  p.fillRect(rect(), pal.frameFill());
  p.fillRect(QRect(0, height() - 1, width(), 1), pal.line());
}

}  // namespace kv
