#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class QPushButton;

namespace kv {

// The two underlined links under the master-password set-up form, with a dot between them that screen readers
// skip.
class LegalLinksRow final : public QWidget {
  Q_OBJECT

 public:
  struct Options {
    QString privacyLabel, termsLabel;
    std::function<void()> onPrivacyTap, onTermsTap;
    QString privacyKey, termsKey;
  };
  explicit LegalLinksRow(Options options, QWidget* parent = nullptr);

  QPushButton* privacyLink() const { return _privacy; }
  QPushButton* termsLink() const { return _terms; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void restyle();
  Options _options;
  QPushButton* _privacy;
  QPushButton* _terms;
  QWidget* _dot;
};

}  // namespace kv
