// libFuzzer harness for the public-suffix lookups: host names arrive from imported files and from web pages.
// Self-contained: the lookup is compiled in here over a small table with each kind of rule, so the harness
// needs none of the build-time tables. Any crash, hang or broken promise below is a finding.
#include "app/services/public_suffix.cpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace kv::psl_data {
namespace {
const char* const kRules[] = {"com,uk,co.uk,jp,ck,io,github.io"};
const char* const kWildcards[] = {"ck,kawasaki.jp"};
const char* const kExceptions[] = {"www.ck,city.kawasaki.jp"};
const char* const kOwnRules[] = {"wordpress.com"};
const char* const kOwnWildcards[] = {"cloudapp.azure.com"};
const char* const kNone[] = {""};
}  // namespace
const PslSectionText kIcann{kRules, kWildcards, kExceptions};
const PslSectionText kPrivate{kNone, kNone, kNone};
const PslSectionText kKestravin{kOwnRules, kOwnWildcards, kNone};
}  // namespace kv::psl_data

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const QString host = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

  for (kv::PslSections sections : {kv::PslSections::official, kv::PslSections::matching, kv::PslSections::icann}) {
    const std::optional<QString> domain = kv::PublicSuffix::registrableDomain(host, sections);
    // A registrable domain is a whole-label tail of the host.
    if (domain && (domain->isEmpty() || domain->startsWith(u'.'))) std::abort();
    if (domain && !host.trimmed().toLower().contains(*domain)) std::abort();
  }
  const std::optional<QString> site = kv::PublicSuffix::siteKey(host);
  const bool isSuffix = kv::PublicSuffix::isPublicSuffix(host);
  if (!site && !isSuffix) std::abort();
  const std::optional<QString> matching = kv::PublicSuffix::registrableDomain(host, kv::PslSections::matching);
  // A host with a registrable domain is never itself a public suffix.
  if (matching && isSuffix) std::abort();
  if (matching && site != matching) std::abort();
  return 0;
}
