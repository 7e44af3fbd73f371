// The application library's exported entry point, called once by the program after its window exists.
#include "platform/embedding/embedding.h"

#include <QVBoxLayout>
#include <QWidget>

extern "C" __attribute__((visibility("default"))) int kestravin_app_start(const kv::Embedding* embedding) {
  if (embedding == nullptr || embedding->rootSlot == nullptr) {
    return 1;
  }
  // Until the application's own start-up runs here, the root is an empty page.
  auto* root = new QWidget(embedding->rootSlot);
  root->setObjectName(QStringLiteral("kestravinAppRoot"));
  if (auto* layout = embedding->rootSlot->layout()) {
    layout->addWidget(root);
  }
  return 0;
}
