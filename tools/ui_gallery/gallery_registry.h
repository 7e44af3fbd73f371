#pragma once

// The parts the gallery renders. Adding one is one line in any source file of this folder:
//   KV_GALLERY_PART(notice_card, 420, 180) { auto* card = new KvNoticeCard(...); page->layout()->addWidget(card); }
// The body gets `page`: a themed widget of the given size with a QVBoxLayout (margins 16, spacing 12), shown
// as a window, and `dark`; it may add widgets or open sheets and snack bars on it.

#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

namespace kv::gallery {

using PartBuilder = std::function<void(QWidget* page, bool dark)>;

struct GalleryPart {
  QString name;
  QSize size;
  PartBuilder build;
};

std::vector<GalleryPart>& parts();

struct Registration {
  Registration(const char* name, int width, int height, PartBuilder build) {
    parts().push_back(GalleryPart{QString::fromLatin1(name), QSize(width, height), std::move(build)});
  }
};

}  // namespace kv::gallery

#define KV_GALLERY_PART(id, width, height)                                                                  \
  static void kvGalleryBuild_##id(QWidget* page, bool dark);                                                \
  static const ::kv::gallery::Registration kvGalleryRegistration_##id(#id, width, height, kvGalleryBuild_##id); \
  static void kvGalleryBuild_##id([[maybe_unused]] QWidget* page, [[maybe_unused]] bool dark)
