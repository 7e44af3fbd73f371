#pragma once

// What the recovery pages of the lock flow share: the frame (back control, logo, title, description and a
// centred column), the secret fields with their show-and-hide control, the question before another vault
// replaces this one, and the notice of a finished restore.

#include <QCoroTask>
#include <QString>

class QLabel;
class QLineEdit;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace kv {

class AppLocalizations;

struct RestorePageLayout {
  QToolButton* back = nullptr;
  QLabel* title = nullptr;
  QLabel* description = nullptr;
  QVBoxLayout* column = nullptr;
};

// Builds the frame into `page`: a scrolling body whose content is centred and at most `maxWidth` wide.
RestorePageLayout buildRestorePage(QWidget* page, int maxWidth);

struct SecretField {
  QWidget* frame = nullptr;
  QLineEdit* input = nullptr;
  QToolButton* eye = nullptr;  // none for a field shown in clear
};

// A framed one-line field: leading icon, monospace input of 17 points, and for a hidden field an eye button that
// keyboard focus skips.
SecretField buildSecretField(QWidget* parent, const QString& key, const char* iconName, bool hidden);
// Shows or hides the field's text and sets its eye's glyph and tooltip.
void setSecretShown(const SecretField& field, bool shown, const AppLocalizations& l10n);

// An error line in the danger colour, plain text, announced when it changes.
QLabel* restoreErrorLine(QWidget* parent, const QString& key);
// The same line with a warning triangle before it, both in one row (`rowKey`, the glyph `iconKey`, the text
// `lineKey`): the row is what shows and hides, so the caller lays out `line->parentWidget()`.
QLabel* warningErrorLine(QWidget* parent, const QString& rowKey, const QString& iconKey, const QString& lineKey);

const AppLocalizations& restoreL10n(const QWidget* widget);

// The question before a backup of another vault replaces the vault on this device; true only for "Replace and
// restore".
QCoro::Task<bool> confirmReplaceLocalVault(QWidget* context);

// The snack bar of a finished restore: the count, and the rows set aside as a warning that stays longer.
void showRestoreSuccess(QWidget* context, int count, int setAside);

QString materialGlyph(const char* name);

}  // namespace kv
