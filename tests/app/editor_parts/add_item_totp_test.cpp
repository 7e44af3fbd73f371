/*
 * Tests the editor's two-factor card: its texts, how its title line wraps and mirrors, and how a
 * typed or pasted seed becomes a live code. The fixture builds the seed row the card hosts, with
 * an input bound to the form's seed model and a code preview below it. Each change of the model is
 * normalised by the form first and then handed to the preview, so one edit runs from input to
 * model to code. Expected codes are computed with TotpService for the test clock's time.
 */
#include "app/features/editor/add_item_totp.h"

#include <QLabel>
#include <QLayout>
#include <QStyle>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <cmath>

#include "app/ui/parts/totp_code_widget.h"
#include "app/features/editor/text_field_model.h"
#include "app/features/editor/text_model_binding.h"
#include "app/features/help/help_widgets.h"
#include "app/models/totp.h"
#include "tests/app/editor_parts/editor_parts_fixture.h"

namespace kv {
namespace {

using test::kStepStart;
const QString kSecret = QStringLiteral("JBFHX9CSUMMI2IFV");

class TotpCardTest : public test::EditorPartsTest {
 protected:
  AddItemForm form;
  // Refers to a model inside form, so form has to stay declared before it: members are initialised
  // in order of declaration.
  TextFieldModel& seed = form.ensureDynamic(QStringLiteral("field_totp_seed"));
  // Both pointers are null until seedRow() runs, and each call replaces them. They point into the
  // row just built and are valid only as long as that row lives.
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
    // The row is the connection's context, so the connection ends with it. The seed model outlives
    // the cards, and without this a later change would reach a preview already deleted.
    // Normalising comes first so that the preview is given the reduced seed.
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

TEST_F(TotpCardTest, TitleAndBadgeShareALineWhenTheyFitAndStartAtTheLeadingEdge) {
  struct Case {
    const char* name;
    Qt::LayoutDirection direction;
    int width;
    bool oneLine;
  } cases[] = {
      {"wide, left to right", Qt::LeftToRight, 640, true},
      {"wide, right to left", Qt::RightToLeft, 640, true},
      {"narrow, left to right", Qt::LeftToRight, 300, false},
      {"narrow, right to left", Qt::RightToLeft, 300, false},
  };
  window.show();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* card = new AddItemTotpCard(en(), seed, nullptr, &window);
    card->setLayoutDirection(c.direction);
    card->show();
    // The card's height depends on its width because the title line may wrap, so the height is
    // asked for the width of the case. Activating the layout and processing events settles the
    // geometry before it is read.
    card->resize(c.width, card->layout()->totalHeightForWidth(c.width));
    card->layout()->activate();
    QCoreApplication::processEvents();
    auto* flow = card->findChild<QWidget*>(QStringLiteral("add_item_totp_title_flow"));
    ASSERT_NE(flow, nullptr);
    const QRect title = card->titleLabel()->geometry();
    const QRect badge = card->badgeLabel()->geometry();
    const bool rtl = c.direction == Qt::RightToLeft;
    // Distance of a box from the leading edge of the flow.
    auto lead = [&](const QRect& r) { return rtl ? flow->width() - 1 - r.right() : r.left(); };
    // QRect::right() is left + width - 1, hence the extra 1 in the mirrored distance: in a flow
    // 300 wide, a box touching the right edge has right() 299 and a distance of 0.
    EXPECT_EQ(lead(title), 0);
    EXPECT_LE(title.width(), flow->width());
    if (c.oneLine) {
      EXPECT_EQ(lead(badge), lead(title) + title.width() + 8);
      // Centres are whole pixels, so boxes of odd and even height on one line may differ by one.
      EXPECT_LE(std::abs(badge.center().y() - title.center().y()), 1);
    } else {
      EXPECT_EQ(lead(badge), 0);
      EXPECT_GT(badge.top(), title.bottom());
    }
    // The flow is given the height its lines take; the title's lines align to the same edge.
    EXPECT_GE(flow->height(), std::max(title.bottom(), badge.bottom()) + 1);
    // visualAlignment() turns a leading alignment into the side it is drawn on, so a label that is
    // left-aligned by value must come out right-aligned in a right-to-left card.
    EXPECT_TRUE(QStyle::visualAlignment(c.direction, card->titleLabel()->alignment()) &
                (rtl ? Qt::AlignRight : Qt::AlignLeft));
    // The shield tile stands before the texts, the help button after them.
    const QWidget* tile = card->findChild<QWidget*>(QStringLiteral("add_item_totp_tile"));
    const QPoint flowAt = flow->mapTo(card, QPoint(0, 0));
    EXPECT_EQ(tile->x() < flowAt.x(), !rtl);
    EXPECT_EQ(card->helpButton()->x() > flowAt.x(), !rtl);
    delete card;
  }
}

TEST_F(TotpCardTest, TypedSecretShowsASixDigitCodeThatChangesEveryThirtySeconds) {
  AddItemTotpCard card(en(), seed, seedRow(), &window);
  EXPECT_EQ(preview->model().code(), TotpCodeModel::kPlaceholder);
  QTest::keyClicks(input, kSecret);
  EXPECT_EQ(seed.text(), kSecret);
  const QString first = preview->model().code();
  EXPECT_EQ(first, *TotpService::generateCode(kSecret, u"SHA1", 6, 30, kStepStart));
  EXPECT_EQ(preview->model().remaining(), 30);
  // The clock starts exactly on a step, so 12 seconds leave 30 - 12 = 18. Another 18 seconds reach
  // the next step, where the remaining time reads 30 again, not 0, and the code changes.
  clock->advance(12'000);
  EXPECT_EQ(preview->model().remaining(), 18);
  EXPECT_EQ(preview->model().code(), first);
  clock->advance(18'000);
  EXPECT_EQ(preview->model().remaining(), 30);
  EXPECT_EQ(preview->model().code(), *TotpService::generateCode(kSecret, u"SHA1", 6, 30, kStepStart + 30'000));
  EXPECT_NE(preview->model().code(), first);
}

TEST_F(TotpCardTest, PastedOtpauthUriIsReducedOnlyWithDefaultParametersAndNamesTheItem) {
  // A link that spells out the default parameters is cut down to its secret. With digits=8 the
  // whole link stays in the seed, since the bare secret would lose the digit count; an empty kept
  // stands for that unchanged link.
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
    // The form and its seed outlive each case's card, so names left by the previous case are
    // cleared; otherwise the checks below could pass without this link having filled them.
    form.titleController->clear();
    form.usernameController->clear();
    AddItemTotpCard card(en(), seed, seedRow(), &window);
    seed.clear();
    // setText() delivers the link in one change, as a paste does. Typed keys would send each
    // unfinished link through the normalising step.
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
