/*
 * Checks the public suffix tables and the lookups built on them. The table tests pin the size,
 * form and order of the three sections, so that a changed list is noticed. The lookup tests run
 * hosts through registrableDomain, siteKey, isPublicSuffix and isIpAddress, which differ mainly in
 * what they answer when a host has no registrable domain. The choice of sections decides which
 * rules take part and so where a host is cut.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "app/services/public_suffix.h"

namespace kv {
namespace {

struct SectionSize {
  const char* name;
  const _PslSet* set;
  size_t rules, wildcards, exceptions;
};

// The counts of the installed Public Suffix List release: a new release changes them on purpose.
TEST(PublicSuffixTables, SectionSizesArePinned) {
  const _PslTables& t = PublicSuffix::_tables();
  const SectionSize sizes[] = {
      {"icann", &t.icann, 7354, 18, 8},
      {"private", &t.private_, 2037, 89, 0},
      {"kestravin", &t.kestravin, 11, 2, 0},
  };
  for (const SectionSize& s : sizes) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(s.set->rules.size(), s.rules);
    EXPECT_EQ(s.set->wildcards.size(), s.wildcards);
    EXPECT_EQ(s.set->exceptions.size(), s.exceptions);
    // all() joins the three groups without loss: the first section gives 7354 + 18 + 8 = 7380
    // entries.
    EXPECT_EQ(s.set->all().size(), s.rules + s.wildcards + s.exceptions);
  }
}

TEST(PublicSuffixTables, ProductSectionIsPinned) {
  const _PslSet& own = PublicSuffix::_tables().kestravin;
  const std::vector<std::string> rules = {"atlassian.net", "blogger.com",   "jimdosite.com", "notion.site",
                                          "sharepoint.com", "squarespace.com", "substack.com", "tumblr.com",
                                          "webflow.io",    "weebly.com",    "wordpress.com"};
  // Copied and sorted so that the comparison does not depend on the iteration order of the set.
  std::vector<std::string> got(own.rules.begin(), own.rules.end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, rules);
  std::vector<std::string> wildcards(own.wildcards.begin(), own.wildcards.end());
  std::sort(wildcards.begin(), wildcards.end());
  EXPECT_EQ(wildcards, (std::vector<std::string>{"cloudapp.azure.com", "my.salesforce.com"}));
  // Rules first, then the wildcard bases.
  const std::vector<std::string> all = own.all();
  EXPECT_TRUE(own.rules.contains(all.front()));
  EXPECT_TRUE(own.wildcards.contains(all.back()));
}

TEST(PublicSuffixTables, EveryEntryIsInItsAsciiForm) {
  const _PslTables& t = PublicSuffix::_tables();
  for (const _PslSet* set : {&t.icann, &t.private_, &t.kestravin}) {
    for (const std::string& entry : set->all()) {
      ASSERT_FALSE(entry.empty());
      // Capitals fail here as well as non-ASCII bytes: an entry containing one could not match a
      // host that was lowercased for lookup. The underscore is allowed.
      ASSERT_TRUE(std::all_of(entry.begin(), entry.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
      })) << entry;
      ASSERT_NE(entry.front(), '.') << entry;
      ASSERT_NE(entry.back(), '.') << entry;
    }
  }
  // Entries written in Unicode in the list are kept as punycode.
  EXPECT_TRUE(t.icann.rules.contains("xn--aroport-bya.ci"));
  EXPECT_TRUE(t.icann.rules.contains("xn--55qx5d.cn"));
  // A wildcard is stored as its base, without "*.", and an exception without a leading mark. The
  // set an entry is in gives its meaning.
  EXPECT_TRUE(t.icann.wildcards.contains("kawasaki.jp"));
  EXPECT_TRUE(t.icann.exceptions.contains("city.kawasaki.jp"));
}

// An empty expected value means that the host has no registrable domain, either because it is
// itself a suffix or because it is no valid host name.
struct DomainCase {
  const char* host;
  PslSections sections;
  std::optional<QString> expected;
};

TEST(PublicSuffix, RegistrableDomain) {
  // The answer is the longest matching suffix plus one label. For p.q.github.io the private rule
  // github.io gives q.github.io; with the icann section alone the suffix is io and the answer
  // github.io. A wildcard takes one label more: eastus.cloudapp.azure.com is itself a suffix, so a
  // further label is needed. An exception cancels that, which leaves city.kawasaki.jp registrable.
  const DomainCase cases[] = {
      // Plain rule, mixed case and one trailing dot.
      {"WWW.Example.CO.uk.", PslSections::matching, u"example.co.uk"_qs},
      {"co.uk", PslSections::matching, std::nullopt},
      // Wildcard *.ck with the exception www.ck.
      {"foo.ck", PslSections::matching, std::nullopt},
      {"bar.foo.ck", PslSections::matching, u"bar.foo.ck"_qs},
      {"www.ck", PslSections::matching, u"www.ck"_qs},
      {"a.www.ck", PslSections::matching, u"www.ck"_qs},
      {"a.b.city.kawasaki.jp", PslSections::icann, u"city.kawasaki.jp"_qs},
      // A rule of the private section only.
      {"p.q.github.io", PslSections::matching, u"q.github.io"_qs},
      {"p.q.github.io", PslSections::official, u"q.github.io"_qs},
      {"p.q.github.io", PslSections::icann, u"github.io"_qs},
      // A rule and a wildcard of the product's own section.
      {"p.q.wordpress.com", PslSections::matching, u"q.wordpress.com"_qs},
      {"p.q.wordpress.com", PslSections::official, u"wordpress.com"_qs},
      {"eastus.cloudapp.azure.com", PslSections::matching, std::nullopt},
      {"app.eastus.cloudapp.azure.com", PslSections::matching, u"app.eastus.cloudapp.azure.com"_qs},
      // The implicit rule: any last label is a suffix.
      {"q.unlistedtld", PslSections::matching, u"q.unlistedtld"_qs},
      {"unlistedtld", PslSections::matching, std::nullopt},
      // No labels.
      {"", PslSections::matching, std::nullopt},
      {"a..example.com", PslSections::matching, std::nullopt},
      {".example.com", PslSections::matching, std::nullopt},
      {"example.com..", PslSections::matching, std::nullopt},
      {"192.168.1.10", PslSections::matching, std::nullopt},
  };
  for (const DomainCase& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(PublicSuffix::registrableDomain(QString::fromUtf8(c.host), c.sections), c.expected);
  }
}

TEST(PublicSuffix, SiteKeyAndPublicSuffixTest) {
  struct Case {
    const char* host;
    std::optional<QString> siteKey;
    bool isPublicSuffix;
  };
  const Case cases[] = {
      {"  Mail.Google.COM. ", u"google.com"_qs, false},
      {"192.168.1.10", u"192.168.1.10"_qs, false},
      {"[::1]", u"[::1]"_qs, false},
      {"300.1.1.1", u"1.1"_qs, false},
      {"localhost", u"localhost"_qs, false},
      {"unlistedtld", u"unlistedtld"_qs, true},
      {"com", u"com"_qs, true},
      {"foo.ck", u"foo.ck"_qs, true},
      {"www.ck", u"www.ck"_qs, false},
      {"", std::nullopt, true},
      {"   ", std::nullopt, true},
      {"a..b", u"a..b"_qs, true},
      {"shop.jimdosite.com", u"shop.jimdosite.com"_qs, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(PublicSuffix::siteKey(QString::fromUtf8(c.host)), c.siteKey);
    EXPECT_EQ(PublicSuffix::isPublicSuffix(QString::fromUtf8(c.host)), c.isPublicSuffix);
  }
}

TEST(PublicSuffix, IpAddressTest) {
  // IPv6 appears in brackets, the form it has in the host part of a URL.
  for (const char* ip : {"192.168.1.10", "0.0.0.0", "255.255.255.255", "[::1]", "[fe80::1]"}) {
    EXPECT_TRUE(PublicSuffix::isIpAddress(QString::fromUtf8(ip))) << ip;
  }
  // Each entry breaks one condition: a part above 255, too few or too many parts, four digits in a
  // part, an empty part, letters, and a digit outside ASCII.
  for (const char* other : {"300.1.1.1", "1.2.3", "1.2.3.4.5", "1.2.3.0004", "1.2.3.", "a.b.c.d", "1.2.3.٣"}) {
    EXPECT_FALSE(PublicSuffix::isIpAddress(QString::fromUtf8(other))) << other;
  }
}

}  // namespace
}  // namespace kv
