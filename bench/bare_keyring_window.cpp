// The plain Qt program of the start-up benchmark with the one step the program takes before its first screen:
// the window shows empty, reads one entry from the session's Secret Service through QtKeychain (the service and
// entry names are its two arguments), and only then makes its list with one row. It writes the bare window's
// lines: when the window shows and when the row is first drawn.
#include <qt6keychain/keychain.h>

#include "bench/bare_first_paint.h"

#include <QApplication>
#include <QListWidget>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 3) {
    std::fputs("usage: bare_keyring_window SERVICE ENTRY\n", stderr);
    return 2;
  }
  QWidget window;
  window.resize(1280, 760);
  auto* layout = new QVBoxLayout(&window);
  window.show();
  std::fputs("start: window shown\n", stderr);
  std::fflush(stderr);
  auto* job = new QKeychain::ReadPasswordJob(QString::fromLocal8Bit(argv[1]), &window);
  job->setInsecureFallback(false);
  job->setKey(QString::fromLocal8Bit(argv[2]));
  QObject::connect(job, &QKeychain::Job::finished, &window, [&window, layout](QKeychain::Job* done) {
    if (done->error() != QKeychain::NoError) {
      std::fputs("bare: the key entry was not read\n", stderr);
      QCoreApplication::exit(1);
      return;
    }
    auto* list = new QListWidget(&window);
    list->addItem(QStringLiteral("Mail\nme@example.org"));
    layout->addWidget(list);
    list->setFocus();
    list->viewport()->installEventFilter(new bare::FirstPaint(&window));
  });
  job->start();
  return QApplication::exec();
}
