// The fake cloud server on its own, for walking the cloud screens of the test build against it: prints its
// address and serves until killed.

#include <QCoreApplication>
#include <QTextStream>

#include "tests/app/cloud/fake_cloud_server.h"

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  kv::test::FakeCloudServer server;
  QTextStream(stdout) << server.base() << Qt::endl;
  return QCoreApplication::exec();
}
