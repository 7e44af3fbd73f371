#pragma once

// The forgotten-password page's fields as a user fills them, and the error line it shows.

#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace kv::test {

// A click into the field named `field` under `root`, everything in it selected, then the keys of `text`.
inline void typeIntoField(QWidget* root, const char* field, const QString& text) {
  auto* input = root->findChild<QLineEdit*>(QString::fromLatin1(field));
  ASSERT_NE(input, nullptr) << field;
  QTest::mouseClick(input, Qt::LeftButton);
  input->selectAll();
  QTest::keyClicks(input, text);
}

// The page's error line while it shows; empty otherwise.
inline QString forgotPasswordErrorLine(QWidget* root) {
  auto* line = root->findChild<QLabel*>(QStringLiteral("forgotPasswordError"));
  return line != nullptr && line->isVisible() ? line->text() : QString();
}

}  // namespace kv::test
