#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

#include "app/features/help/help_topics.h"

namespace kv {

// Which short videos exist per help topic, language and picture format ("16x9" or "9x16"). Read once from the
// help-video list; anything malformed in it is left out, so the help shows without that video.
class HelpVideoCatalog {
 public:
  using Formats = QMap<QString, QString>;    // format → video id
  using Languages = QMap<QString, Formats>;  // language code → formats
  static inline const QString kAssetPath = QStringLiteral("assets/data/help_videos.json");

  // The empty catalogue: fallback "en", no topics.
  HelpVideoCatalog() = default;
  HelpVideoCatalog(QString fallbackLanguage, QMap<QString, Languages> topics);

  // Invalid JSON or a root that is not an object gives the empty catalogue.
  static HelpVideoCatalog parse(const QByteArray& utf8);
  static HelpVideoCatalog parse(const QString& text);

  const QString& fallbackLanguage() const { return _fallbackLanguage; }
  const QMap<QString, Languages>& topics() const { return _topics; }

  std::optional<QString> videoIdFor(HelpTopic topic, const QString& languageCode, bool preferVertical) const;
  std::optional<QUrl> videoUriFor(HelpTopic topic, const QString& languageCode, bool preferVertical) const;
  bool hasAnyVideo() const;

  // The video service's caption language: "zh…" → "zh-Hans", empty → "en", else lower-cased.
  static QString youtubeLanguage(const QString& languageCode);
  // True for exactly 11 characters of A–Z, a–z, 0–9, "_" and "-".
  static bool isValidVideoId(const QString& trimmedId);

 private:
  QString _fallbackLanguage = QStringLiteral("en");
  QMap<QString, Languages> _topics;
};

// The process's catalogue: loaded from the asset on first use and kept; a failed read is the empty one.
// The reader is for tests; by default the asset is read beside the program.
using HelpAssetReader = std::function<std::optional<QByteArray>(const QString& assetPath)>;
const HelpVideoCatalog& helpVideoCatalog();
void setHelpVideoCatalogForTesting(std::optional<HelpVideoCatalog> catalog);
std::optional<QByteArray> readHelpAssetBesideProgram(const QString& assetPath);

// Opens an address in the default external application and reports whether that worked. Tests replace it.
using HelpUrlOpener = std::function<bool(const QUrl&)>;
HelpUrlOpener& helpUrlOpener();

}  // namespace kv
