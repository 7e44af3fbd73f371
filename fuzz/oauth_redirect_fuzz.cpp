// libFuzzer harness for the query of a sign-in's redirect: the loopback server reads it from whatever a local
// process sends, and a OneDrive answer arrives as a link that any second start can hand over. Self-contained:
// the OAuth pieces are compiled in here. Each value read must come back the same from a form-encoded query of
// it; a crash, a hang or a value that does not is a finding.
#include "app/services/cloud/oauth_pkce.cpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  // The loopback server's request target (kept as Latin-1 by the head parser), and a link of the scheme.
  const QUrl doors[] = {QUrl(QStringLiteral("http://127.0.0.1") + QString::fromLatin1(bytes)),
                        QUrl(QString::fromUtf8(bytes))};
  for (const QUrl& url : doors) {
    const kv::OAuthRedirect redirect = kv::readOAuthRedirect(url);
    QList<QPair<QString, QString>> fields;
    if (redirect.state) fields.append({QStringLiteral("state"), *redirect.state});
    fields.append({QStringLiteral("code"), redirect.code});
    fields.append({QStringLiteral("error"), redirect.error});
    QUrl again(QStringLiteral("http://127.0.0.1/"));
    again.setQuery(QString::fromLatin1(kv::formBody(fields)));
    const kv::OAuthRedirect back = kv::readOAuthRedirect(again);
    if (back.state != redirect.state || back.code != redirect.code || back.error != redirect.error) std::abort();
  }
  return 0;
}
