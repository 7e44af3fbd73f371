/*
 * Draws the warning box shown when cloud sync has a problem, and turns a caught cloud failure into
 * translated text. CloudSyncBand builds the box, and CloudSyncIssueBanner picks title, body and
 * icon for one refused-file issue and wraps a band without buttons. formatCloudException hands the
 * error to classified, which asks the typed sources first, then the status and names that carried
 * extracts, and searches the message text last. The widgets are filled once in their constructors,
 * so a different issue or code needs a new widget.
 */
#include "app/features/settings/cloud_sync_issue_banner.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "app/l10n/app_localizations.h"
#include "app/services/cloud/cloud_errors.h"
#include "app/services/sync/sync_failure_code.h"
#include "app/ui/parts/catalogue_adapters.h"
#include "app/ui/parts/ui_helpers.h"
#include "app/ui/texts/sync_error_text.h"
#include "app/ui/theme/material_icons.h"
#include "app/ui/theme/semantic_colors.h"
#include "app/ui/theme/typography.h"
#include "platform/net/http_client.h"

namespace kv {

namespace {

// Plain text format keeps markup characters in a title, body or code from being rendered as rich
// text.
QLabel* plainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  return label;
}

// The status and the error names a typed cloud failure carries; none for another failure.
struct Carried {
  int status = 0;
  QStringList names;
};

// Rethrows the stored exception so the catch clauses can sort it by type. The pointer must hold an
// exception, because rethrowing a null one is undefined. The final catch-all turns an unlisted
// type into nullopt, which sends classified on to its text search.
std::optional<Carried> carried(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const OneDriveRequestException& e) {
    return Carried{e.status, {}};
  } catch (const OneDriveSessionRefusedException& e) {
    return Carried{e.status, e.error ? QStringList{*e.error} : QStringList{}};
  } catch (const DriveRequestException& e) {
    return Carried{e.status, e.reasons};
  } catch (const OAuthRequestException& e) {
    QStringList names;
    // These checks must come before the get: an exception thrown inside this handler would not
    // reach the catch-all below and would escape the function.
    if (e.body.is_object() && e.body.contains("error") && e.body["error"].is_string()) {
      names << QString::fromStdString(e.body["error"].get<std::string>());
    }
    return Carried{e.status, names};
  } catch (...) {
  }
  return std::nullopt;
}

// The order of the tests decides the message, from the most specific source to the least. An error
// for which carried returns a value never reaches the text search, even when its status and names
// match nothing.
QString classified(const std::exception_ptr& error, const AppLocalizations& l10n) {
  if (std::optional<QString> known = syncErrorText(error, l10n)) return *known;
  if (isNetworkError(error)) return l10n.settingsCloudErrorNetwork();
  if (const std::optional<Carried> typed = carried(error)) {
    const QString names = typed->names.join(u' ').toLower();
    // Scope is tested before the status because a scope failure can also arrive as 403. For
    // example, status 403 with the reason "insufficientPermissions" joins and lowercases to
    // "insufficientpermissions" and gives the scope message; below the 403 test it would read as
    // access denied.
    if (names.contains(QLatin1String("insufficient_scope")) || names.contains(QLatin1String("insufficientpermissions"))) {
      return l10n.settingsCloudErrorInsufficientScope();
    }
    if (typed->status == 403 || names.contains(QLatin1String("access_denied"))) return l10n.settingsCloudErrorAccessDenied();
    return l10n.unexpectedError();
  }
  // Only an error that carries neither a failure kind nor a status is read by its words.
  QString text;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    // The text is lowercased once, so the patterns below must be lowercase to match. An exception
    // not derived from std::exception leaves the text empty, matches nothing and ends as the
    // unexpected error.
    text = QString::fromStdString(e.what()).toLower();
  } catch (...) {
  }
  for (const char* network : {"socketexception", "network is unreachable", "connection failed", "connection closed",
                              "handshakeexception", "timeoutexception", "errno = 101"}) {
    if (text.contains(QLatin1String(network))) return l10n.settingsCloudErrorNetwork();
  }
  if (text.contains(QLatin1String("insufficient_scope")) ||
      text.contains(QLatin1String("insufficient authentication scopes"))) {
    return l10n.settingsCloudErrorInsufficientScope();
  }
  // The word boundary keeps longer numbers out: "ApiException: 10: failed" matches, "ApiException:
  // 100" does not.
  static const QRegularExpression apiTen(QStringLiteral("apiexception:\\s*10\\b"));
  if (text.contains(QLatin1String("developer_error")) || text.contains(QLatin1String("developer console is not set up")) ||
      apiTen.match(text).hasMatch()) {
    return l10n.settingsCloudErrorDeveloperError10();
  }
  if (text.contains(QLatin1String("access_denied"))) return l10n.settingsCloudErrorAccessDenied();
  return l10n.unexpectedError();
}

}  // namespace

