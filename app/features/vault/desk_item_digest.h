#pragma once

// What the wide layout's table and health counts need of each item, worked out where the vault's read opens the
// item's payload, so that the shell never opens a payload a second time to build them.

#include <QHash>
#include <QList>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "app/models/vault_item.h"
#include "platform/crypto/secure_bytes.h"
#include "platform/json/json.h"

namespace kv {

namespace crypto {
template <typename H>
struct HmacKey;
}  // namespace crypto

// What the shell's table shows of one item. strength: 0 no password, 1 weak, 2 fair, 3 good, 4 strong.
struct DeskItemFacts {
  QString username;
  QString url;
  bool hasTotp = false;
  int strength = 0;
  bool operator==(const DeskItemFacts&) const = default;
  // The user name is opened item text: wiped where this is its last holder, also when a new index replaces this.
  ~DeskItemFacts() { wipe(username); }
};

// One item with a password, as the health counts see it: the health analysis's verdicts, not the password.
struct DeskHealthMark {
  QString id;
  std::int64_t updatedAt = 0;
  // Shorter than 10 UTF-16 units or rated weak or fair.
  bool weak = false;
  // Another item holds the same password.
  bool reused = false;
  bool operator==(const DeskHealthMark&) const = default;
};

struct DeskVaultIndex {
  QHash<QString, DeskItemFacts> facts;
  // In item order; only items with a password.
  QList<DeskHealthMark> marks;
  // False when a lock ended the pass before the last item: such an index is never shown.
  bool complete = true;
};

// A keyed print of a password: equal passwords give equal prints under one key, and the print alone tells
// nothing of the password. A key lives for one load.
using DeskPasswordPrint = std::array<unsigned char, 16>;

class DeskPrintKey {
 public:
  // A fresh random key.
  DeskPrintKey();
  ~DeskPrintKey();
  DeskPrintKey(const DeskPrintKey&) = delete;
  DeskPrintKey& operator=(const DeskPrintKey&) = delete;

  // Safe to call from several threads at once.
  DeskPasswordPrint print(const QString& password) const;

 private:
  std::unique_ptr<struct DeskPrintKeyState> state_;
};

// One item's share of the index: no facts when its payload could not be read.
struct DeskItemDigest {
  std::optional<DeskItemFacts> facts;
  std::optional<DeskHealthMark> mark;
  DeskPasswordPrint print{};
};

// The item's facts and, when it has a password, its mark and print, from its opened payload. Never throws: a
// payload that cannot be read leaves the digest empty.
DeskItemDigest digestDeskItem(const VaultItem& item, const Json& payload, const DeskPrintKey& key);

// Gathers the digests of one load, in item order, and settles which passwords are shared once all are in.
class DeskIndexBuilder {
 public:
  DeskIndexBuilder() = default;
  ~DeskIndexBuilder();
  DeskIndexBuilder(DeskIndexBuilder&&) = default;
  DeskIndexBuilder& operator=(DeskIndexBuilder&&) = default;

  void add(const QString& id, DeskItemDigest digest);
  // Marks the shared passwords, wipes the prints and hands the index over.
  DeskVaultIndex finish();

 private:
  DeskVaultIndex index_;
  std::vector<DeskPasswordPrint> prints_;
};

}  // namespace kv
