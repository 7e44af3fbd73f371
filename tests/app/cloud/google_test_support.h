#pragma once

// The desktop Google sign-in over the fake server, with a browser that answers the consent page as the test says.

#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>

#include "app/services/cloud/windows_cloud_auth_service.h"
#include "platform/storage/preferences_store.h"
#include "tests/app/cloud/cloud_test_support.h"
#include "tests/platform/net/raw_http_client.h"

namespace kv::test {

struct BrowserVisit {
  int status = 0;
  QString body;
};

class GoogleFixture {
 public:
  GoogleFixture() { edges.storage->contents.clear(); }

  std::unique_ptr<WindowsCloudAuthService> makeService(std::optional<CloudServiceConfig> config = std::nullopt) {
    WindowsCloudAuthService::Setup setup;
    setup.config = config.value_or(server.config());
    setup.edges = edges.edges();
    setup.preferences = [this]() -> PreferencesStore& { return preferences; };
    setup.appLanguage = [this]() -> QCoro::Task<std::optional<QString>> {
      std::optional<QString> stored = language;
      co_return stored;
    };
    setup.systemLanguage = [] { return QStringLiteral("en"); };
    setup.bringToFront = [this] { ++broughtToFront; };
    return std::make_unique<WindowsCloudAuthService>(std::move(setup));
  }

  // After the consent page (which the server sees) the browser opens the redirect address with these queries, one
  // after the other; "<state>" is the state the sign-in sent. It follows the redirect and keeps what it was shown.
  void browserAnswers(QStringList queries) {
    edges.browser = [this, queries](const QUrl& url) {
      server.consent(url);
      const QUrlQuery asked(url);
      const QString state = asked.queryItemValue(QStringLiteral("state"));
      const QString redirect = asked.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded);
      QTimer::singleShot(0, [this, queries, state, redirect] { visit(queries, state, redirect); });
      return true;
    };
  }

  // A browser's two requests: the answer, then the page the redirect points to.
  void visit(QStringList queries, QString state, QString redirect) {
    const quint16 port = static_cast<quint16>(QUrl(redirect).port());
    auto get = [port](const QString& target) {
      RawHttpClient client(port);
      if (!client.waitConnected()) return QByteArray();
      client.send("GET " + target.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
      return client.readUntilClosed();
    };
    for (QString query : queries) {
      query.replace(QStringLiteral("<state>"), state);
      QByteArray answer = get(QStringLiteral("/?") + query);
      if (statusOf(answer) == 303) {
        answer = get(QString::fromLatin1(headerOf(answer, "location")));
      }
      visits.push_back({statusOf(answer), QString::fromUtf8(bodyOf(answer))});
    }
  }

  FakeCloudServer server;
  TestEdges edges;
  QTemporaryDir folder;
  PreferencesStore preferences{folder.path()};
  std::optional<QString> language = QStringLiteral("de");
  int broughtToFront = 0;
  std::vector<BrowserVisit> visits;
};

}  // namespace kv::test
