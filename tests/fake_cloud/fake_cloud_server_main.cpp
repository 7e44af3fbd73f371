// The fake cloud server on its own, for walking the cloud screens of the test build against it: prints its
// address, then one line "request <route>" for each request as it arrives, and serves until killed. A sign-in
// goes through its consent pages as through the real ones: open the address the program sends to the browser and
// follow the redirect it answers (for OneDrive, hand the "kestravin://" link to the program). Its downloads are
// plain http, since the walked program cannot trust a certificate made for the run.
//
//   --hold <route>   never answers a request of that route (for example graph-put or ms-token); repeatable.
//                    A line on standard input drops the requests held so far.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTextStream>

#include <unistd.h>

#include "tests/app/cloud/fake_cloud_server.h"

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  QCommandLineParser parser;
  const QCommandLineOption hold(QStringLiteral("hold"), QStringLiteral("Never answer a request of <route>."),
                                QStringLiteral("route"));
  parser.addOption(hold);
  parser.addHelpOption();
  parser.process(application);

  kv::test::FakeCloudServer server(kv::test::FakeCloudServer::Downloads::plainHttpForWalking);
  for (const QString& route : parser.values(hold)) server.hangAlways(route);
  QTextStream out(stdout);
  server.onRequest = [&out](const kv::test::SeenRequest& request) { out << "request " << request.route << Qt::endl; };
  // A line on standard input drops the held requests: their clients see the connection close.
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, &input, [&server, &input] {
    char buffer[256];
    if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) input.setEnabled(false);
    server.releaseHeld();
  });
  out << server.base() << Qt::endl;
  return QCoreApplication::exec();
}
