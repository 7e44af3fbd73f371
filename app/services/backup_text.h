#pragma once

// Quick readers for the two JSON texts of a backup file. The outer text is one long Base64 text among a few
// short members, and the inner one a list of thousands of independent rows: the Json parser takes both one
// character at a time on one thread. These find the members and the rows by a lexical pass instead, so the
// long text is copied once and the rows can be parsed side by side. Each accepts exactly the texts the Json
// parser accepts and gives the same values.

#include <QStringView>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.h"

namespace kv::backup_text {

// The object when it is spelled plainly: every key and every text value printable ASCII without escapes,
// every number a whole one of at most 18 digits, no key twice. Anything else answers none and is decoded
// the general way, which then gives the same object or the same refusal.
// The texts of the `unchecked` keys are neither checked nor copied but given as views into `text`, for a
// caller that reads each as Base64, whose alphabet is plain, and takes the general way where that fails.
struct PlainObject {
  Json members = Json::object();
  std::vector<std::pair<std::string, QStringView>> views;
};
std::optional<PlainObject> readPlainObject(QStringView text, std::initializer_list<std::string_view> unchecked = {});

// One member of an object as it stands in the text: its key unescaped and the text of its value, unchecked;
// for a list, the texts of its elements too, found on the same pass.
struct Member {
  std::string key;
  std::string_view value;
  std::optional<std::vector<std::string_view>> elements;
};

// The members of the object that is the whole of `utf8` (space and a byte order mark around it allowed), in
// order; the texts of an array's elements. FormatException where the text is not of that form. The values are
// only delimited: a caller parses each one it uses, which refuses what is no JSON.
std::vector<Member> splitObject(std::string_view utf8);
std::vector<std::string_view> splitArray(std::string_view utf8);

// One value's text parsed with the Json parser; FormatException when it is no JSON.
Json parseValue(std::string_view utf8);

}  // namespace kv::backup_text
