/*
 * Shows tags as chips and reports each tap as a new list of names, without altering its own list.
 * The chips are derived from two inputs, the chosen names and the last loaded catalogue, and
 * rebuild makes them all anew whenever either one, the language or the theme changes. A tap goes
 * through toggle to the owner's callback, and the chips follow once the owner calls setChosen.
 * Names are compared by their key, not by spelling.
 */
#include "app/features/tags/tag_picker_field.h"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSet>
#include <QTimer>
#include <QVBoxLayout>

#include "app/ui/theme/app_theme.h"
#include "app/ui/theme/semantic_colors.h"
#include "app/ui/theme/typography.h"
#include "app/ui/parts/catalogue_adapters.h"
#include "app/ui/parts/ui_helpers.h"
#include "app/features/tags/tag_editor_sheet.h"
#include "app/features/tags/tag_widgets.h"
#include "app/features/tags/tag_wrap_layout.h"
#include "app/l10n/app_localizations.h"
#include "app/state/error_type_name.h"
#include "app/services/tag_service.h"
#include "platform/log/log.h"

namespace kv {
namespace {

// The card that holds the chips.
class PickerCard final : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    AppTheme::cardDecoration(this).paint(painter, QRectF(rect()));
  }
};

}  // namespace

// Relies on the list of defaults not being empty, since front() has no fallback.
QStringList tagsToSave(const QStringList& names) {
  if (names.isEmpty()) return {VaultTags::defaults().front().name};
  return names;
}

// Plain pointers to widgets that belong to the field's Qt parent chain; the destructor frees just
// this struct.
struct TagPickerField::Parts {
  QLabel* heading = nullptr;
  PickerCard* card = nullptr;
  QWidget* chips = nullptr;
  TagWrapLayout* wrap = nullptr;
  QLabel* none = nullptr;
};

// Starts with an empty catalogue, so the chosen names appear as chips at once and gain their
// catalogue colours when the load finishes.
TagPickerField::TagPickerField(QStringList chosen, OnChanged onChanged, QWidget* parent)
    : QWidget(parent),
      _chosen(std::move(chosen)),
      _onChanged(std::move(onChanged)),
      _catalog(VaultTagCatalog::empty()),
      _parts(new Parts) {
  setObjectName(QStringLiteral("tag_picker_field"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  _parts->heading = new QLabel(this);
  column->addWidget(_parts->heading);
  _parts->card = new PickerCard(this);
  _parts->card->setObjectName(QStringLiteral("tag_picker"));
  auto* inner = new QVBoxLayout(_parts->card);
  inner->setContentsMargins(12, 12, 12, 12);
  inner->setSpacing(8);
  _parts->chips = new QWidget(_parts->card);
  _parts->wrap = new TagWrapLayout(8, 8, _parts->chips);
  inner->addWidget(_parts->chips);
  _parts->none = new QLabel(_parts->card);
  _parts->none->setObjectName(QStringLiteral("tag_picker_none"));
  _parts->none->setWordWrap(true);
  inner->addWidget(_parts->none);
  column->addWidget(_parts->card);
  // In a dialog's scroll area the picker is given more height than it needs: keep it at the top.
  column->addStretch(1);
  rebuild();
  // Started from the event loop, so the owner can connect to catalogLoaded first.
  QTimer::singleShot(0, this, [this] { loadCatalog(); });
}

TagPickerField::~TagPickerField() { delete _parts; }

// Does not call _onChanged, so an owner may call this from inside that callback without a loop.
void TagPickerField::setChosen(QStringList chosen) {
  _chosen = std::move(chosen);
  rebuild();
}

// Catalogue entries come first in their own order, then the chosen names not yet covered. One key
// gives one chip, however many names or entries share it.
QList<VaultTagEntry> TagPickerField::shownEntries() const {
  QSet<QString> chosenKeys;
  for (const QString& name : _chosen) chosenKeys.insert(VaultTagNames::keyOf(name));
  QList<VaultTagEntry> shown;
  QSet<QString> shownKeys;
  for (const VaultTagEntry& entry : _catalog.entries()) {
    // An implicit tag that no item uses is offered only while it is chosen here; after it is
    // deselected its chip goes.
    if (entry.kind == VaultTagKind::implicit && entry.usageCount == 0 && !chosenKeys.contains(entry.key)) continue;
    if (shownKeys.contains(entry.key)) continue;
    shownKeys.insert(entry.key);
    shown.append(entry);
  }
  for (const QString& name : _chosen) {
    const QString key = VaultTagNames::keyOf(name);
    if (shownKeys.contains(key)) continue;
    shownKeys.insert(key);
    const auto found = _catalog.byKey().constFind(key);
    if (found != _catalog.byKey().cend()) {
      shown.append(*found);
      continue;
    }
    VaultTagEntry made;
    made.key = key;
    made.name = VaultTags::clean(name);
    made.color = VaultTags::fallbackColor(name);
    made.kind = VaultTagKind::implicit;
    made.usageCount = 0;
    shown.append(made);
  }
  return shown;
}

// With "Home" and "Work" chosen, a tap on Work passes on "Home" alone, and a tap on Travel passes
// on all three with Travel last. Every name with the tapped key is dropped, so duplicates go in
// one tap.
void TagPickerField::toggle(const VaultTagEntry& entry) {
  QStringList next;
  bool chosen = false;
  for (const QString& name : _chosen) {
    if (VaultTagNames::keyOf(name) == entry.key) {
      chosen = true;
    } else {
      next.append(name);
    }
  }
  if (!chosen) {
    next = _chosen;
    next.append(entry.name);
  }
  // The last step on purpose: the owner may replace the field inside the callback, so no member is
  // touched after it.
  if (_onChanged) _onChanged(next);
}

void TagPickerField::reloadCatalog() { loadCatalog(); }

QCoro::Task<> TagPickerField::loadCatalog() {
  const QPointer<TagPickerField> self(this);
  std::shared_ptr<TagService> service = rootScope().readShared(tagServiceProvider);
  std::optional<VaultTagCatalog> loaded;
  try {
    loaded = co_await service->loadCatalog();
  } catch (...) {
    log::print(QStringLiteral("Tags: catalogue not loaded (%1)").arg(currentErrorTypeName()));
  }
  // A failed load leaves the previous catalogue and chips as they are, and catalogLoaded is not
  // emitted.
  if (!self || !loaded) co_return;
  _catalog = std::move(*loaded);
  rebuild();
  emit catalogLoaded();
}

QCoro::Task<> TagPickerField::openNewTag() {
  const QPointer<TagPickerField> self(this);
  const std::optional<QString> name = co_await showTagEditorSheet(this);
  if (!self || !name || name->isEmpty()) co_return;
  // Read after the sheet has closed, so changes made to the choice in the meantime are kept.
  QStringList next = _chosen;
  next.append(*name);
  if (_onChanged) _onChanged(next);
  // Checked again because the callback may have destroyed the field. The load brings in the new
  // tag's real entry; until then its chip has the fallback colour.
  if (self) loadCatalog();
}

void TagPickerField::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  // While rebuild parks the focus on the field, passing it on would hand it to a chip that is
  // about to be removed.
  if (_holdingFocus || _parts->wrap->count() == 0) return;
  if (QWidget* first = _parts->wrap->itemAt(0)->widget()) {
    // A chip just added may not be visible yet, and Qt gives a hidden widget the focus only once
    // it is shown.
    first->show();
    first->setFocus(event->reason());
  }
}

void TagPickerField::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange || isThemeChange(event->type())) rebuild();
}