// Lays out a row of icon and texts, then the optional buttons, then the code line. The key serves
// as object name and as style selector, so it must be usable as an identifier in a style sheet.
CloudSyncBand::CloudSyncBand(const QString& key, QStringView icon, const QString& title, const QString& body,
                             const QString& code, const QList<QAbstractButton*>& actions, QWidget* parent)
    : QWidget(parent) {
  setObjectName(key);
  // A plain QWidget subclass paints its style sheet background only with this attribute.
  setAttribute(Qt::WA_StyledBackground, true);
  const KvSemanticColors kv = KvThemeBuildContext::kv(this);
  QColor tint = kv.warning();
  // Alpha 28 of 255 is about 11 percent. It survives only through the HexArgb form below, which
  // writes it as the leading "1c"; HexRgb would drop it and give a solid fill.
  tint.setAlpha(28);
  setStyleSheet(QStringLiteral("#%1 { background: %2; border: 1px solid %3; border-radius: 10px; }")
                    .arg(key, tint.name(QColor::HexArgb), kv.warning().name(QColor::HexRgb)));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 10, 12, 10);
  column->setSpacing(6);
  auto* row = new QHBoxLayout;
  row->setSpacing(10);
  auto* glyph = new QLabel(this);
  glyph->setPixmap(MaterialIcons::icon(icon, 18, kv.warning()).pixmap(18, 18));
  glyph->setAlignment(Qt::AlignTop);
  row->addWidget(glyph, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  QLabel* heading = plainLabel(title, this);
  KvTextStyle strong = KvTypography::label(kv.warningText(), 14);
  strong.fontWeight = 600;
  styleLabel(heading, strong, kv.warningText());
  texts->addWidget(heading);
  QLabel* words = plainLabel(body, this);
  styleLabel(words, KvTypography::label(kv.textPrimary(), 13), kv.textPrimary());
  texts->addWidget(words);
  row->addLayout(texts, 1);
  column->addLayout(row);
  // Read as one unit by screen readers.
  setAccessibleName(title + QStringLiteral(". ") + body);
  if (!actions.isEmpty()) {
    auto* buttons = new QHBoxLayout;
    // 28 is the icon's 18 plus the row spacing of 10, so the buttons start under the texts. The
    // code line uses the same indent; change these numbers together.
    buttons->setContentsMargins(28, 0, 0, 0);
    buttons->setSpacing(8);
    for (QAbstractButton* action : actions) {
      // The band becomes the parent of the buttons it is given, so they are destroyed along with
      // it.
      action->setParent(this);
      buttons->addWidget(action);
    }
    buttons->addStretch(1);
    column->addLayout(buttons);
  }
  const AppLocalizations& l10n = catalogueOrEnglish(this);
  QLabel* codeLine = plainLabel(l10n.cloudSyncIssueCode(code), this);
  codeLine->setObjectName(key + QStringLiteral("-code"));
  codeLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
  codeLine->setContentsMargins(28, 0, 0, 0);
  styleLabel(codeLine, KvTypography::label(kv.textSecondary(), 11), kv.textSecondary());
  column->addWidget(codeLine);
}

CloudSyncIssueBanner::CloudSyncIssueBanner(const QString& key, CloudSyncIssue issue, const QString& code,
                                           QWidget* parent)
    : QWidget(parent) {
  setObjectName(key);
  const AppLocalizations& l10n = catalogueOrEnglish(parent);
  QString title;
  QString body;
  QStringView icon = u"warning";
  // There is no default branch: a new issue kind needs its own case, or the band shows an empty
  // title and body.
  switch (issue) {
    case CloudSyncIssue::foreignVault:
      title = l10n.cloudSyncForeignTitle();
      body = l10n.cloudSyncForeignBody();
      break;
    case CloudSyncIssue::unverifiedBackup:
      icon = u"gpp_maybe";
      title = l10n.cloudSyncTamperedTitle();
      body = l10n.cloudSyncTamperedBody();
      break;
    case CloudSyncIssue::backupTooLarge:
      title = l10n.cloudSyncTooLargeTitle();
      body = l10n.cloudSyncTooLargeBody();
      break;
  }
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(new CloudSyncBand(key + QStringLiteral("-band"), icon, title, body, code, {}, this));
}

// A prefix that is present but empty still adds the separator, giving ": " before the text; pass
// nullopt to get the text alone.
QString formatCloudException(const std::exception_ptr& error, const AppLocalizations& l10n,
                             const std::optional<QString>& defaultPrefix) {
  const QString text = classified(error, l10n);
  return defaultPrefix ? *defaultPrefix + QStringLiteral(": ") + text : text;
}

}  // namespace kv
