#include "app/features/editor/add_item_totp.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include "app/core/ui/totp_code_widget.h"
#include "app/features/editor/text_field_model.h"
#include "app/features/editor/text_model_binding.h"
#include "app/features/help/help_widgets.h"
#include "app/models/totp.h"
#include "tests/app/editor_parts/editor_parts_fixture.h"

namespace kv {
namespace {

using test::kStepStart;
const QString kSecret = QStringLiteral("JBSWY3DPEHPK3PXP");

class TotpCardTest : public test::EditorPartsTest {
 protected:
  AddItemForm form;
  TextFieldModel& seed = form.ensureDynamic(QStringLiteral("field_totp_seed"));
  QLineEdit* input = nullptr;
  TotpCodeWidget* preview = nullptr;

  // The seed row as the editor builds it: an input bound to the seed, normalising pasted otpauth URIs, with the
  // live code of a usable seed under it.
  QWidget* seedRow() {
    auto* row = new QWidget;
    auto* column = new QVBoxLayout(row);
    input = new QLineEdit(row);
    bindTextModel(input, &seed);
    column->addWidget(input);
    preview = new TotpCodeWidget(form.currentFormTotpSeed(), QStringLiteral("Code"), {}, row);
    column->addWidget(preview);
    QObject::connect(&seed, &TextFieldModel::textChanged, row, [this](const QString& text) {
      form.normalizeOtpauthInput(seed, text);
      preview->setSeed(form.currentFormTotpSeed());
    });
    return row;
  }
};

TEST_F(TotpCardTest, HeaderNamesTheCardAndHostsTheSeedRow) {
  AddItemTotpCard card(en(), seed, seedRow(), &window);
  EXPECT_EQ(card.titleLabel()->text(), QStringLiteral("Two-Factor Authentication (TOTP)"));
  EXPECT_EQ(card.badgeLabel()->text(), QStringLiteral("2FA / TOTP"));
  EXPECT_EQ(card.subtitleLabel()->text(),
            QStringLiteral("Store and generate two-factor verification codes right inside your vault"));
  EXPECT_EQ(card.helpButton()->topic(), HelpTopic::twoFactor);
  EXPECT_EQ(card.seedController(), &seed);
  ASSERT_NE(card.seedRow(), nullptr);
  EXPECT_EQ(card.seedRow()->parentWidget(), &card);
  EXPECT_EQ(card.layout()->contentsMargins(), QMargins(16, 16, 16, 16));
  EXPECT_EQ(card.layout()->spacing(), 12);
}

TEST_F(TotpCardTest, TypedSecretShowsASixDigitCodeThatChangesEveryThirtySeconds) {
  AddItemTotpCard card(en(), seed, seedRow(), &window);
  EXPECT_EQ(preview->model().code(), TotpCodeModel::kPlaceholder);
  QTest::keyClicks(input, kSecret);
  EXPECT_EQ(seed.text(), kSecret);
  const QString first = preview->model().code();
  EXPECT_EQ(first, *TotpService::generateCode(kSecret, u"SHA1", 6, 30, kStepStart));
  EXPECT_EQ(preview->model().remaining(), 30);
  clock->advance(12'000);
  EXPECT_EQ(preview->model().remaining(), 18);
  EXPECT_EQ(preview->model().code(), first);
  clock->advance(18'000);
  EXPECT_EQ(preview->model().remaining(), 30);
  EXPECT_EQ(preview->model().code(), *TotpService::generateCode(kSecret, u"SHA1", 6, 30, kStepStart + 30'000));
  EXPECT_NE(preview->model().code(), first);
}

TEST_F(TotpCardTest, PastedOtpauthUriIsReducedOnlyWithDefaultParametersAndNamesTheItem) {
  struct Case {
    QString uri;
    QString kept;
    int digits;
  } cases[] = {
      {QStringLiteral("otpauth://totp/Acme:me@acme.example?secret=%1&issuer=Acme&period=30&digits=6&algorithm=SHA1")
           .arg(kSecret),
       kSecret, 6},
      {QStringLiteral("otpauth://totp/Acme:me@acme.example?secret=%1&issuer=Acme&digits=8").arg(kSecret), QString(),
       8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri.toStdString());
    form.titleController->clear();
    form.usernameController->clear();
    AddItemTotpCard card(en(), seed, seedRow(), &window);
    seed.clear();
    input->setText(c.uri);  // a paste
    EXPECT_EQ(seed.text(), c.kept.isEmpty() ? c.uri : c.kept);
    EXPECT_EQ(form.titleController->text(), QStringLiteral("Acme"));
    EXPECT_EQ(form.usernameController->text(), QStringLiteral("me@acme.example"));
    EXPECT_EQ(preview->model().code().size(), c.digits);
    EXPECT_EQ(preview->model().code(), *TotpService::generateCode(kSecret, u"SHA1", c.digits, 30, kStepStart));
  }
}

}  // namespace
}  // namespace kv
