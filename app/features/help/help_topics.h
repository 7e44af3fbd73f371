#pragma once

#include <QString>
#include <optional>
#include <vector>

namespace kv {

class AppLocalizations;

enum class HelpGroup { start, vault, devices, account };

// The compiled-in help topics, in the order the help screen lists them.
enum class HelpTopic {
  overview,
  zeroKnowledge,
  firstLaunch,
  masterPassword,
  recoveryKey,
  lockUnlock,
  forgotPassword,
  importOtherApp,
  vault,
  addItem,
  useItem,
  organize,
  twoFactor,
  passkeys,
  keepOnScreen,
  generator,
  vaultHealth,
  breachShield,
  cloudSync,
  backup,
  autofill,
  desktopApp,
  browserBridge,
  tablet,
  settings,
  masterclass,
};

namespace help {

// Every topic in declaration order.
const std::vector<HelpTopic>& allTopics();
// The topics offered on screens: every topic but `tablet`.
const std::vector<HelpTopic>& shownOn();
const std::vector<HelpGroup>& allGroups();

// The topic's name ("keepOnScreen"): its key in the video list and in identity keys.
QString id(HelpTopic topic);
std::optional<HelpTopic> topicFromId(const QString& id);
HelpGroup group(HelpTopic topic);
// The Material icon name of the topic's symbol.
QString iconName(HelpTopic topic);
// The related topics as listed; `tablet` is never offered, see relatedShown.
const std::vector<HelpTopic>& related(HelpTopic topic);
// The related topics a sheet shows as chips (without `tablet`).
std::vector<HelpTopic> relatedShown(HelpTopic topic);
// The offered topics of one group, in declaration order.
std::vector<HelpTopic> topicsOf(HelpGroup group);

QString title(HelpTopic topic, const AppLocalizations& l10n);
QString body(HelpTopic topic, const AppLocalizations& l10n);
QString groupTitle(HelpGroup group, const AppLocalizations& l10n);
// "start", "vault", "devices", "account".
QString groupName(HelpGroup group);

}  // namespace help
}  // namespace kv
