// An import source's export steps as the wizard lists them: each numbered line is a numbered row, also where the
// language writes no blank between the number's full stop and a full-width mark ("2.［設定］…").

#include "app/features/import/import_screen_parts.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QScopedPointer>

#include "app/l10n/app_localizations.h"

namespace kv {
namespace {

// The numbered rows' accessible names, in order.
QStringList numberedRows(QWidget* list) {
  QStringList out;
  for (QWidget* row : list->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (!row->accessibleName().isEmpty()) out << row->accessibleName();
  }
  return out;
}

TEST(ImportStepsListTest, EveryNumberedLineIsAStepWithOrWithoutABlankAfterItsNumber) {
  const struct {
    const char* name;
    QString steps;
    int numbered;
    int paragraphs;
  } cases[] = {
      {"blanks after the numbers", QStringLiteral("1. Open the menu.\n2. Choose Export."), 2, 0},
      {"a full-width bracket after the number",
       QString::fromUtf8("1.［設定］を開きます。\n2.［書き出す］をタップします。\n3. ここで選択します。"), 3, 0},
      {"a corner bracket after the number", QString::fromUtf8("1.「保存」を選びます。"), 1, 0},
      {"an unnumbered closing line", QStringLiteral("1. Save the file.\nEdge works the same way."), 1, 1},
      {"a version number is no step", QStringLiteral("2.5 is needed."), 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QScopedPointer<QWidget> list(import_parts::stepsList(c.steps));
    const QStringList rows = numberedRows(list.data());
    EXPECT_EQ(rows.size(), c.numbered) << rows.join(u'|').toStdString();
    // Lines that are no step stand as paragraphs of their own.
    EXPECT_EQ(list->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly).size(), c.paragraphs);
  }
  // The Japanese catalogue's steps, which the language writes that way, are numbered rows throughout.
  const AppLocalizations ja = appLocalizationsForLanguage(QStringLiteral("ja"));
  for (const QString& steps : {ja.importAppleIosSteps(), ja.importSourceDashlaneSteps(), ja.importSourceLastPassSteps()}) {
    SCOPED_TRACE(steps.toStdString());
    QScopedPointer<QWidget> list(import_parts::stepsList(steps));
    EXPECT_EQ(numberedRows(list.data()).size(), steps.count(u'\n') + 1);
  }
}

}  // namespace
}  // namespace kv
