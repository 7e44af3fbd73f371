/*
 * Lists an item's former passwords by period of use, with buttons to show, hide and copy them. The
 * periods are worked out once in the constructor; after that only the expanded flag and the set of
 * revealed indices change. A toggle changes one of these and calls _rebuild, which empties the
 * column, lets _build make the widgets again from that state, and then gives the keyboard focus
 * back.
 */
#include "app/features/desktop_shell/desk_password_history.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include "app/features/desktop_shell/desk_detail_parts.h"
#include "app/features/desktop_shell/desk_item_view.h"
#include "app/features/desktop_shell/desk_style.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/parts/catalogue_adapters.h"
#include "platform/async/uncaught_errors.h"

namespace kv {

DeskPasswordHistorySection::DeskPasswordHistorySection(const Json& history, std::int64_t createdAt,
                                                       std::int64_t updatedAt, QWidget* parent)
    : QWidget(parent), periods_(deskHistoryPeriods(history, createdAt)), updatedAt_(updatedAt) {
  setObjectName(QStringLiteral("desk_sec_history"));
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  _rebuild();
}

void DeskPasswordHistorySection::_rebuild() {
  // A Show or Hide pressed keeps the keyboard on its button, which is built anew.
  const std::optional<DeskHeldFocus> held = deskHeldFocus(this);
  // Guarded pointers, since these widgets are only scheduled for deletion. Until the event loop
  // removes them, old and new buttons with the same object names exist side by side.
  QList<QPointer<QWidget>> going;
  while (QLayoutItem* old = column_->takeAt(0)) {
    if (QWidget* w = old->widget()) {
      going.append(w);
      // The rebuild runs inside the clicked signal of a button within this widget, so deleting at
      // once would destroy the sender while it is still emitting.
      w->deleteLater();
    }
    // takeAt passes the layout item to the caller, and deleting the item does not delete its
    // widget.
    delete old;
  }
  _build();
  if (held) deskGiveFocusBack(this, *held, going);
}

void DeskPasswordHistorySection::_build() {
  // The hold is on only while a password is really on screen. Collapsing turns it off but keeps
  // revealed_, so expanding again shows the same passwords and turns it back on.
  hold_.update(expanded_ && !revealed_.isEmpty());
  if (periods_.isEmpty()) return;
  const AppLocalizations& t = catalogueOrEnglish(this);
  const DeskPalette pal = DeskPalette::of(this);
  auto* toggle = new DeskButton({.label = expanded_ ? t.deskHide() : t.deskShow(),
                                 .tooltip = expanded_ ? t.deskHide() : t.deskShow(), .height = 24});
  toggle->setObjectName(QStringLiteral("desk_hist_toggle"));
  toggle->setAccessibleName(toggle->spec().label + QStringLiteral(", ") + t.passwordHistory());
  connect(toggle, &QAbstractButton::clicked, this, [this] {
    expanded_ = !expanded_;
    _rebuild();
  });
  auto* card = new DeskCard;
  if (!expanded_) {
    card->add(deskMutedLabel(t.deskChangedOn(deskDateText(updatedAt_, true)), card));
  } else {
    auto* head = new QWidget(card);
    auto* headRow = new QHBoxLayout(head);
    headRow->setContentsMargins(12, 4, 12, 4);
    headRow->addWidget(deskMutedLabel(t.passwordLabel(), head, 11), 1);
    headRow->addWidget(deskMutedLabel(t.deskHistPeriod(), head, 11), 1);
    card->add(head);
    for (const DeskHistoryPeriod& p : periods_) {
      const QString n = QString::number(p.index);
      const bool shown = revealed_.contains(p.index);
      // The mask has a fixed length, so it does not give away how long the password is.
      auto* value = new QLabel(shown ? p.password : QStringLiteral("••••••••••"));
      value->setObjectName(QStringLiteral("desk_hist_value_") + n);
      value->setTextFormat(Qt::PlainText);
      value->setFont(DeskText::mono(12.5));
      if (!shown) value->setAccessibleName(t.passwordLabel() + QStringLiteral(", ") + t.deskHidden());
      // An unknown end is written as an ellipsis: a period without a start reads "… → " and then
      // its last day.
      const QString day = [](const std::optional<QDateTime>& d) {
        return d ? deskDateText(d->toMSecsSinceEpoch(), false) : QStringLiteral("…");
      }(p.from) + QStringLiteral(" → ") + (p.until ? deskDateText(p.until->toMSecsSinceEpoch(), false) : QStringLiteral("…"));
      auto* period = new QWidget;
      auto* pcol = new QVBoxLayout(period);
      pcol->setContentsMargins(0, 0, 0, 0);
      auto* first = new QLabel(day);
      first->setObjectName(QStringLiteral("desk_hist_period_") + n);
      first->setTextFormat(Qt::PlainText);
      first->setFont(DeskText::base(12));
      pcol->addWidget(first);
      // A duration needs both ends, so an open period shows its dates alone.
      if (p.from && p.until) pcol->addWidget(deskMutedLabel(t.deskHistUsedFor(deskDurationLabel(t, *p.from, *p.until)), period, 11));
      auto* reveal = new DeskButton({.icon = shown ? QStringLiteral("visibility_off") : QStringLiteral("visibility"),
                                     .tooltip = shown ? t.deskHide() : t.deskShow(), .height = 26});
      reveal->setObjectName(QStringLiteral("desk_hist_reveal_") + n);
      // Each row's buttons say whose value they show or copy: the password of that period.
      const QString whose = t.passwordLabel() + QStringLiteral(", ") + day;
      reveal->setAccessibleName((shown ? t.deskHide() : t.deskShow()) + QStringLiteral(", ") + whose);
      connect(reveal, &QAbstractButton::clicked, this, [this, index = p.index] {
        // remove returns false when the index was not in the set, which makes this a toggle: with
        // nothing revealed, the first press on 2 inserts it and the second takes it out.
        if (!revealed_.remove(index)) revealed_.insert(index);
        _rebuild();
      });
      auto* copy = new DeskButton({.icon = QStringLiteral("content_copy"), .tooltip = t.copy(),
                                   .enabled = !p.password.isEmpty(), .height = 26});
      copy->setObjectName(QStringLiteral("desk_hist_copy_") + n);
      copy->setAccessibleName(t.copy() + QStringLiteral(", ") + whose);
      // The password is captured by value, so copying works the same whether the row is masked or
      // revealed. The catalogue is looked up again at the click, because the reference in _build
      // does not belong to this lambda.
      connect(copy, &QAbstractButton::clicked, this, [this, password = p.password] {
        const AppLocalizations& tt = catalogueOrEnglish(this);
        startDetached(deskCopyWithToast(this, password, tt.addItemFieldCopied(tt.passwordHistory())));
      });
      auto* line = new QWidget;
      auto* lrow = new QHBoxLayout(line);
      lrow->setContentsMargins(0, 0, 0, 0);
      lrow->addWidget(value, 1);
      lrow->addWidget(period, 1);
      auto* row = new DeskRow(new QLabel(QString()), line, {reveal, copy});
      row->setObjectName(QStringLiteral("desk_hist_row_") + n);
      card->add(row);
    }
  }
  Q_UNUSED(pal);
  column_->addWidget(new DeskSection(t.deskSecHistory(periods_.size()), card, toggle, QStringLiteral("history"), this));
}

}  // namespace kv
