#pragma once

// The one-time-code card of the editor's advanced section: the one place where an item's one-time-password
// seed is entered. A header names it; the seed row under it (the editor's hidden-value row for the
// "field_totp_seed" model, with its live code preview) is built by the screen and handed in.

#include <QPointer>
#include <QWidget>

class QLabel;

namespace kv {

class AppLocalizations;
class HelpButton;
class TextFieldModel;

class AddItemTotpCard final : public QWidget {
  Q_OBJECT

 public:
  // The badge after the title, the same in every language.
  static inline const QString kBadgeText = QStringLiteral("2FA / TOTP");

  // `seedRow` (may be null) is placed 12 pixels under the header and owned by the card.
  AddItemTotpCard(const AppLocalizations& catalogue, TextFieldModel& seedController, QWidget* seedRow,
                  QWidget* parent = nullptr);

  TextFieldModel* seedController() const { return _seed; }
  QWidget* seedRow() const { return _seedRow; }
  QLabel* titleLabel() const { return _title; }
  QLabel* badgeLabel() const { return _badge; }
  QLabel* subtitleLabel() const { return _subtitle; }
  HelpButton* helpButton() const { return _help; }

 protected:
  void paintEvent(class QPaintEvent* event) override;

 private:
  QPointer<TextFieldModel> _seed;
  QWidget* _seedRow;
  QLabel* _title;
  QLabel* _badge;
  QLabel* _subtitle;
  HelpButton* _help;
};

}  // namespace kv
