// A click anywhere in the box of a set-up, unlock or recovery field gives that field the keyboard: the box's top
// and bottom rows, its icon at the start and its margin at the end, not only the line edit in its middle. Through
// the real program, on each screen that draws such a box.

#include "tests/app/auth_e2e/app_run_fixture.h"

#include "tests/support/pointer.h"

namespace kv {
namespace {

class FieldBoxClickTest : public test::AppRunTest {
 protected:
  // Each spot of each named field's box, clicked while the keyboard is elsewhere (in the next field, or on the
  // screen's main button where the screen has one field), puts the keyboard in that field.
  void expectEveryBoxSpotFocusesItsField(const QStringList& names, QWidget* elsewhere) {
    QList<QLineEdit*> fields;
    for (const QString& name : names) {
      auto* field = app->homePage()->findChild<QLineEdit*>(name);
      ASSERT_NE(field, nullptr) << name.toStdString();
      ASSERT_TRUE(field->isVisible()) << name.toStdString();
      fields << field;
    }
    for (qsizetype i = 0; i < fields.size(); ++i) {
      QLineEdit* field = fields[i];
      QWidget* box = field->parentWidget();
      ASSERT_GE(box->height(), 52) << names[i].toStdString();
      ASSERT_LT(field->height(), box->height() - 8) << "the line edit fills only the middle of its box";
      const int w = box->width(), h = box->height();
      const struct {
        const char* where;
        QPoint at;
      } spots[] = {{"top row", {w / 2, 1}},         {"bottom row", {w / 2, h - 2}}, {"start edge", {2, h / 2}},
                   {"start icon", {22, h / 2}},    {"end edge", {w - 2, h / 2}},   {"top start corner", {6, 3}},
                   {"bottom end corner", {w - 6, h - 3}}};
      for (const auto& spot : spots) {
        QWidget* before = fields.size() > 1 ? fields[(i + 1) % fields.size()] : elsewhere;
        before->setFocus(Qt::OtherFocusReason);
        settle();
        ASSERT_EQ(QApplication::focusWidget(), before);
        test::clickAt(box, spot.at);
        settle();
        EXPECT_EQ(QApplication::focusWidget(), field) << names[i].toStdString() << ", clicked at its " << spot.where;
      }
    }
  }
};

TEST_F(FieldBoxClickTest, TheSetUpUnlockAndRecoveryFieldsTakeAClickAnywhereInTheirBox) {
  openSetUp();
  ASSERT_FALSE(HasFatalFailure());
  {
    SCOPED_TRACE("set-up");
    expectEveryBoxSpotFocusesItsField({QStringLiteral("authPasswordField"), QStringLiteral("authConfirmField")},
                                      mainButton());
  }
  setMasterPassword();
  ASSERT_FALSE(HasFatalFailure());
  click(find<QWidget>("recoveryKeyBox"));
  confirmRecoveryKey();
  ASSERT_FALSE(HasFatalFailure());
  auth->lock();
  ASSERT_TRUE(untilState(AuthState::locked));
  {
    SCOPED_TRACE("unlock");
    expectEveryBoxSpotFocusesItsField({QStringLiteral("authPasswordField")}, mainButton());
  }
  click(find<QPushButton>("authForgotPasswordButton"));
  ASSERT_TRUE(untilShown(QStringLiteral("forgotPasswordRecoveryKey")));
  {
    SCOPED_TRACE("forgotten password");
    expectEveryBoxSpotFocusesItsField({QStringLiteral("forgotPasswordRecoveryKey"), QStringLiteral("forgotPasswordNew"),
                                       QStringLiteral("forgotPasswordConfirm")},
                                      nullptr);
  }
}

}  // namespace
}  // namespace kv
