/*
 * Declares four CSV readers, each a final TextImportSource that differs in its id, the file
 * extensions it offers and what it reports as not carried over. Each reader has three ways in, for
 * raw bytes, for text in a QString and for a CsvText, so a caller can start from whatever it
 * already holds. The import_text helpers hold the steps shared by plain-text readers and call back
 * into the source they are given.
 */
#pragma once

#include "app/services/import/import_source.h"

namespace kv {

class ApplePasswordsSource final : public TextImportSource {
 public:
  ImportSourceId id() const override { return ImportSourceId::applePasswords; }
  // Alone among the readers here, this one also lists zip, so its parse has to expect an archive,
  // which parseTextOnly would refuse.
  QStringList fileExtensions() const override { return {"csv", "zip"}; }
  QList<ImportNotCarried> notCarried() const override;
  ImportParseResult parse(QByteArrayView bytes, const QString& untitled) const override;
  ImportParseResult parseText(const QString& text, const QString& untitled) const override;
  ImportParseResult parseDecoded(const CsvText& text, const QString& untitled) const override;
};

class GoogleChromeCsvSource final : public TextImportSource {
 public:
  ImportSourceId id() const override { return ImportSourceId::googleChrome; }
  QStringList fileExtensions() const override { return {"csv"}; }
  // The list is fixed and does not depend on the file: passkeys are named even when nothing in the
  // input points to any.
  QList<ImportNotCarried> notCarried() const override { return {ImportNotCarried::passkeys}; }
  ImportParseResult parse(QByteArrayView bytes, const QString& untitled) const override;
  ImportParseResult parseText(const QString& text, const QString& untitled) const override;
  ImportParseResult parseDecoded(const CsvText& text, const QString& untitled) const override;
};

class FirefoxCsvSource final : public TextImportSource {
 public:
  ImportSourceId id() const override { return ImportSourceId::firefox; }
  QStringList fileExtensions() const override { return {"csv"}; }
  QList<ImportNotCarried> notCarried() const override { return {}; }
  ImportParseResult parse(QByteArrayView bytes, const QString& untitled) const override;
  ImportParseResult parseText(const QString& text, const QString& untitled) const override;
  // A CsvText may hold UTF-8 bytes or decoded UTF-16 text, so code reading it directly must check
  // isUtf8 first.
  ImportParseResult parseDecoded(const CsvText& text, const QString& untitled) const override;
};

class LastPassCsvSource final : public TextImportSource {
 public:
  ImportSourceId id() const override { return ImportSourceId::lastPass; }
  QStringList fileExtensions() const override { return {"csv"}; }
  QList<ImportNotCarried> notCarried() const override;
  ImportParseResult parse(QByteArrayView bytes, const QString& untitled) const override;
  ImportParseResult parseText(const QString& text, const QString& untitled) const override;
  ImportParseResult parseDecoded(const CsvText& text, const QString& untitled) const override;
};

namespace import_text {
// The shared start of a plain-text reader's parse: a ZIP is refused (as another source's export when detection
// names one, else invalidStructure); other bytes are decoded and read by the reader.
ImportParseResult parseTextOnly(const TextImportSource& source, QByteArrayView bytes, const QString& untitled);
// Decodes and reads through parseText, wiping the decoded text afterwards.
ImportParseResult decodeAndRead(const TextImportSource& source, QByteArrayView bytes, const QString& untitled);
}  // namespace import_text

}  // namespace kv
