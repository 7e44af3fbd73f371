#include "platform/desktop/file_dialogs.h"

#include "platform/desktop/portal_response.h"

#include "platform/log/log.h"
#include "platform/ui/route_result.h"
#include "platform/ui/tab_order.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <QWindow>

namespace kv::portal {

// One pattern of a file-chooser filter: kind 0 is a glob.
struct PortalPattern {
  uint kind = 0;
  QString pattern;
};
struct PortalFilter {
  QString name;
  QList<PortalPattern> patterns;
};

QDBusArgument& operator<<(QDBusArgument& out, const PortalPattern& pattern) {
  out.beginStructure();
  out << pattern.kind << pattern.pattern;
  out.endStructure();
  return out;
}
const QDBusArgument& operator>>(const QDBusArgument& in, PortalPattern& pattern) {
  in.beginStructure();
  in >> pattern.kind >> pattern.pattern;
  in.endStructure();
  return in;
}
QDBusArgument& operator<<(QDBusArgument& out, const PortalFilter& filter) {
  out.beginStructure();
  out << filter.name << filter.patterns;
  out.endStructure();
  return out;
}
const QDBusArgument& operator>>(const QDBusArgument& in, PortalFilter& filter) {
  in.beginStructure();
  in >> filter.name >> filter.patterns;
  in.endStructure();
  return in;
}

}  // namespace kv::portal

Q_DECLARE_METATYPE(kv::portal::PortalPattern)
Q_DECLARE_METATYPE(kv::portal::PortalFilter)

namespace kv {

namespace {

using portal::PortalFilter;
using portal::PortalPattern;

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kChooser = QStringLiteral("org.freedesktop.portal.FileChooser");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");

void registerPortalTypes() {
  static const bool registered = [] {
    qDBusRegisterMetaType<PortalPattern>();
    qDBusRegisterMetaType<QList<PortalPattern>>();
    qDBusRegisterMetaType<PortalFilter>();
    qDBusRegisterMetaType<QList<PortalFilter>>();
    return true;
  }();
  (void)registered;
}

// What the portal answered: a path, a cancel, or no portal at all (the caller falls back).
struct PortalAnswer {
  bool reached = false;
  std::optional<QString> path;
};

QCoro::Task<PortalAnswer> askPortal(bool save, FileDialogRequest request) {
  registerPortalTypes();
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) co_return PortalAnswer{};
  const QString token = QStringLiteral("kestravin%1").arg(QRandomGenerator::system()->generate());
  QString sender = bus.baseService().mid(1);
  sender.replace(QLatin1Char('.'), QLatin1Char('_'));
  const QString handle = kPortalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;

  auto result = std::make_shared<ui::RouteResult>();
  auto response = std::make_unique<portal::PortalResponse>(result);
  // Listened to before the call, so an answer that comes at once is not missed.
  bus.connect(kPortalService, handle, kRequest, QStringLiteral("Response"), response.get(),
              SLOT(onResponse(uint, QVariantMap)));

  QVariantMap options;
  options.insert(QStringLiteral("handle_token"), token);
  options.insert(QStringLiteral("modal"), true);
  if (!request.extensions.isEmpty()) {
    PortalFilter filter;
    for (const QString& extension : request.extensions) {
      filter.name += (filter.name.isEmpty() ? QString() : QStringLiteral(", ")) + extension.toUpper();
      filter.patterns.append(PortalPattern{0, QStringLiteral("*.") + extension});
    }
    options.insert(QStringLiteral("filters"), QVariant::fromValue(QList<PortalFilter>{filter}));
  }
  if (save && !request.proposedName.isEmpty()) options.insert(QStringLiteral("current_name"), request.proposedName);

  QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kChooser,
                                                     save ? QStringLiteral("SaveFile") : QStringLiteral("OpenFile"));
  call << QString() << request.title << options;
  auto replied = std::make_shared<ui::RouteResult>();
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), nullptr);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [replied](QDBusPendingCallWatcher* w) {
    replied->complete(!w->isError());
    w->deleteLater();
  });
  const bool accepted = (co_await replied).toBool();
  if (!accepted) {
    bus.disconnect(kPortalService, handle, kRequest, QStringLiteral("Response"), response.get(),
                   SLOT(onResponse(uint, QVariantMap)));
    log::print(QStringLiteral("FileDialogs: the portal did not answer, using the built-in dialog"));
    co_return PortalAnswer{};
  }
  const QVariant chosen = co_await result;
  bus.disconnect(kPortalService, handle, kRequest, QStringLiteral("Response"), response.get(),
                 SLOT(onResponse(uint, QVariantMap)));
  PortalAnswer answer;
  answer.reached = true;
  if (chosen.isValid()) answer.path = chosen.toString();
  co_return answer;
}

QString nameFilterOf(const QStringList& extensions) {
  if (extensions.isEmpty()) return QString();
  QStringList globs;
  for (const QString& extension : extensions) globs.append(QStringLiteral("*.") + extension);
  return QStringLiteral("%1 (%2)").arg(extensions.join(QStringLiteral(", ")).toUpper(), globs.join(QLatin1Char(' ')));
}

