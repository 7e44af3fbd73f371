#pragma once

#include "app/state/sensitive_reveal_hold.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QLabel;
class QPushButton;
class QSlider;

namespace kv {

class Clock;

namespace ui {
class SheetRoute;
}

// The options of the generator panel and the rule that makes a new password after every change; no widget.
class PasswordGeneratorOptions {
 public:
  static constexpr int kMinLength = 8;
  static constexpr int kMaxLength = 64;
  static constexpr int kDefaultLength = 16;
  // The use action ignores a press that follows the last accepted one by less than this.
  static constexpr qint64 kUseGuardMs = 500;

  PasswordGeneratorOptions();

  int length() const { return _length; }
  bool uppercase() const { return _uppercase; }
  bool numbers() const { return _numbers; }
  bool symbols() const { return _symbols; }
  const QString& password() const { return _password; }

  // Each stores the option, then generates (a length outside 8 to 64 is clamped).
  void setLength(int length);
  void setUppercase(bool on);
  void setNumbers(bool on);
  void setSymbols(bool on);
  // A new password with the current options; clears the last accepted use.
  void generate();

  // True when a use at monotonic time nowMs is accepted (and then recorded).
  bool acceptUse(qint64 nowMs);

 private:
  int _length = kDefaultLength;
  bool _uppercase = true;
  bool _numbers = true;
  bool _symbols = true;
  QString _password;
  std::optional<qint64> _lastAcceptedUse;
};

// The generated password in the secret style: always left to right, wrapped at any character.
class GeneratedPasswordText final : public QWidget {
  Q_OBJECT
  // What a screen reader reads of it.
  Q_PROPERTY(QString text READ text)

 public:
  explicit GeneratedPasswordText(QWidget* parent = nullptr);
  void setText(const QString& text);
  const QString& text() const { return _text; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QString _text;
};

// The one password generator panel: as a bottom sheet of its own (embedded false) or laid into a host
// (embedded true, no header and no sheet frame; the host supplies the scrolling). While `visible` holds, the
// panel counts as a screen that shows a secret in clear.
class PasswordGeneratorSheet final : public QWidget {
  Q_OBJECT

 public:
  using QWidget::show;
  using PasswordCallback = std::function<void(const QString& password)>;

  struct Params {
    PasswordCallback onUsePassword;  // required
    PasswordCallback onCreateItem;   // optional: shows the create-item action; the panel then never closes
    bool embedded = false;
    bool visible = true;
  };

  // The clock defaults to the root scope's; the hold to one over the root scope's sensitive screens.
  explicit PasswordGeneratorSheet(Params params, QWidget* parent = nullptr,
                                  std::shared_ptr<const Clock> clock = nullptr,
                                  std::unique_ptr<SensitiveRevealHold> hold = nullptr);
  ~PasswordGeneratorSheet() override;

  // A host rebuilding with new parameters: options and password stay; the hold follows `visible`.
  void setParams(Params params);
  void setOnUsePassword(PasswordCallback callback);
  void setOnCreateItem(PasswordCallback callback);
  void setPanelVisible(bool visible);
  bool panelVisible() const { return _params.visible; }
  bool isEmbedded() const { return _params.embedded; }

  const PasswordGeneratorOptions& options() const { return _options; }
  QString password() const { return _options.password(); }
  bool holdsScreenPrivacy() const { return _hold->isHeld(); }

  // The sheet form over the calling screen, for the editor's password field; the use action closes it.
  static ui::SheetRoute* show(QWidget* context, PasswordCallback onUsePassword);

  // Parts, for hosts and tests (object names in brackets).
  GeneratedPasswordText* passwordText() const { return _passwordText; }  // "generator_password"
  QAbstractButton* refreshButton() const { return _refresh; }      // "generator_refresh"
  QLabel* lengthLabel() const { return _lengthLabel; }             // "generator_length_label"
  QSlider* lengthSlider() const { return _slider; }                // "generator_length"
  QAbstractButton* uppercaseSwitch() const { return _uppercase; }        // "generator_uppercase"
  QAbstractButton* numbersSwitch() const { return _numbers; }            // "generator_numbers"
  QAbstractButton* symbolsSwitch() const { return _symbols; }            // "generator_symbols"
  QPushButton* useButton() const { return _use; }                  // "generator_use"
  QPushButton* createItemButton() const { return _createItem; }    // "generator_create_item"; null without it

 protected:
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void _generate();
  void _usePassword();
  void _createItemWithPassword();
  void buildUi();
  void showPassword();
  void syncCreateItemButton();
  QWidget* _buildSwitchRow(const QString& label, bool value, QAbstractButton** out, const QString& objectName);

  Params _params;
  std::shared_ptr<const Clock> _clock;
  std::unique_ptr<SensitiveRevealHold> _hold;
  PasswordGeneratorOptions _options;

  GeneratedPasswordText* _passwordText = nullptr;
  QAbstractButton* _refresh = nullptr;
  QLabel* _lengthLabel = nullptr;
  QSlider* _slider = nullptr;
  QAbstractButton* _uppercase = nullptr;
  QAbstractButton* _numbers = nullptr;
  QAbstractButton* _symbols = nullptr;
  QPushButton* _use = nullptr;
  QPushButton* _createItem = nullptr;
  QWidget* _actions = nullptr;
};

}  // namespace kv
