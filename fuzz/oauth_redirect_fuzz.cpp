// libFuzzer harness for the query of a sign-in's redirect: the loopback server reads it from whatever a local
// process sends, and a OneDrive answer arrives as a link that any second start can hand over. Self-contained:
// the OAuth pieces are compiled in here. The values read, sent again in a form-encoded query, keep whether a
// state came and, once the URL decoder has settled them, come back unchanged; a crash, a hang or a value that
// does not is a finding.
#include "app/services/cloud/oauth_pkce.cpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// The values sent again as a form-encoded query, as a browser would send them, and read back.
kv::OAuthRedirect sentAgain(const kv::OAuthRedirect& redirect) {
  QList<QPair<QString, QString>> fields;
  if (redirect.state) fields.append({QStringLiteral("state"), *redirect.state});
  fields.append({QStringLiteral("code"), redirect.code});
  fields.append({QStringLiteral("error"), redirect.error});
  QUrl again(QStringLiteral("http://127.0.0.1/"));
  again.setQuery(QString::fromLatin1(kv::formBody(fields)));
  return kv::readOAuthRedirect(again);
}

bool same(const kv::OAuthRedirect& a, const kv::OAuthRedirect& b) {
  return a.state == b.state && a.code == b.code && a.error == b.error;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  // The loopback server's request target (kept as Latin-1 by the head parser), and a link of the scheme.
  const QUrl doors[] = {QUrl(QStringLiteral("http://127.0.0.1") + QString::fromLatin1(bytes)),
                        QUrl(QString::fromUtf8(bytes))};
  for (const QUrl& url : doors) {
    const kv::OAuthRedirect redirect = kv::readOAuthRedirect(url);
    // The URL decoder replaces what UTF-8 cannot carry (lone surrogates, noncharacters) on the first pass; from
    // then on the values go and come back unchanged.
    const kv::OAuthRedirect once = sentAgain(redirect);
    if (once.state.has_value() != redirect.state.has_value()) std::abort();
    if (!same(sentAgain(once), once)) std::abort();
  }
  return 0;
}
