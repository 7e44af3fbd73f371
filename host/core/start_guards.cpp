/*
 * Loads the application library from the program's own folder, checks that the files under its
 * data folder have usable path lengths, and tells the user in Turkish or English when a start
 * fails. LoadEngineLibrary() and DataPathTooLong() record their outcome in an EngineLoadResult,
 * whose error code and character count then select and fill the message. The data check can turn a
 * successful load into a failure, so it has to run on the result after loading. The box functions
 * pick the language, build the text and wait for the user.
 */
#include "host/core/start_guards.h"

#include "host/core/host_log.h"
#include "platform/embedding/embedding.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QLibrary>
#include <QLocale>
#include <QMessageBox>
#include <QRegularExpression>

#include <cstdio>

namespace kv::host {
namespace {

// printf-style formatting of a box text, the way the texts are written (%zu, %d, %lu, %ls, %%).
QString formatBoxText(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The attribute on the declaration lets the compiler check arguments against each format. Output
// beyond 4095 bytes is cut off, and a formatting error gives an empty text.
QString formatBoxText(const char* format, ...) {
  char buffer[4096];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) {
    return {};
  }
  // The formats contain Turkish letters and the %s arguments are UTF-8, so the buffer has to be
  // decoded as UTF-8.
  return QString::fromUtf8(buffer);
}

const char* libraryName() { return kAppLibraryFileName; }

// Blocks until the box is closed. With the variable set, even to an empty value, the text goes to
// stderr instead and the call returns at once.
void showBox(const QString& caption, const QString& text) {
  if (qEnvironmentVariableIsSet("KESTRAVIN_TEST_NO_DIALOGS")) {
    std::fprintf(stderr, "%s\n%s\n", caption.toUtf8().constData(), text.toUtf8().constData());
    return;
  }
  QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok);
  box.setWindowFlag(Qt::WindowStaysOnTopHint);
  box.exec();
}

}  // namespace

// The match runs from a slash to the last slash before a space, colon, bracket or quote, so
// "/opt/app/libx.so: cannot open" becomes "libx.so: cannot open". The cut to 300 characters comes
// last, so removed folders do not use up the limit.
QString LoaderReasonWithoutFolders(const QString& reason) {
  static const QRegularExpression folders(QStringLiteral("/[^\\s:()'\"]*/"));
  QString out = reason;
  out.replace(folders, QString());
  return out.left(300);
}

// Only the first preferred language counts: "en-US" followed by "tr-TR" gives English. The
// locale's name decides when the list is empty.
bool UseTurkishHostTexts() {
  const QStringList languages = QLocale::system().uiLanguages();
  const QString first = languages.isEmpty() ? QLocale::system().name() : languages.first();
  return QLocale(first).language() == QLocale::Turkish;
}

// Needs the QCoreApplication object to exist; without it Qt returns an empty path, which
// LoadEngineLibrary() reports as file not found.
QString GetModulePath() {
  const QString path = QCoreApplication::applicationFilePath();
  return path;
}

