/*
 * Turns the help-video JSON into a lookup from topic, language and picture format to a video id,
 * and builds the YouTube watch address for a match. Parsing filters entry by entry, so one bad id
 * costs that id and not the list. Screens reach the lookup through helpVideoCatalog(), which reads
 * the asset on its first call and keeps the result; a catalogue set for tests is returned ahead of
 * it.
 */
#include "app/features/help/help_video_catalog.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QUrlQuery>

#include "platform/json/json.h"

namespace kv {
namespace {

// 1 << 20 is 1,048,576 bytes. A larger asset counts as unreadable instead of being cut short,
// since half a JSON text would not parse.
constexpr qint64 kMaxAssetBytes = 1 << 20;
const QString kLandscape = QStringLiteral("16x9");
const QString kPortrait = QStringLiteral("9x16");

std::optional<HelpVideoCatalog>& testCatalog() {
  static std::optional<HelpVideoCatalog> catalog;
  return catalog;
}

// Expects an object as root, which parse checks first. A topic whose "videos" object holds no
// valid id is still inserted, with an empty language map, so a topic's presence in the map does
// not mean it has a video.
HelpVideoCatalog fromJson(const Json& root) {
  QString fallback = QStringLiteral("en");
  if (auto it = root.find("fallbackLanguage"); it != root.end() && it->is_string()) {
    const QString value = QString::fromStdString(it->get<std::string>());
    if (!value.isEmpty()) fallback = value;
  }
  QMap<QString, HelpVideoCatalog::Languages> topics;
  const auto topicsIt = root.find("topics");
  if (topicsIt != root.end() && topicsIt->is_object()) {
    for (const auto& [topicId, topicValue] : topicsIt->items()) {
      if (!topicValue.is_object()) continue;
      const auto videos = topicValue.find("videos");
      if (videos == topicValue.end() || !videos->is_object()) continue;
      HelpVideoCatalog::Languages languages;
      for (const auto& [language, formats] : videos->items()) {
        if (!formats.is_object()) continue;
        HelpVideoCatalog::Formats collected;
        // Other format keys in the list are ignored.
        for (const QString& format : {kLandscape, kPortrait}) {
          const auto idIt = formats.find(format.toStdString());
          if (idIt == formats.end() || !idIt->is_string()) continue;
          const QString videoId = QString::fromStdString(idIt->get<std::string>()).trimmed();
          if (HelpVideoCatalog::isValidVideoId(videoId)) collected.insert(format, videoId);
        }
        // A stored language thus has at least one id, which lets hasAnyVideo look no deeper than
        // the language map.
        if (!collected.isEmpty()) languages.insert(QString::fromStdString(language), collected);
      }
      topics.insert(QString::fromStdString(topicId), languages);
    }
  }
  return HelpVideoCatalog(fallback, topics);
}

}  // namespace

HelpVideoCatalog::HelpVideoCatalog(QString fallbackLanguage, QMap<QString, Languages> topics)
    : _fallbackLanguage(std::move(fallbackLanguage)), _topics(std::move(topics)) {}

HelpVideoCatalog HelpVideoCatalog::parse(const QByteArray& utf8) {
  try {
    const Json root = parseJson(utf8);
    if (!root.is_object()) return {};
    return fromJson(root);
  } catch (const std::exception&) {
    return {};
  }
}

HelpVideoCatalog HelpVideoCatalog::parse(const QString& text) { return parse(text.toUtf8()); }

bool HelpVideoCatalog::isValidVideoId(const QString& id) {
  if (id.size() != 11) return false;
  // Comparing code units keeps out accented and non-Latin letters, which QChar's own letter test
  // would accept.
  for (QChar c : id) {
    const char16_t u = c.unicode();
    const bool ok =
        (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' || u == '-';
    if (!ok) return false;
  }
  return true;
}

// Language outranks format: asked for "de" and vertical with only a German 16x9 and an English
// 9x16 listed, it returns the German 16x9. Codes are compared exactly, so "de-AT" does not find
// "de" and goes on to the fallback language.
std::optional<QString> HelpVideoCatalog::videoIdFor(HelpTopic topic, const QString& languageCode,
                                                    bool preferVertical) const {
  const auto topicIt = _topics.constFind(help::id(topic));
  if (topicIt == _topics.constEnd()) return std::nullopt;
  const QString order[2] = {preferVertical ? kPortrait : kLandscape, preferVertical ? kLandscape : kPortrait};
  QStringList languages{languageCode};
  if (_fallbackLanguage != languageCode) languages.append(_fallbackLanguage);
  for (const QString& language : languages) {
    const auto languageIt = topicIt->constFind(language);
    if (languageIt == topicIt->constEnd()) continue;
    for (const QString& format : order) {
      const auto idIt = languageIt->constFind(format);
      if (idIt != languageIt->constEnd()) return *idIt;
    }
  }
  return std::nullopt;
}

std::optional<QUrl> HelpVideoCatalog::videoUriFor(HelpTopic topic, const QString& languageCode,
                                                  bool preferVertical) const {
  const std::optional<QString> videoId = videoIdFor(topic, languageCode, preferVertical);
  if (!videoId) return std::nullopt;
  // Captions follow the language asked for, not that of the video found: "zh" answered by the
  // English fallback video still asks for zh-Hans captions.
  const QString captions = youtubeLanguage(languageCode);
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("v"), *videoId);
  query.addQueryItem(QStringLiteral("cc_load_policy"), QStringLiteral("1"));
  query.addQueryItem(QStringLiteral("cc_lang_pref"), captions);
  query.addQueryItem(QStringLiteral("hl"), captions);
  QUrl url;
  url.setScheme(QStringLiteral("https"));
  url.setHost(QStringLiteral("www.youtube.com"));
  url.setPath(QStringLiteral("/watch"));
  url.setQuery(query);
  return url;
}

bool HelpVideoCatalog::hasAnyVideo() const {
  for (const Languages& languages : _topics) {
    if (!languages.isEmpty()) return true;
  }
  return false;
}

QString HelpVideoCatalog::youtubeLanguage(const QString& languageCode) {
  const QString code = languageCode.toLower();
  if (code.isEmpty()) return QStringLiteral("en");
  if (code == QLatin1String("zh") || code.startsWith(QLatin1String("zh_")) ||
      code.startsWith(QLatin1String("zh-")))
    return QStringLiteral("zh-Hans");
  return code;
}

std::optional<QByteArray> readHelpAssetBesideProgram(const QString& assetPath) {
  // The path is resolved against the program's directory, so the working directory has no
  // influence.
  QFile file(QDir(QCoreApplication::applicationDirPath()).filePath(assetPath));
  if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxAssetBytes) return std::nullopt;
  return file.read(kMaxAssetBytes);
}

const HelpVideoCatalog& helpVideoCatalog() {
  // The reference points into the test slot here, so it must not be kept across
  // setHelpVideoCatalogForTesting.
  if (testCatalog()) return *testCatalog();
  // The lambda runs once per process, so a failed read is also kept and not tried again.
  static const HelpVideoCatalog loaded = [] {
    const std::optional<QByteArray> bytes = readHelpAssetBesideProgram(HelpVideoCatalog::kAssetPath);
    return bytes ? HelpVideoCatalog::parse(*bytes) : HelpVideoCatalog();
  }();
  return loaded;
}

void setHelpVideoCatalogForTesting(std::optional<HelpVideoCatalog> catalog) {
  testCatalog() = std::move(catalog);
}

// The reference is writable: assigning to it changes the opener for the whole process.
HelpUrlOpener& helpUrlOpener() {
  static HelpUrlOpener opener = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  return opener;
}

}  // namespace kv
