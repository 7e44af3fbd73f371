#pragma once

#include <QPushButton>
#include <QToolButton>
#include <QUrl>
#include <QWidget>
#include <optional>

#include "app/features/help/help_topics.h"

class QLabel;
class QVBoxLayout;

namespace kv::ui {
class SheetRoute;
}

namespace kv {

// The topic's symbol on an accent tint, 32 × 32. Decorative: hidden from screen readers.
class HelpTopicBadge final : public QWidget {
 public:
  explicit HelpTopicBadge(HelpTopic topic, QWidget* parent = nullptr);
  void setTopic(HelpTopic topic);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  HelpTopic _topic;
};

// A question-mark button that opens the topic's help sheet ("help_button_" + the topic's id).
class HelpButton final : public QToolButton {
 public:
  HelpButton(HelpTopic topic, double size, QWidget* parent = nullptr);
  HelpTopic topic() const { return _topic; }

 private:
  HelpTopic _topic;
};

// A settings section title, upper-cased, with a help button for its topic.
class HelpSectionHeader final : public QWidget {
 public:
  HelpSectionHeader(const QString& title, HelpTopic topic, QWidget* parent = nullptr);
};

// "Watch video": opens the address in the default browser; a failure shows an error toast.
class HelpWatchButton final : public QPushButton {
 public:
  HelpWatchButton(QUrl uri, bool expand, QWidget* parent = nullptr);
  const QUrl& uri() const { return _uri; }
  // The same video in another language's captions.
  void setUri(QUrl uri) { _uri = std::move(uri); }

 private:
  QUrl _uri;
};

// Opens a help video through helpUrlOpener(); on failure, and while context lives, shows the error toast.
bool openHelpVideo(QWidget* context, const QUrl& uri);

// The content of the help sheet: one topic with its body, video button and related topics. A related chip
// replaces the topic in place.
class HelpSheet final : public QWidget {
  Q_OBJECT

 public:
  explicit HelpSheet(HelpTopic topic, QWidget* origin = nullptr, QWidget* parent = nullptr);
  HelpTopic topic() const { return _topic; }
  void setTopic(HelpTopic topic);

 private:
  void rebuild();

  HelpTopic _topic;
  QWidget* _origin;
  QWidget* _content = nullptr;
  QVBoxLayout* _column = nullptr;
};

// Opens the topic's help sheet over the window of context; its result completes when it closes.
ui::SheetRoute* showHelpSheet(QWidget* context, HelpTopic topic);

// The help screen ("Help & videos"): the introduction, then every offered topic by group.
class HelpVideosScreen final : public QWidget {
 public:
  explicit HelpVideosScreen(QWidget* parent = nullptr);
};

// The same content for a settings pane: two columns from a width of 640, one below. A language change
// re-translates it in place.
class HelpTopicsPanel final : public QWidget {
 public:
  static constexpr int kTwoColumnWidth = 640;
  explicit HelpTopicsPanel(QWidget* parent = nullptr);
  bool isTwoColumn() const { return _twoColumn; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void arrange(bool twoColumn);

  QLabel* _intro = nullptr;
  QList<QWidget*> _blocks;
  QVBoxLayout* _left = nullptr;
  QVBoxLayout* _right = nullptr;
  QWidget* _rightColumn = nullptr;
  bool _twoColumn = false;
  bool _arranged = false;
};

// The help entry of the settings list: one row that opens the help screen.
class HelpSettingsSection final : public QWidget {
 public:
  explicit HelpSettingsSection(QWidget* parent = nullptr);
};

namespace help {
// The introduction, with the external-video note when the catalogue has any video.
QString introText(const AppLocalizations& l10n, bool hasAnyVideo);
// The canonical language code the catalogue is asked for.
QString currentLanguageCode();
}  // namespace help

}  // namespace kv
