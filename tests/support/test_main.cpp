// One main for every test program: a private HOME and XDG folders per process, so no test touches the
// user's data or another test's, and the program's own application object on the offscreen platform for tests
// that need Qt.
#include <gtest/gtest.h>

#include "platform/async/guarded_application.h"

#include <QApplication>
#include <QDir>

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <sys/stat.h>
#include <filesystem>
#include <cstdio>

namespace {

std::string makePrivateHome() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kv-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::exit(2);
  }
  return pattern;
}

void removeTree(const std::string& path) { QDir(QString::fromStdString(path)).removeRecursively(); }

}  // namespace

int main(int argc, char** argv) {
  const std::string home = makePrivateHome();
  const auto sub = [&](const char* name) {
    const std::string p = home + "/" + name;
    QDir().mkpath(QString::fromStdString(p));
    return p;
  };
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", sub(".config").c_str(), 1);
  setenv("XDG_DATA_HOME", sub(".local/share").c_str(), 1);
  setenv("XDG_CACHE_HOME", sub(".cache").c_str(), 1);
  setenv("XDG_STATE_HOME", sub(".local/state").c_str(), 1);
  const std::string runtime = sub("run");
  chmod(runtime.c_str(), 0700);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Host message boxes answer themselves in tests instead of blocking.
  setenv("KESTRAVIN_TEST_NO_DIALOGS", "1", 1);

  int rc = 0;
  {
    kv::GuardedApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    rc = RUN_ALL_TESTS();
  }
  removeTree(home);
  return rc;
}