// Each failure sets its own error code. The caller's QLibrary is touched only after the path
// checks have passed.
EngineLoadResult LoadEngineLibrary(const QString& modulePath, QLibrary& library) {
  EngineLoadResult result;
  if (modulePath.isEmpty()) {
    result.error = kErrorFileNotFound;
    HostLog("dll: executable path unavailable (error %lu)", static_cast<unsigned long>(result.error));
    return result;
  }
  const qsizetype slash = modulePath.lastIndexOf(QLatin1Char('/'));
  if (slash < 0) {
    result.error = kErrorBadPathName;
    HostLog("dll: executable path has no folder");
    return result;
  }
  // Keeps the slash: for "/opt/k/run" the last slash is at 6, and the first 7 characters are
  // "/opt/k/".
  const QString libraryPath = modulePath.left(slash + 1) + QString::fromLatin1(libraryName());
  // The longer of the two paths is measured, so the check covers both the executable and the
  // library. The size counts UTF-16 units, not bytes.
  result.characters = static_cast<std::size_t>(std::max(modulePath.size(), libraryPath.size()));
  if (result.characters >= kPathLimit) {
    result.error = kErrorPathTooLong;
    HostLog("dll: application path too long (%zu characters)", result.characters);
    return result;
  }
  // The count belongs to the path-too-long error only, so it is cleared before the other outcomes.
  result.characters = 0;
  // An absolute path: the library comes from the program's own folder and nowhere else.
  library.setFileName(libraryPath);
  // Has to be set before load(). Unresolved symbols then make the load fail here instead of
  // surfacing at a later call.
  library.setLoadHints(QLibrary::ResolveAllSymbolsHint);
  // Checked separately so that an absent file gets a different code from one the loader rejects.
  if (!QFileInfo::exists(libraryPath)) {
    result.error = kErrorFileNotFound;
  } else if (!library.load()) {
    result.error = kErrorModNotFound;
    // The loader says what is wrong (a missing dependency, a broken file); folders are left out of the line.
    const QString reason = LoaderReasonWithoutFolders(library.errorString());
    HostLog("dll: loader: %s", reason.toUtf8().constData());
  } else if (library.resolve(kAppEntrySymbol) == nullptr) {
    // The file loaded but lacks the entry symbol, so it cannot be used as the application library.
    result.error = kErrorProcNotFound;
  } else {
    result.loaded = true;
    return result;
  }
  HostLog("dll: %s could not be loaded (error %lu)", libraryName(), static_cast<unsigned long>(result.error));
  return result;
}

// Returns true when the start must stop, and only then changes the result. A path without a
// folder, or a missing or empty data folder, gives false.
bool DataPathTooLong(const QString& modulePath, EngineLoadResult& result) {
  const qsizetype slash = modulePath.lastIndexOf(QLatin1Char('/'));
  if (modulePath.isEmpty() || slash < 0) {
    return false;
  }
  const QString dataFolder = modulePath.left(slash) + QStringLiteral("/data");
  std::size_t longest = 0;
  // An explicit stack replaces recursion, so deep folder trees do not use up the call stack.
  QStringList stack{dataFolder};
  while (!stack.isEmpty()) {
    const QString folder = stack.takeLast();
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
      // Links are not followed, which keeps a link to a parent folder from making the walk
      // endless.
      if (entry.isSymLink()) {
        continue;
      }
      const QString child = folder + QLatin1Char('/') + entry.fileName();
      if (entry.isDir()) {
        stack.append(child);
      } else {
        // Only entries that are not folders are measured. With the program at "/opt/k/run",
        // "/opt/k/data/a/b.txt" counts as 19 characters.
        longest = std::max(longest, static_cast<std::size_t>(child.size()));
      }
    }
  }
  if (longest < kPathLimit) {
    return false;
  }
  HostLog("start: data file path too long (%zu characters)", longest);
  // Overwrites an earlier successful load, so the caller sees one failed result with the length
  // the message needs.
  result.loaded = false;
  result.error = kErrorPathTooLong;
  result.characters = longest;
  return true;
}

QString EngineLoadFailureCaption(bool turkish) {
  return turkish ? QStringLiteral("Kestravin başlatılamadı") : QStringLiteral("Kestravin could not start");
}

