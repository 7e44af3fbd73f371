#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>

class QLibrary;

namespace kv::host {

// The outcome of loading the application library, also used to carry the outcome of DataPathTooLong.
struct EngineLoadResult {
  bool loaded = false;
  std::uint32_t error = 0;   // 0 when loaded
  std::size_t characters = 0;  // the path length the length check found, else 0
};

// Error codes of the start-up guards (they keep the numbers users and support already know).
inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorBadPathName = 161;  // the program path has no folder part
inline constexpr std::uint32_t kErrorPathTooLong = 206;
inline constexpr std::uint32_t kErrorModNotFound = 126;  // present but could not be loaded
inline constexpr std::uint32_t kErrorProcNotFound = 127;  // loaded but the entry point is missing

// Paths of this many characters or more are refused; messages name one less as the limit.
inline constexpr std::size_t kPathLimit = 4096;

// The loader's error text with every folder cut out of its paths (only file names stay), for the log.
QString LoaderReasonWithoutFolders(const QString& reason);

// Host message boxes are Turkish when the user's interface language is Turkish, else English.
bool UseTurkishHostTexts();

// The full path of the running program, empty on failure.
QString GetModulePath();

// Loads the application library from the program's own folder. On success `library` holds it (never unloaded).
EngineLoadResult LoadEngineLibrary(const QString& modulePath, QLibrary& library);

// True when some file under the program's "data" folder has a path of kPathLimit characters or more;
// fills `result` with error 206 and that length. Links are neither entered nor measured.
bool DataPathTooLong(const QString& modulePath, EngineLoadResult& result);

// The texts of the two start-up failure boxes.
QString EngineLoadFailureCaption(bool turkish);
QString EngineLoadFailureText(const EngineLoadResult& result, bool turkish, bool packaged);
QString StartFailureText(const QString& logPath, bool turkish);

// Modal boxes without owner. When KESTRAVIN_TEST_NO_DIALOGS is set they are written to standard error instead,
// so automated runs never block.
void ShowEngineLoadFailure(const EngineLoadResult& result);
void ShowStartFailure();

}  // namespace kv::host
