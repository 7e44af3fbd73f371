/*
 * Turns the portal's answer into one completion of the shared result on every path; of several
 * URIs only the first is looked at.
 */
#include "platform/desktop/portal_response.h"

#include <QStringList>
#include <QUrl>

namespace kv::portal {

void PortalResponse::onResponse(uint response, const QVariantMap& results) {
  if (response != 0) {
    _result->complete(QVariant());
    return;
  }
  const QStringList uris = results.value(QStringLiteral("uris")).toStringList();
  const QUrl url = uris.isEmpty() ? QUrl() : QUrl(uris.first());
  _result->complete(url.isLocalFile() ? QVariant(url.toLocalFile()) : QVariant());
}

}  // namespace kv::portal
