#pragma once

#include <QCoroTask>
#include <QList>
#include <QWidget>
#include <memory>

#include "app/features/onboarding/onboarding_scenes.h"

class QPushButton;
class QToolButton;
class QLabel;

namespace kv {

class LocaleNotifier;
class Timer;
class TimerFactory;

namespace onboarding {
class OnboardingPage;
class DotIndicators;
class PageView;
}  // namespace onboarding

// The first screen on a machine without a vault: five pages with a scene, a title and a subtitle over a dark
// starfield, a language menu, Skip, page dots, Next and, on the last page, Create My Vault. Skip and Create
// My Vault store the interface language (the device's when none was chosen here) and then emit finished();
// the owner moves the lock state on to the master-password set-up.
class OnboardingScreen final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kPageCount = 5;
  static constexpr qint64 kFrameMs = 16;
  // Create My Vault's least height.
  static constexpr int kCreateHeight = 50;

  // `locale` stores the chosen language (may be null: nothing is stored). `timers` drive every animation.
  OnboardingScreen(LocaleNotifier* locale, TimerFactory& timers, QWidget* parent = nullptr);
  ~OnboardingScreen() override;

  int page() const { return _page; }
  // The fractional page in view (moves while a page animates or is dragged).
  double pagePosition() const { return _position; }
  bool languagePicked() const { return _languagePicked; }
  std::optional<double> sceneTime(int index) const;

  void goToNextPage();
  // Settles on a page as a swipe does: jumps under reduce motion, else animates.
  void goToPage(int index);
  // Stores the language when none was chosen here, then emits finished(). A failing write leaves the screen
  // as it is, so Skip or Create My Vault can be used again.
  QCoro::Task<> finishOnboarding();
  // The language menu's choice (a canonical language code).
  QCoro::Task<> chooseLanguage(const QString& languageCode);

 signals:
  void finished();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  friend class onboarding::PageView;

  void buildTexts();
  void tick();
  void ensureTicking();
  void setPosition(double position);
  void syncClocks();
  void applyBars(bool jump);
  void showBars();
  void applyPages();
  void dragBy(double pages);
  void endDrag();

  LocaleNotifier* _locale;
  TimerFactory& _timers;
  std::unique_ptr<Timer> _ticker;

  int _page = 0;
  double _position = 0;
  bool _languagePicked = false;
  double _intro = 0;
  bool _introStarted = false;
  bool _finishing = false;

  struct PageAnimation {
    double from = 0, to = 0;
    qint64 elapsedMs = 0;
  };
  std::optional<PageAnimation> _animation;
  double _nextOpacity = 1;
  double _createOpacity = 0;
  QList<double> _dotWeights;

  QList<onboarding::OnboardingSceneClock> _clocks;
  QList<onboarding::OnboardingPage*> _pages;
  onboarding::PageView* _pageView = nullptr;
  onboarding::DotIndicators* _dots = nullptr;
  QToolButton* _language = nullptr;
  QPushButton* _skip = nullptr;
  QWidget* _skipSpacer = nullptr;
  QPushButton* _next = nullptr;
  QPushButton* _create = nullptr;
  int _createHeight = kCreateHeight;
};

}  // namespace kv