// The order matters: note the focused chip and its place, park the focus, clear, build, then give
// the focus back. It can run inside a chip's own tap, when the owner answers toggle with
// setChosen.
void TagPickerField::rebuild() {
  const AppLocalizations& l10n = catalogueOrEnglish(this);
  const CatalogueLookup lookup = catalogueLookupOf(l10n);
  const KvSemanticColors kv = KvThemeBuildContext::kv(this);
  _parts->heading->setText(l10n.tagsLabel());
  styleLabel(_parts->heading, KvTypography::caption(std::nullopt).withWeight(600), kv.textSecondary());
  // The chip that held the keyboard is built again and keeps it; hidden with the old chips, it would pass the
  // focus on down the dialog.
  QString focusName;
  // Stays -1 when the focus is outside the chips, and the last block is then skipped, so a rebuild
  // does not steal the keyboard.
  int focusAt = -1;
  if (QWidget* focus = QApplication::focusWidget(); focus && _parts->chips->isAncestorOf(focus)) {
    focusName = focus->objectName();
    focusAt = _parts->wrap->indexOf(focus);
    _holdingFocus = true;
    setFocus(Qt::OtherFocusReason);
    _holdingFocus = false;
  }
  _parts->wrap->clear();
  QSet<QString> chosenKeys;
  for (const QString& name : _chosen) chosenKeys.insert(VaultTagNames::keyOf(name));
  // The tap handler holds its own copy of the entry, which stays valid after this list is gone or
  // the catalogue is replaced.
  for (const VaultTagEntry& entry : shownEntries()) {
    auto* chip = new TagChip(entry.displayName(lookup), entry.color, chosenKeys.contains(entry.key),
                             [this, entry] { toggle(entry); }, _parts->chips);
    // Named by key rather than by displayed text, so the focus search below still finds the chip
    // after a change of language.
    chip->setObjectName(QStringLiteral("tag_chip_") + entry.key);
    _parts->wrap->addWidget(chip);
  }
  auto* add = new QPushButton(QStringLiteral("+ ") + l10n.tagNew(), _parts->chips);
  add->setObjectName(QStringLiteral("tag_chip_new"));
  add->setCursor(Qt::PointingHandCursor);
  AppTheme::setButtonKind(add, KvButtonKind::text);
  add->setStyleSheet(QStringLiteral("color: %1;").arg(kv.accentText().name()));
  connect(add, &QPushButton::clicked, this, [this] { openNewTag(); });
  _parts->wrap->addWidget(add);
  _parts->none->setText(l10n.tagPickerNoneHint());
  styleLabel(_parts->none, KvTypography::caption(std::nullopt), kv.textSecondary());
  _parts->none->setVisible(_chosen.isEmpty());
  _parts->chips->updateGeometry();
  if (focusAt >= 0) {
    // The same chip, else the one now at its place (a chip that left the list), else the New tag chip.
    // The outgoing chips, hidden, still carry the same names until they are deleted: only the laid-out ones count.
    QWidget* again = nullptr;
    for (int i = 0; !again && i < _parts->wrap->count(); ++i) {
      QWidget* chip = _parts->wrap->itemAt(i)->widget();
      if (chip && chip->objectName() == focusName) again = chip;
    }
    if (!again && _parts->wrap->count() > 0) {
      // If the focus was at 4 and three items remain, the index becomes 2, the New tag button,
      // which is laid out last.
      again = _parts->wrap->itemAt(std::min(focusAt, _parts->wrap->count() - 1))->widget();
    }
    if (again) {
      again->show();
      again->setFocus(Qt::OtherFocusReason);
    }
  }
}

}  // namespace kv
