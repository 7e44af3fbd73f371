#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <mutex>
#include <string>

namespace kv::host {

// The rolling diagnostics file: "diagnostics.log", moved to "diagnostics.old.log" when it would pass the size
// limit, so at most two files exist. Lines hold only states, counts, codes and reasons, never vault data.
class DiagnosticsLog {
 public:
  static constexpr std::uint64_t kSizeLimit = 262144;
  static constexpr std::size_t kLineBuffer = 512;

  // `folder` is the "logs" folder; empty means no file (lines then reach standard error only).
  explicit DiagnosticsLog(QString folder);
  ~DiagnosticsLog();
  DiagnosticsLog(const DiagnosticsLog&) = delete;
  DiagnosticsLog& operator=(const DiagnosticsLog&) = delete;

  // Appends one finished line (without line end) to the file.
  void append(const char* line, std::size_t length);

  QString logPath() const { return _logPath; }
  QString oldPath() const { return _oldPath; }

 private:
  void openFile();
  void closeFile();

  std::mutex _lock;
  bool _opened = false;
  int _fd = -1;
  std::uint64_t _size = 0;
  QString _folder;
  QString _logPath;
  QString _oldPath;
};

// Formats "[kestravin-win <pid> +<seconds>s] " and the caller's text into a line of at most 511 bytes.
// Returns the line's length, or 0 when the prefix cannot be formatted.
std::size_t FormatLogLine(char (&buffer)[DiagnosticsLog::kLineBuffer], const char* format, va_list args);

// The program's one diagnostics function: standard error and the rolling file in the local data folder's
// "Kestravin/logs". Thread-safe; usable before the window exists and after it is gone.
void HostLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The folder that holds the diagnostics files: the local data folder + "/Kestravin/logs".
QString DiagnosticsFolder();

// A UTF-16 text as UTF-8: at most 32,767 code units are read; an unpaired surrogate gives an empty text.
std::string Utf8FromUtf16(const char16_t* text);

}  // namespace kv::host
