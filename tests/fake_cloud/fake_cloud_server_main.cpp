// The fake cloud server on its own, for walking the cloud screens of the test build against it: prints its
// address and serves until killed. A sign-in goes through its consent pages as through the real ones: open the
// address the program sends to the browser and follow the redirect it answers (for OneDrive, hand the
// "kestravin://" link to the program). Its downloads are plain http, since the walked program cannot trust a
// certificate made for the run.

#include <QCoreApplication>
#include <QTextStream>

#include "tests/app/cloud/fake_cloud_server.h"

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  kv::test::FakeCloudServer server(kv::test::FakeCloudServer::Downloads::plainHttpForWalking);
  QTextStream(stdout) << server.base() << Qt::endl;
  return QCoreApplication::exec();
}
