/*
 * Looks for a newer build and returns it, or nothing. check() passes the cheap local gates first,
 * stamps the time, lets _fetch() download the text and parse() validate it, then compares the
 * build with the installed one and with the mark left by markNotified(). check() does not set that
 * mark itself, so a caller that has shown the notice must call markNotified(), or the same build
 * comes back at a later check. Three preference keys carry the state between runs.
 * UpdateCheckEnabledNotifier mirrors the switch for observers and hands changes back to the
 * service.
 */
#include "app/services/desktop/update_check_service.h"

#include <QRegularExpression>
#include <QStringDecoder>

#include "app/models/json_guard.h"
#include "app/state/error_type_name.h"
#include "platform/async/clock.h"
#include "platform/log/log.h"
#include "platform/net/http_client.h"
#include "platform/storage/preferences_store.h"

namespace kv {
namespace {

const QString kEnabledPref = QStringLiteral("update_check_enabled");
const QString kLastPref = QStringLiteral("update_check_last_ms");
const QString kNotifiedPref = QStringLiteral("update_check_notified_build");

// Compiled at the first call and shared after that. Three groups of one to three digits pass, so
// "1.20.300" is accepted while "1.2" and "1.2.3-beta" are not.
const QRegularExpression& versionPattern() {
  // Full match: "1.2.3\n" is refused.
  static const QRegularExpression re(QRegularExpression::anchoredPattern(QStringLiteral("\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}")));
  return re;
}

}  // namespace

UpdateCheckService::UpdateCheckService(Dependencies dependencies) : _deps(std::move(dependencies)) {}

UpdateCheckService::~UpdateCheckService() = default;

bool UpdateCheckService::isEnabled() const {
  try {
    return _deps.preferences->getBool(kEnabledPref).value_or(true);
  } catch (...) {
    // A switch that cannot be read counts as off, so no request goes out against a choice that
    // could not be seen; a switch that was never stored counts as on.
    return false;
  }
}

void UpdateCheckService::setEnabled(bool on) {
  try {
    _deps.preferences->setBool(kEnabledPref, on);
  } catch (...) {
    log::print(QStringLiteral("UpdateCheckService: setting not stored (") + currentErrorTypeName() + u')');
  }
}

// check() withholds builds up to this mark: after markNotified(120), build 120 stays silent and
// 121 is returned.
void UpdateCheckService::markNotified(qint64 build) {
  try {
    _deps.preferences->setInt(kNotifiedPref, build);
  } catch (...) {
    log::print(QStringLiteral("UpdateCheckService: notice mark not stored (") + currentErrorTypeName() + u')');
  }
}

// A required field that is missing or of the wrong type refuses the whole text; other keys are
// ignored. {"schema": 1, "linux": {"version": "1.4.0", "build": 140}} gives version 1.4.0 and
// build 140.
std::optional<AvailableUpdate> UpdateCheckService::parse(const QString& text) {
  Json file;
  try {
    file = JsonGuard::decode(text, 16, 4, 256);
  } catch (...) {
    return std::nullopt;
  }
  if (!file.is_object()) return std::nullopt;
  const auto schema = file.find("schema");
  if (schema == file.end() || !schema->is_number_integer() || *schema != 1) return std::nullopt;
  const auto platform = file.find(kPlatformKey);
  if (platform == file.end() || !platform->is_object()) return std::nullopt;
  const auto version = platform->find("version");
  if (version == platform->end() || !version->is_string()) return std::nullopt;
  const QString versionText = QString::fromStdString(version->get<std::string>());
  if (!versionPattern().match(versionText).hasMatch()) return std::nullopt;
  const auto build = platform->find("build");
  if (build == platform->end() || !build->is_number_integer()) return std::nullopt;
  const qint64 number = build->get<qint64>();
  // The lower bound also stops integers too large for qint64: 18446744073709551615 becomes -1 in
  // the conversion above.
  if (number < 1 || number > kMaxBuild) return std::nullopt;
  return AvailableUpdate{versionText, number};
}

QString UpdateCheckService::downloadPage(const QUrl& site, const QString& languageCode) {
  static const QStringList kLocalised{QStringLiteral("tr"), QStringLiteral("de"), QStringLiteral("es"),
                                      QStringLiteral("fr"), QStringLiteral("pt"), QStringLiteral("ru"),
                                      QStringLiteral("zh"), QStringLiteral("ja"), QStringLiteral("ar"),
                                      QStringLiteral("hi"), QStringLiteral("bn"), QStringLiteral("ur")};
  QString page = site.toString(QUrl::StripTrailingSlash);
  const QString code = languageCode.toLower();
  // The match is exact after lower-casing: "DE" adds "/de", while "pt-BR" is not in the list and
  // gets the page without a language part.
  if (kLocalised.contains(code)) page += u'/' + code;
  return page + QStringLiteral("/#platforms");
}

QCoro::Task<std::optional<AvailableUpdate>> UpdateCheckService::check() {
  try {
    if (!supported() || !isEnabled()) co_return std::nullopt;
    const qint64 now = _deps.clock->nowMs();
    // A stored time in the future (a clock set back) does not hold the check.
    const std::optional<qint64> last = _deps.preferences->getInt(kLastPref);
    // With a last check at 1,000,000 ms, a call at 87,399,999 is 86,399,999 ms later and stops
    // here; one at 87,400,000 goes on.
    if (last && now >= *last && now - *last < kDayMs) co_return std::nullopt;
    // Before any network work, so a failed fetch also waits a day.
    _deps.preferences->setInt(kLastPref, now);

    const std::optional<QString> buildText = _deps.installedBuild ? _deps.installedBuild() : std::nullopt;
    if (!buildText) co_return std::nullopt;
    bool numeric = false;
    const qint64 installed = buildText->trimmed().toLongLong(&numeric);
    if (!numeric) co_return std::nullopt;

    QCoro::Task<std::optional<QString>> fetching = _fetch();
    const std::optional<QString> text = co_await std::move(fetching);
    if (!text) co_return std::nullopt;
    const std::optional<AvailableUpdate> update = parse(*text);
    if (!update || update->build <= installed) co_return std::nullopt;
    // No mark counts as 0, and parse() lets no build below 1 through, so a first find is always
    // returned.
    if (_deps.preferences->getInt(kNotifiedPref).value_or(0) >= update->build) co_return std::nullopt;
    co_return update;
  } catch (...) {
    log::print(QStringLiteral("UpdateCheckService: no check (") + currentErrorTypeName() + u')');
  }
  co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> UpdateCheckService::_fetch() {
  // Only a client made here is closed here; a shared one goes on serving the others.
  std::shared_ptr<net::HttpClient> client = _deps.client;
  if (!client) client = std::make_shared<net::HttpClient>(*_deps.timers);
  try {
    if (_deps.site.scheme() != u"https" || _deps.site.host().isEmpty()) {
      throw std::invalid_argument("The update site is not an https address");
    }
    net::HttpRequest request;
    request.method = "GET";
    // The leading slash makes this path replace the one in the site address, so the file is read
    // from the root of the host.
    request.url = _deps.site.resolved(QUrl(QStringLiteral("/version.json")));
    // No compression: the cap counts the bytes that arrive.
    request.headers = {{"Accept-Encoding", "identity"}, {"Accept", "application/json"}};
    request.headTimeoutMs = kFetchTimeoutMs;
    request.bodyTimeoutMs = kFetchTimeoutMs;
    request.totalTimeoutMs = kFetchTimeoutMs;
    request.maxBodyBytes = kMaxFileBytes;
    request.httpsOnly = true;
    QCoro::Task<net::HttpResponse> sending = client->send(std::move(request));
    const net::HttpResponse response = co_await std::move(sending);
    if (response.status != 200) co_return std::nullopt;
    // Stateless makes a sequence cut off at the end an error instead of a remainder kept for a
    // next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    // The decoding happens in this conversion to QString, so hasError() means something only after
    // it.
    const QString text = decoder.decode(response.body);
    if (decoder.hasError()) throw std::runtime_error("The version file is not UTF-8");
    co_return text;
  } catch (...) {
    log::print(QStringLiteral("UpdateCheckService: version file not read (") + currentErrorTypeName() + u')');
  }
  co_return std::nullopt;
}

UpdateCheckEnabledNotifier::UpdateCheckEnabledNotifier(std::shared_ptr<UpdateCheckService> service)
    : StateNotifier(std::nullopt), _service(std::move(service)) {
  setState(_service->isEnabled());
}

void UpdateCheckEnabledNotifier::setEnabled(bool on) {
  setState(on);
  _service->setEnabled(on);
}

}  // namespace kv
