#pragma once

#include "app/models/field_format/card_number.h"
#include "app/ui/parts/item_avatar_model.h"
#include "app/ui/parts/ui_helpers.h"

#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class QSvgRenderer;

namespace kv {

// One glyph on a rounded tile, legible on any tile colour.
class ItemGlyphTile final : public QWidget {
  Q_OBJECT

 public:
  ItemGlyphTile(ItemGlyph glyph, std::optional<Argb> tileColor, double size, double cornerRadius,
                QWidget* parent = nullptr);
  TileLook look() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ItemGlyph _glyph;
  std::optional<Argb> _tileColor;
  double _size;
  double _radius;
};

// The logo tile: a brand logo painted in one colour on the tile, or the initial of the name.
class TemplateLogo final : public QWidget {
  Q_OBJECT

 public:
  TemplateLogo(QString assetPath, QString name, Argb tileColor, double size, double cornerRadius,
               QWidget* parent = nullptr);
  ~TemplateLogo() override;

  // True when the file is one of the shipped logos and its picture loaded; else the initial shows.
  bool showsLogo() const;
  // The first character of the trimmed name, upper-cased; "?" for an empty name.
  static QString initialOf(const QString& name);
  TileLook look() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString _assetPath;
  QString _name;
  Argb _tileColor;
  double _size;
  double _radius;
  std::unique_ptr<QSvgRenderer> _svg;
};

// The square picture of a vault item. Screen readers skip it; the row around it carries the label.
class ItemAvatar final : public QWidget {
  Q_OBJECT

 public:
  explicit ItemAvatar(ItemAvatarInput input, QWidget* parent = nullptr);
  const ItemAvatarChoice& choice() const { return _choice; }
  QWidget* tile() const { return _tile; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void rebuild();
  ItemAvatarInput _input;
  ItemAvatarChoice _choice;
  QWidget* _tile = nullptr;
  std::optional<bool> _builtDark;
  RebuildAfterThemeWalk _themeRebuild;
};

// The application's own logo for the theme in effect, scaled into its box with its proportions kept.
class AppLogo final : public QWidget {
  Q_OBJECT

 public:
  AppLogo(double logoHeight, std::optional<double> logoWidth, bool iconOnly, QWidget* parent = nullptr);
  ~AppLogo() override;

  // "assets/images/logo-icon-light.svg" and its siblings.
  static QString assetPath(bool iconOnly, bool dark);
  QString currentAssetPath() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double _height;
  std::optional<double> _width;
  bool _iconOnly;
  mutable std::unique_ptr<QSvgRenderer> _svg;
  mutable QString _loaded;
};

// The brand of a payment card: a small upper-case badge, or a card glyph for an unknown brand.
class CardBrandBadge final : public QWidget {
  Q_OBJECT

 public:
  explicit CardBrandBadge(CardBrand brand, QWidget* parent = nullptr);

  // "Visa", "Mastercard", …; none for unknown.
  static std::optional<QString> labelOf(CardBrand brand);
  // "visa", "dinersClub", …
  static QString valueName(CardBrand brand);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  CardBrand _brand;
};

// The asset file of a path under the program's assets ("assets/logos/x.svg").
QString assetFilePath(const QString& assetPath);

}  // namespace kv