// Qt drops a window's activation that arrives while a pop-up of ours is still open (the name field's completion
// list, when Enter takes a completed path): the system then gives the window the keyboard while no widget of it
// holds the focus, and every key but Escape is lost until the window loses and regains the focus. Once the
// system's focus is on the window again, its widgets are told so.
void takeActivationBack(QWidget* window) {
  const auto repair = [window = QPointer<QWidget>(window)] {
    if (window && window->isVisible() && QGuiApplication::focusWindow() == window->windowHandle() &&
        QApplication::activeWindow() != window) {
      QApplication::setActiveWindow(window);
    }
  };
  if (QGuiApplication::focusWindow() == window->windowHandle()) {
    QTimer::singleShot(0, window, repair);
    return;
  }
  // Only the next window to take the focus counts: another program's keeps it.
  auto* watch = new QObject(window);
  QObject::connect(qApp, &QGuiApplication::focusWindowChanged, watch, [watch, repair](QWindow* now) {
    if (!now) return;
    watch->deleteLater();
    QTimer::singleShot(0, watch->parent(), repair);
  });
}

// The control that opened the dialog may have been drawn again meanwhile (a row or button made anew while the
// flow ran): once the caller has redrawn, the window's focus goes to the shown control of the same name, unless a
// page that followed placed it already. Without either, Qt would hand it to the window's first control.
void refocusOpener(QWidget* window, const QString& openerName) {
  if (openerName.isEmpty()) return;
  QTimer::singleShot(0, window, [window = QPointer<QWidget>(window), openerName] {
    if (!window || !window->isVisible()) return;
    const QWidget* held = window->focusWidget();
    if (held && held->isVisible()) return;
    for (QWidget* w : window->findChildren<QWidget*>(openerName)) {
      if (w->isVisible() && w->isEnabled() && ui::isTabStop(w)) {
        w->setFocus(Qt::OtherFocusReason);
        return;
      }
    }
  });
}

QCoro::Task<std::optional<QString>> askQtDialog(QWidget* parent, bool save, FileDialogRequest request) {
  QPointer<QFileDialog> dialog = new QFileDialog(parent ? parent->window() : nullptr, request.title);
  dialog->setObjectName(save ? QStringLiteral("fileDialogSave") : QStringLiteral("fileDialogOpen"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::WindowModal);
  dialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog->setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  const QString filter = nameFilterOf(request.extensions);
  if (!filter.isEmpty()) dialog->setNameFilter(filter);
  dialog->setDirectory(QDir::homePath());
  if (save && !request.proposedName.isEmpty()) dialog->selectFile(request.proposedName);

  auto result = std::make_shared<ui::RouteResult>();
  QObject::connect(dialog, &QFileDialog::finished, dialog, [result, dialog](int code) {
    const QStringList files = dialog ? dialog->selectedFiles() : QStringList();
    result->complete(code == QDialog::Accepted && !files.isEmpty() ? QVariant(files.first()) : QVariant());
  });
  // A window that goes while the dialog is open takes the dialog with it: that counts as a cancel.
  QObject::connect(dialog, &QObject::destroyed, [result] { result->complete(QVariant()); });
  // The keyboard comes back where it was: the window manager gives the program's window neither the activation
  // nor its focused control back by itself when the dialog's window goes.
  const QPointer<QWidget> window = parent ? parent->window() : nullptr;
  const QPointer<QWidget> focus = QApplication::focusWidget();
  const QString openerName = focus ? focus->objectName() : QString();
  dialog->open();
  const QVariant chosen = co_await result;
  if (window && window->isVisible()) {
    window->activateWindow();
    if (focus && window->isAncestorOf(focus) && focus->isVisible()) focus->setFocus(Qt::ActiveWindowFocusReason);
    refocusOpener(window, openerName);
    takeActivationBack(window);
  }
  if (!chosen.isValid()) co_return std::nullopt;
  co_return chosen.toString();
}

QCoro::Task<std::optional<QString>> ask(QWidget* parent, bool save, FileDialogRequest request) {
  if (SystemFileDialogs::usesPortal()) {
    QCoro::Task<PortalAnswer> asking = askPortal(save, request);
    const PortalAnswer answer = co_await std::move(asking);
    if (answer.reached) co_return answer.path;
  }
  QCoro::Task<std::optional<QString>> asking = askQtDialog(parent, save, std::move(request));
  co_return co_await std::move(asking);
}

}  // namespace

bool SystemFileDialogs::usesPortal() {
  return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

QCoro::Task<std::optional<QString>> SystemFileDialogs::savePath(QWidget* parent, FileDialogRequest request) {
  return ask(parent, true, std::move(request));
}

QCoro::Task<std::optional<QString>> SystemFileDialogs::openPath(QWidget* parent, FileDialogRequest request) {
  return ask(parent, false, std::move(request));
}

std::optional<QString> PreparedFileDialogs::next() {
  if (answers.empty()) return std::nullopt;
  std::optional<QString> path = std::move(answers.front());
  answers.pop_front();
  return path;
}

QCoro::Task<std::optional<QString>> PreparedFileDialogs::savePath(QWidget*, FileDialogRequest request) {
  asked.push_back(Asked{true, std::move(request)});
  co_return next();
}

QCoro::Task<std::optional<QString>> PreparedFileDialogs::openPath(QWidget*, FileDialogRequest request) {
  asked.push_back(Asked{false, std::move(request)});
  co_return next();
}

const Provider<FileDialogs> fileDialogsProvider("fileDialogs",
                                                [](ProviderScope&) { return std::make_shared<SystemFileDialogs>(); });

}  // namespace kv

