/*
 * Lets the source tests run a read that must fail and inspect the typed exception it threw, and
 * reduces a result's skipped rows to their reasons in file order.
 */
#pragma once

#include "app/services/import/import_records.h"
#include "app/services/import/import_source.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include <functional>

namespace kv::test {

inline const QString kUntitled = QStringLiteral("Imported login");

// The error a reading fails with; a reading that succeeds is a test failure.
inline ImportFormatException failure(const std::function<void()>& read) {
  try {
    read();
  } catch (const ImportFormatException& e) {
    return e;
  }
  // This marks the test as failed but does not stop it, so a value must still be returned to the
  // caller.
  ADD_FAILURE() << "the reading succeeded";
  return ImportFormatException(ImportFormatError::empty);
}

inline ImportFormatException parseFailure(const ImportSource& source, const QByteArray& bytes) {
  return failure([&] { source.parse(bytes, kUntitled); });
}

inline QList<ImportSkipReason> reasons(const ImportParseResult& result) {
  QList<ImportSkipReason> out;
  for (const ImportSkippedRow& s : result.skipped) out.append(s.reason);
  return out;
}

}  // namespace kv::test
