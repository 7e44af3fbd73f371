/*
 * Serves the help topics from one static table with a row for each topic: its id, group, icon,
 * texts and related topics. A topic's enum value is the index of its row, so a lookup by topic
 * needs no search, while a lookup by id walks the table. The topic lists are derived from the
 * table and keep its order; those meant for display leave out the tablet topic. Titles and bodies
 * are stored as pointers to catalogue methods and called on the catalogue the caller passes in, so
 * the table holds nothing that depends on the language.
 */
#include "app/features/help/help_topics.h"

#include <algorithm>
#include <array>

#include "app/l10n/app_localizations.h"

namespace kv::help {
namespace {

using Text = QString (AppLocalizations::*)() const;

struct TopicRow {
  HelpTopic topic;
  // The ids have to differ from one another, because topicFromId returns the first row that
  // matches.
  const char* id;
  HelpGroup group;
  const char* icon;
  // A getter of the catalogue and not a text: the table is built once, while the language can
  // differ from call to call.
  Text title;
  Text body;
  // Topics are named by value, so a row can point to a later one, and two can point to each other
  // as overview and zeroKnowledge do. A link need not go both ways: lockUnlock names
  // forgotPassword, which names recoveryKey alone.
  std::vector<HelpTopic> related;
};

using T = HelpTopic;
using G = HelpGroup;
using L = AppLocalizations;

// The order of the rows is a rule, as row() indexes by enum value: vault is the ninth row, so its
// value has to be 8. A new topic goes to the same place in both. A row moved alone would give its
// neighbours each other's texts.
const std::vector<TopicRow>& rows() {
  // Built at the first call and never changed afterwards, so references into it, such as the one
  // related() returns, stay valid while the program runs.
  static const std::vector<TopicRow> table = {
      {T::overview,
       "overview",
       G::start,
       "shield",
       &L::helpTopicOverviewTitle,
       &L::helpTopicOverviewBody,
       {T::zeroKnowledge}},
      {T::zeroKnowledge,
       "zeroKnowledge",
       G::start,
       "visibility",
       &L::helpTopicZeroKnowledgeTitle,
       &L::helpTopicZeroKnowledgeBodyNoICloud,
       {T::overview}},
      {T::firstLaunch,
       "firstLaunch",
       G::start,
       "rocket_launch",
       &L::helpTopicFirstLaunchTitle,
       &L::helpTopicFirstLaunchBody,
       {T::masterPassword}},
      {T::masterPassword,
       "masterPassword",
       G::start,
       "password",
       &L::helpTopicMasterPasswordTitle,
       &L::helpTopicMasterPasswordBody,
       {}},
      {T::recoveryKey,
       "recoveryKey",
       G::start,
       "vpn_key",
       &L::helpTopicRecoveryKeyTitle,
       &L::helpTopicRecoveryKeyBody,
       {T::forgotPassword}},
      {T::lockUnlock,
       "lockUnlock",
       G::start,
       "lock",
       &L::helpTopicLockUnlockTitle,
       &L::helpTopicLockUnlockBody,
       {T::forgotPassword}},
      {T::forgotPassword,
       "forgotPassword",
       G::start,
       "help_outline",
       &L::helpTopicForgotPasswordTitle,
       &L::helpTopicForgotPasswordBody,
       {T::recoveryKey}},
      {T::importOtherApp,
       "importOtherApp",
       G::start,
       "backup",
       &L::helpTopicImportOtherAppTitle,
       &L::helpTopicImportOtherAppBody,
       {T::backup}},
      {T::vault,
       "vault",
       G::vault,
       "lock_outline",
       &L::helpTopicVaultTitle,
       &L::helpTopicVaultBody,
       {T::useItem, T::keepOnScreen, T::vaultHealth}},
      {T::addItem,
       "addItem",
       G::vault,
       "label",
       &L::helpTopicAddItemTitle,
       &L::helpTopicAddItemBody,
       {T::twoFactor, T::generator, T::keepOnScreen}},
      {T::useItem,
       "useItem",
       G::vault,
       "key",
       &L::helpTopicUseItemTitle,
       &L::helpTopicUseItemBody,
       {T::keepOnScreen}},
      {T::organize,
       "organize",
       G::vault,
       "delete_outline",
       &L::helpTopicOrganizeTitle,
       &L::helpTopicOrganizeBody,
       {T::vault}},
      {T::twoFactor,
       "twoFactor",
       G::vault,
       "fingerprint",
       &L::helpTopicTwoFactorTitle,
       &L::helpTopicTwoFactorBody,
       {T::addItem, T::passkeys}},
      {T::passkeys,
       "passkeys",
       G::vault,
       "vpn_key",
       &L::helpTopicPasskeysTitle,
       &L::helpTopicPasskeysBody,
       {T::twoFactor}},
      {T::keepOnScreen,
       "keepOnScreen",
       G::vault,
       "push_pin",
       &L::helpTopicKeepOnScreenTitle,
       &L::helpTopicKeepOnScreenBody,
       {T::useItem}},
      {T::generator,
       "generator",
       G::vault,
       "password",
       &L::helpTopicGeneratorTitle,
       &L::helpTopicGeneratorBody,
       {T::addItem}},
      {T::vaultHealth,
       "vaultHealth",
       G::vault,
       "health_and_safety",
       &L::helpTopicVaultHealthTitle,
       &L::helpTopicVaultHealthBody,
       {T::breachShield}},
      {T::breachShield,
       "breachShield",
       G::vault,
       "shield",
       &L::helpTopicBreachShieldTitle,
       &L::helpTopicBreachShieldBody,
       {T::vaultHealth}},
      {T::cloudSync,
       "cloudSync",
       G::devices,
       "cloud",
       &L::helpTopicCloudSyncTitle,
       &L::helpTopicCloudSyncBodyNoICloud,
       {T::backup}},
      {T::backup,
       "backup",
       G::devices,
       "backup",
       &L::helpTopicBackupTitle,
       &L::helpTopicBackupBody,
       {T::cloudSync, T::importOtherApp}},
      {T::autofill, "autofill", G::devices, "key", &L::helpTopicAutofillTitle, &L::helpTopicAutofillBodyLinux, {}},
      {T::desktopApp,
       "desktopApp",
       G::devices,
       "laptop",
       &L::helpTopicDesktopAppTitleLinux,
       &L::helpTopicDesktopAppBodyLinux,
       {T::browserBridge}},
      {T::browserBridge,
       "browserBridge",
       G::devices,
       "public",
       &L::helpTopicBrowserBridgeTitle,
       &L::helpTopicBrowserBridgeBody,
       {}},
      {T::tablet,
       "tablet",
       G::devices,
       "devices",
       &L::helpTopicTabletTitle,
       &L::helpTopicTabletBody,
       {T::vault}},
      {T::settings,
       "settings",
       G::account,
       "settings",
       &L::helpTopicSettingsTitle,
       &L::helpTopicSettingsBody,
       {}},
      {T::masterclass,
       "masterclass",
       G::account,
       "school",
       &L::helpTopicMasterclassTitle,
       &L::helpTopicMasterclassBody,
       {}},
  };
  return table;
}

// at() throws std::out_of_range for a value beyond the last row instead of reading past the table.
// It does not notice a row that stands in the wrong place.
const TopicRow& row(HelpTopic topic) { return rows().at(static_cast<size_t>(topic)); }

}  // namespace

const std::vector<HelpTopic>& allTopics() {
  // The lambda runs once, at the first call; later calls return the same list.
  static const std::vector<HelpTopic> topics = [] {
    std::vector<HelpTopic> out;
    for (const TopicRow& r : rows()) out.push_back(r.topic);
    return out;
  }();
  return topics;
}

const std::vector<HelpTopic>& shownOn() {
  static const std::vector<HelpTopic> topics = [] {
    std::vector<HelpTopic> out;
    for (HelpTopic t : allTopics()) {
      // The topic drops out of the lists but keeps its row, so the indexes after it hold and its
      // id, title and body can still be looked up.
      if (t != HelpTopic::tablet) out.push_back(t);
    }
    return out;
  }();
  return topics;
}

const std::vector<HelpGroup>& allGroups() {
  // This order is written by hand and not taken from the table. A new group has to be added here
  // and to both switches below.
  static const std::vector<HelpGroup> groups{HelpGroup::start, HelpGroup::vault, HelpGroup::devices,
                                             HelpGroup::account};
  return groups;
}

QString id(HelpTopic topic) { return QString::fromLatin1(row(topic).id); }

std::optional<HelpTopic> topicFromId(const QString& topicId) {
  for (const TopicRow& r : rows()) {
    // The match is exact, including case: "vault" is found, "Vault" gives nullopt. The tablet
    // topic is found too, although the shown lists omit it.
    if (topicId == QLatin1String(r.id)) return r.topic;
  }
  return std::nullopt;
}

HelpGroup group(HelpTopic topic) { return row(topic).group; }
QString iconName(HelpTopic topic) { return QString::fromLatin1(row(topic).icon); }
const std::vector<HelpTopic>& related(HelpTopic topic) { return row(topic).related; }

std::vector<HelpTopic> relatedShown(HelpTopic topic) {
  std::vector<HelpTopic> out;
  for (HelpTopic t : related(topic)) {
    // No row names the tablet topic as related at present, so the result equals related(topic);
    // the test keeps it out should a row come to name it.
    if (t != HelpTopic::tablet) out.push_back(t);
  }
  return out;
}

std::vector<HelpTopic> topicsOf(HelpGroup g) {
  std::vector<HelpTopic> out;
  // Starts from the shown topics, so devices gives five of its six rows, cloudSync to
  // browserBridge, in table order.
  for (HelpTopic t : shownOn()) {
    if (group(t) == g) out.push_back(t);
  }
  return out;
}

// The outer parentheses are needed because a call binds tighter than .*, while row(topic).title is
// taken first and yields the getter to call.
QString title(HelpTopic topic, const AppLocalizations& l10n) { return (l10n.*row(topic).title)(); }
QString body(HelpTopic topic, const AppLocalizations& l10n) { return (l10n.*row(topic).body)(); }

QString groupTitle(HelpGroup g, const AppLocalizations& l10n) {
  // Without a default, a compiler can warn about a group that has no case. A value outside the
  // enum falls through to the empty string.
  switch (g) {
    case HelpGroup::start:
      return l10n.helpGroupStart();
    case HelpGroup::vault:
      return l10n.helpGroupVault();
    case HelpGroup::devices:
      return l10n.helpGroupDevices();
    case HelpGroup::account:
      return l10n.helpGroupAccount();
  }
  return {};
}

// Fixed names that stay the same in every language, unlike those of groupTitle.
QString groupName(HelpGroup g) {
  switch (g) {
    case HelpGroup::start:
      return QStringLiteral("start");
    case HelpGroup::vault:
      return QStringLiteral("vault");
    case HelpGroup::devices:
      return QStringLiteral("devices");
    case HelpGroup::account:
      return QStringLiteral("account");
  }
  return {};
}

}  // namespace kv::help
