#pragma once

// The save and open dialogs of the desktop. Under Wayland the desktop portal's file chooser answers (its
// windows belong to the compositor's session); elsewhere, or when no portal runs, Qt's own dialog does. Both
// only ask for a path: what is written or read there is the caller's. Reached through `fileDialogsProvider`, so
// a test binds answers made beforehand.

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "platform/state/provider.h"

class QWidget;

namespace kv {

struct FileDialogRequest {
  QString title;
  // Save only: the name the dialog proposes.
  QString proposedName;
  // Extensions without the dot ("json"); empty allows every file.
  QStringList extensions;
};

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // The chosen path, or none when the user cancelled. `parent` places the dialog over its window.
  virtual QCoro::Task<std::optional<QString>> savePath(QWidget* parent, FileDialogRequest request) = 0;
  virtual QCoro::Task<std::optional<QString>> openPath(QWidget* parent, FileDialogRequest request) = 0;
};

// The desktop's dialogs, as described above.
class SystemFileDialogs final : public FileDialogs {
 public:
  QCoro::Task<std::optional<QString>> savePath(QWidget* parent, FileDialogRequest request) override;
  QCoro::Task<std::optional<QString>> openPath(QWidget* parent, FileDialogRequest request) override;

  // Whether this session asks the portal first (a Wayland session).
  static bool usesPortal();
};

// Answers made beforehand, one per dialog, in order; a dialog without an answer counts as cancelled. Every
// request is kept, so a test can check what the dialog was asked.
class PreparedFileDialogs final : public FileDialogs {
 public:
  void answer(std::optional<QString> path) { answers.push_back(std::move(path)); }

  QCoro::Task<std::optional<QString>> savePath(QWidget* parent, FileDialogRequest request) override;
  QCoro::Task<std::optional<QString>> openPath(QWidget* parent, FileDialogRequest request) override;

  struct Asked {
    bool save = false;
    FileDialogRequest request;
  };
  std::deque<std::optional<QString>> answers;
  std::vector<Asked> asked;

 private:
  std::optional<QString> next();
};

extern const Provider<FileDialogs> fileDialogsProvider;

}  // namespace kv
