#pragma once

#include "app/state/sensitive_reveal_hold.h"
#include "app/ui/parts/totp_code_model.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;

namespace kv {

// The card with the live one-time code of a seed: title row, the code with its countdown ring, a copy button.
// Holds a screen-privacy hold while shown. The clock and timers come from the root scope.
class TotpCodeWidget final : public QWidget {
  Q_OBJECT

 public:
  using Copy = std::function<void(const QString& digits)>;

  // `copy` hands the digits to the clipboard service, which clears them later.
  TotpCodeWidget(QString seed, QString label, Copy copy, QWidget* parent = nullptr);
  ~TotpCodeWidget() override;

  void setSeed(const QString& seed);
  const TotpCodeModel& model() const { return *_model; }
  QWidget* copyRow() const { return _row; }
  bool holdsScreen() const { return _hold.isHeld(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void copyCode();

  QString _label;
  Copy _copy;
  SensitiveRevealHold _hold;
  std::unique_ptr<TotpCodeModel> _model;
  QWidget* _row;
};

}  // namespace kv
