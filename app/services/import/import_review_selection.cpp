/*
 * Turns per-row decisions on an import into a selection, tests that selection against the review's
 * rows, and builds searchable views of those rows. A selection is not edited in place: choose and
 * chooseAll return a new one built from a changed copy. The check reads the selection row by row
 * into counts and lists of refused positions, from which the problems are derived. A view carries
 * a password flag and a card's last four digits instead of the values themselves.
 */
#include "app/services/import/import_identity.h"
#include "app/services/import/import_review.h"

#include <QHashFunctions>
#include <QRegularExpression>
#include <QSet>

namespace kv {
namespace {

QString actionName(ImportRowAction action) {
  switch (action) {
    case ImportRowAction::add: return QStringLiteral("add");
    case ImportRowAction::replace: return QStringLiteral("replace");
    case ImportRowAction::skip: return QStringLiteral("skip");
  }
  return QString();
}

}  // namespace

size_t qHash(const ImportRowChoice& choice, size_t seed) {
  // Presence is hashed beside the text because value_or gives a missing target and an empty one
  // the same string.
  return qHashMulti(seed, static_cast<int>(choice.action), choice.targetId.has_value(),
                    choice.targetId.value_or(QString()));
}

// The base class is initialized first, so it reads name and message before the members move them
// away. The rejected value stays out of what().
ImportArgumentError::ImportArgumentError(QString name, QString message, QString invalidValue)
    : std::invalid_argument((name + QStringLiteral(": ") + message).toStdString()),
      name(std::move(name)),
      message(std::move(message)),
      invalidValue(std::move(invalidValue)) {}

ImportRowChoice ImportReviewSelection::operator[](int position) const {
  // Defaults hold one entry per row in position order, and choices replace entries in place: the entry of a
  // position is nearly always at its index, so a review of thousands of rows is not checked in square time.
  if (position >= 0 && position < choices_.size() && choices_[position].first == position) {
    return choices_[position].second;
  }
  // Reached when entries are not at their own index, for example when position 7 was appended to a
  // list of three.
  for (const auto& [p, choice] : choices_) {
    if (p == position) return choice;
  }
  return {};
}

// Replacing in place keeps one entry per position and leaves the order alone, which the indexed
// lookup relies on.
void ImportReviewSelection::set(QList<std::pair<int, ImportRowChoice>>& choices, int position, ImportRowChoice choice) {
  for (auto& entry : choices) {
    if (entry.first == position) {
      entry.second = std::move(choice);
      return;
    }
  }
  choices.append({position, std::move(choice)});
}

ImportReviewSelection ImportReviewSelection::choose(const ImportReviewRow& row, ImportRowAction action,
                                                    const std::optional<QString>& targetId) const {
  if (!row.actions().contains(action))
    throw ImportArgumentError(QStringLiteral("action"), QStringLiteral("not allowed for this row"), actionName(action));
  std::optional<QString> id;
  if (action == ImportRowAction::replace) {
    id = targetId;
    // Without an explicit target the row's default is used; the id is then checked either way. A
    // targetId passed with any other action is ignored.
    if (!id) {
      if (const auto d = row.defaultTarget()) id = d->id;
    }
    if (!row.replaceTargetById(id))
      throw ImportArgumentError(QStringLiteral("targetId"), QStringLiteral("not a replaceable match of this row"),
                                targetId.value_or(QStringLiteral("null")));
  }
  auto copy = choices_;
  set(copy, row.position, {action, id});
  return ImportReviewSelection(copy);
}

ImportReviewSelection ImportReviewSelection::chooseAll(const QList<ImportReviewRow>& rows,
                                                       ImportRowAction action) const {
  auto copy = choices_;
  for (const ImportReviewRow& row : rows) {
    // Unlike choose, a row that does not allow the action is passed over without an error and
    // keeps its earlier choice, as does a replace row with no default target.
    if (!row.actions().contains(action)) continue;
    if (action == ImportRowAction::replace) {
      if (const auto d = row.defaultTarget()) set(copy, row.position, {action, d->id});
    } else {
      set(copy, row.position, {action, std::nullopt});
    }
  }
  return ImportReviewSelection(copy);
}

QList<ImportSelectionProblem> ImportSelectionCheck::problems() const {
  QList<ImportSelectionProblem> out;
  if (!sameTargetRows.isEmpty()) out.append(ImportSelectionProblem::sameTargetTwice);
  if (!invalidRows.isEmpty()) out.append(ImportSelectionProblem::invalidChoice);
  // Skipped rows and rows already in the vault do not count as work: five skipped rows and nothing
  // else still report nothingSelected.
  if (added + addedSeparately + replaced == 0) out.append(ImportSelectionProblem::nothingSelected);
  return out;
}

ImportSelectionCheck ImportReview::check(const ImportReviewSelection& selection) const {
  ImportSelectionCheck out;
  QSet<QString> taken;
  for (const ImportReviewRow& row : rows) {
    const ImportRowChoice choice = selection[row.position];
    if (!row.actions().contains(choice.action)) {
      out.invalidRows.append(row.position);
    } else if (row.group == ImportReviewGroup::alreadyInVault) {
      ++out.alreadyInVault;
    } else if (choice.action == ImportRowAction::skip) {
      ++out.skipped;
    } else if (choice.action == ImportRowAction::replace) {
      const auto target = row.targetById(choice.targetId);
      if (!target || target->nonLoginItem) {
        out.invalidRows.append(row.position);
      } else if (taken.contains(target->id)) {
        out.sameTargetRows.append(row.position);
      } else {
        taken.insert(target->id);
        ++out.replaced;
      }
    } else if (row.group == ImportReviewGroup::newItem) {
      ++out.added;
    } else {
      ++out.addedSeparately;
    }
  }
  // The loop above looks up only positions of existing rows, so a choice outside 0 to rows.size()
  // - 1 would go unnoticed without this pass.
  for (const auto& entry : selection.choices()) {
    if (entry.first < 0 || entry.first >= rows.size()) out.invalidRows.append(entry.first);
  }
  return out;
}

ImportRowView ImportRowView::_of(const ImportReviewRow& row) {
  const ImportCandidate& c = row.candidate;
  ImportRowView v;
  v.position = row.position;
  v.group = row.group;
  v.kind = c.kind;
  v.title = c.title;
  if (c.kind == ImportItemKind::login) {
    v.host = LoginIdentity::normalizeHost(c.url);
    v.username = c.username.trimmed();
    v.hasPassword = !c.password.isEmpty();
  }
  if (c.kind == ImportItemKind::card) v.cardEnding = lastFourOfCard(c.field("cardNumber"));
  v.folder = c.folder;
  v.rowNumber = c.number;
  v.unit = c.unit;
  v.part = c.part;
  v.repeats = static_cast<int>(row.duplicates.size());
  for (const ImportReviewTarget& t : row.targets) v.targets.append({t.id, t.title, t.username, t.host, t.sameMainDomainOnly});
  return v;
}

bool ImportRowView::matches(const QString& search) const {
  static const QRegularExpression kSpace(QStringLiteral("\\s+"));
  const QStringList pieces = search.toLower().split(kSpace, Qt::SkipEmptyParts);
  if (pieces.isEmpty()) return true;
  QStringList parts{title, host, username, folder, cardEnding};
  for (const ImportTargetView& t : targets) parts << t.title << t.username << t.host;
  // The null separator stops a term from matching across two fields: username "ann" and folder
  // "work" are not found by "nw".
  const QString haystack = parts.join(QChar(u'\0')).toLower();
  for (const QString& p : pieces) {
    if (!haystack.contains(p)) return false;
  }
  return true;
}

QString ImportRowView::lastFourOfCard(const QString& number) {
  QString digits;
  for (const QChar c : number) {
    if (c >= u'0' && c <= u'9') digits.append(c);
  }
  // Only ASCII digits were kept, so "1234-5678-9012" has 12 and gives "9012", while 11 digits give
  // an empty string.
  return digits.size() < 12 ? QString() : digits.right(4);
}

}  // namespace kv