QString EngineLoadFailureText(const EngineLoadResult& result, bool turkish, bool packaged) {
  // A length equal to kPathLimit is already refused, so the largest accepted one, shown to the
  // user, is one less.
  const int limit = static_cast<int>(kPathLimit - 1);
  const auto error = static_cast<unsigned long>(result.error);
  // Tested before packaged, because the remedy here is a shorter path, not a new copy of the
  // files. Both translations must keep the count before the limit, matching %zu and %d.
  if (result.error == kErrorPathTooLong) {
    return turkish
               ? formatBoxText(
                     "Kestravin bu klasörden başlatılamıyor: klasör yolu bu sistem için fazla uzun (içindeki bir dosya "
                     "yolu %zu karakter, sınır %d).\n\nKestravin klasörünü ev klasörünüzde daha kısa bir yola "
                     "taşıyın, örneğin ~/.local/share/Kestravin (yoksa oluşturun) ve kestravin'i yeniden başlatın. "
                     "/tmp ya da başka bir ortak klasörü kullanmayın: orada bu bilgisayardaki diğer hesaplar "
                     "Kestravin'in dosyalarını değiştirebilir.",
                     result.characters, limit)
               : formatBoxText(
                     "Kestravin cannot start from this folder: its path is too long for this system (a file path "
                     "inside reaches %zu characters, the limit is %d).\n\nMove the Kestravin folder to a shorter path "
                     "in your own home folder, for example ~/.local/share/Kestravin (create it if needed), and start "
                     "kestravin again. Do not use /tmp or another shared folder: other accounts on this computer can "
                     "change Kestravin's files there.",
                     result.characters, limit);
  }
  const char* lib = libraryName();
  // An installed package is repaired through the software manager, an unpacked archive by
  // extracting it again, so the advice differs while the file name and code stay the same.
  if (packaged) {
    return turkish ? formatBoxText("Kestravin'in ihtiyaç duyduğu bir dosya (%s) yüklenemedi (hata kodu %lu).\n\n"
                                   "Kestravin paketini sisteminizin yazılım yöneticisiyle yeniden kurun "
                                   "(verileriniz korunur).",
                                   lib, error)
                   : formatBoxText("A file Kestravin needs (%s) could not be loaded (error %lu).\n\nReinstall the "
                                   "Kestravin package with your system's software manager (your data is kept).",
                                   lib, error);
  }
  return turkish
             ? formatBoxText(
                   "Kestravin'in ihtiyaç duyduğu bir dosya (%s) yüklenemedi (hata kodu %lu).\n\nKestravin arşivinin "
                   "tamamını ev klasörünüzde kısa yollu bir klasöre (örneğin ~/.local/share/Kestravin) yeniden "
                   "çıkarın ya da Kestravin'i yeniden indirin. /tmp ya da başka bir ortak klasörü kullanmayın: orada "
                   "bu bilgisayardaki diğer hesaplar Kestravin'in dosyalarını değiştirebilir.",
                   lib, error)
             : formatBoxText(
                   "A file Kestravin needs (%s) could not be loaded (error %lu).\n\nExtract the whole Kestravin "
                   "archive again into a folder with a short path in your own home folder (for example "
                   "~/.local/share/Kestravin), or download Kestravin again. Do not use /tmp or another shared "
                   "folder: other accounts on this computer can change Kestravin's files there.",
                   lib, error);
}

QString StartFailureText(const QString& logPath, bool turkish) {
  // The named byte array keeps the UTF-8 bytes alive while formatBoxText() reads them through
  // constData().
  const QByteArray path = logPath.toUtf8();
  return turkish
             ? formatBoxText(
                   "Kestravin başlatılamadı: uygulama penceresi ya da çizim motoru oluşturulamadı.\n\nAyrıntılar bu "
                   "dosyaya yazıldı (dosya yöneticinizle ya da bir metin düzenleyiciyle açabilirsiniz):\n%s\n\n"
                   "Bilgisayarı yeniden başlatıp tekrar deneyin. Sorun sürerse ekran kartı sürücüsünü güncelleyin. "
                   "Destek isterseniz bu dosyayı ekleyin; içinde kasa verisi yoktur.",
                   path.constData())
             : formatBoxText(
                   "Kestravin could not start: the app window or its graphics engine could not be created.\n\nDetails "
                   "were written to this file (open it with your file manager or a text editor):\n%s\n\n"
                   "Restart the computer and try again. If the problem continues, update the graphics driver. If you "
                   "contact support, attach this file; it holds no vault data.",
                   path.constData());
}

// The language is determined once, so caption and text always match.
void ShowEngineLoadFailure(const EngineLoadResult& result) {
  const bool turkish = UseTurkishHostTexts();
  showBox(EngineLoadFailureCaption(turkish), EngineLoadFailureText(result, turkish, /*packaged=*/false));
}

// Only names the log's location in the message; the file is neither opened nor checked here.
void ShowStartFailure() {
  const bool turkish = UseTurkishHostTexts();
  const QString logPath = QDir(DiagnosticsFolder()).filePath(QStringLiteral("diagnostics.log"));
  showBox(EngineLoadFailureCaption(turkish), StartFailureText(logPath, turkish));
}

}  // namespace kv::host
