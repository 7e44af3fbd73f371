#pragma once

#include <QString>
#include <QStringView>

#include <optional>
#include <utility>
#include <vector>

namespace kv {

// An absolute URI split into its raw components, for the checks of field values and one-time-code seeds.
// Components stay as written (percent escapes included); only the brackets of an IP literal are removed.
struct UriParts {
  QString scheme;
  bool hasAuthority = false;
  QString userInfo;
  QString host;
  QString port;
  QString path;
  std::optional<QString> query;
  std::optional<QString> fragment;

  // None when the text has no valid scheme, a malformed authority (a port that is not digits, an
  // unterminated or malformed IP literal) or a bad percent escape in the host.
  static std::optional<UriParts> parse(QStringView text);

  // The decoded query parameters in their order; "+" is a blank. None when any escape is bad or a
  // decoded value is not UTF-8.
  std::optional<std::vector<std::pair<QString, QString>>> queryParameters() const;
};

// Percent-decodes a component (UTF-8); none on a bad escape or bytes that are not UTF-8.
std::optional<QString> percentDecode(QStringView raw, bool plusIsSpace = false);

// The value of the first parameter named exactly `name`, if any.
std::optional<QString> findParameter(const std::vector<std::pair<QString, QString>>& parameters,
                                     QStringView name);

}  // namespace kv
