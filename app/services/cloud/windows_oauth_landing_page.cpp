/*
 * Builds the sign-in result page as one HTML string with inline styles and drawings, so the
 * browser needs no second request for it. html() settles the language first and uses that one
 * value for the lang attribute, the text direction and the texts, which keeps the three in step.
 * Catalogue texts go through escapeHtml() before they enter the template, while the markup chosen
 * here goes in as it is.
 */
#include "app/services/cloud/windows_oauth_landing_page.h"

namespace kv {

// Works in one pass over the input, so the ampersand of an inserted entity is not escaped again:
// "a<b & c" becomes "a&lt;b &amp; c".
QString escapeHtml(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (const QChar c : text) {
    switch (c.unicode()) {
      case '&': out += QStringLiteral("&amp;"); break;
      case '<': out += QStringLiteral("&lt;"); break;
      case '>': out += QStringLiteral("&gt;"); break;
      case '"': out += QStringLiteral("&quot;"); break;
      case '\'': out += QStringLiteral("&#x27;"); break;
      case '/': out += QStringLiteral("&#x2F;"); break;
      default: out += c;
    }
  }
  return out;
}

// Compares the whole code and cuts no region off, so "de-AT" does not fall back to "de". Only the
// input is lowered, so catalogue entries must be in lower case to match.
QString OAuthLandingPage::languageOf(const std::optional<QString>& code) {
  if (!code) return QStringLiteral("en");
  const QString lower = code->toLower();
  for (const char* language : kCatalogueLanguages) {
    if (lower == QLatin1String(language)) return lower;
  }
  return QStringLiteral("en");
}

AppLocalizations OAuthLandingPage::localizations(const std::optional<QString>& code) {
  return appLocalizationsForLanguage(languageOf(code));
}

QString OAuthLandingPage::html(const std::optional<QString>& code, bool success) {
  const QString language = languageOf(code);
  const AppLocalizations texts = localizations(language);
  const QString title = escapeHtml(success ? texts.oauthLandingSuccessTitle() : texts.oauthLandingFailedTitle());
  const QString body = escapeHtml(success ? texts.oauthLandingSuccessBody() : texts.oauthLandingFailedBody());
  // Arabic and Urdu run right to left; another such language in the catalogue has to be added here
  // as well.
  const QString dir = (language == QLatin1String("ar") || language == QLatin1String("ur")) ? QStringLiteral("rtl")
                                                                                           : QStringLiteral("ltr");
  // White strokes for a tick or a cross, drawn in the 48 by 48 view box of the .mark element,
  // whose round background takes the matching colour.
  const QString mark = success ? QStringLiteral("<path d=\"M14 25l7 7 13-15\" stroke=\"#fff\" stroke-width=\"4\" "
                                                "fill=\"none\" stroke-linecap=\"round\" stroke-linejoin=\"round\"/>")
                               : QStringLiteral("<path d=\"M16 16l16 16M32 16L16 32\" stroke=\"#fff\" "
                                                "stroke-width=\"4\" stroke-linecap=\"round\"/>");
  // The six values are put in by one arg() call, so a "%1" inside a translated text is not
  // replaced in turn. The percent signs of the styles, as in "100%}" and "50%;", stay because no
  // digit follows them; a new style must keep to that. On success %3 turns the mark's background
  // into var(--ok).
  return QStringLiteral(
             "<!DOCTYPE html>\n<html lang=\"%1\" dir=\"%2\"><head><meta charset=\"utf-8\">"
             "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
             "<meta name=\"color-scheme\" content=\"light dark\"><meta name=\"referrer\" content=\"no-referrer\">"
             "<title>Kestravin</title><style>"
             ":root{--bg:#f4f6fa;--card:#fff;--text:#141821;--muted:#5b6475;--ok:#1f9d55;--bad:#d64545}"
             "@media (prefers-color-scheme:dark){:root{--bg:#0f1218;--card:#1a1f29;--text:#eef1f6;--muted:#a3acbd;"
             "--ok:#3ccf7a;--bad:#ff6b6b}}"
             "html,body{margin:0;height:100%}body{display:flex;align-items:center;justify-content:center;"
             "background:var(--bg);color:var(--text);font-family:Onest,system-ui,-apple-system,'Segoe UI',"
             "Roboto,sans-serif}"
             "main{background:var(--card);border-radius:16px;padding:32px 36px;max-width:420px;text-align:center;"
             "box-shadow:0 8px 30px rgba(0,0,0,.12)}"
             ".brand{display:flex;gap:8px;align-items:center;justify-content:center;font-weight:600;"
             "margin-bottom:20px}"
             ".mark{width:48px;height:48px;border-radius:50%;margin:0 auto 16px;background:var(%3)}"
             "h1{font-size:20px;margin:0 0 8px}p{margin:0;color:var(--muted);line-height:1.5}"
             "</style></head><body><main role=\"main\">"
             "<div class=\"brand\"><svg aria-hidden=\"true\" width=\"24\" height=\"24\" viewBox=\"0 0 64 64\">"
             "<rect width=\"64\" height=\"64\" rx=\"15\" fill=\"#0A84FF\"/>"
             "<path d=\"M32 11 L49 17.5 V30 C49 41.5 41.8 50.3 32 54 C22.2 50.3 15 41.5 15 30 V17.5 Z\" "
             "fill=\"#fff\"/><circle cx=\"32\" cy=\"28.5\" r=\"6.2\" fill=\"#0055D4\"/></svg>"
             "<span>Kestravin</span></div>"
             "<svg class=\"mark\" aria-hidden=\"true\" viewBox=\"0 0 48 48\">%4</svg>"
             "<h1>%5</h1><p>%6</p></main></body></html>\n")
      .arg(language, dir, success ? QStringLiteral("--ok") : QStringLiteral("--bad"), mark, title, body);
}

}  // namespace kv
