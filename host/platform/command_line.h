#pragma once

#include <QByteArray>
#include <QList>
#include <QRect>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace kv::host {

// What a restart after a graphics-device loss passes on to the new process.
struct RestartArguments {
  std::int32_t recoveryCount = 0;  // 0 to 2
  bool hasPlacement = false;
  // left, top, right = left + width, bottom = top + height
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  bool maximized = false;
};

inline constexpr const char* kSwitchAutostart = "--autostart";
inline constexpr const char* kSwitchStartHidden = "--kv-start-hidden";
inline constexpr const char* kSwitchGpuRecovered = "--kv-gpu-recovered=";
inline constexpr const char* kSwitchWindow = "--kv-window=";

// Longest link, in UTF-8 bytes, on the command line or in a hand-off.
inline constexpr std::size_t kMaxLinkBytes = 8192;

// Removes every "--kv-gpu-recovered=" and "--kv-window=" argument, valid or not, and returns their values.
RestartArguments ParseRestartArguments(QStringList& arguments);

// Removes every argument equal to `name` (case-sensitive); true when there was one.
bool TakeSwitch(QStringList& arguments, const QString& name);

// The link begins with "kestravin:", "otpauth:" or "apple-otpauth:", ASCII letters in any case.
bool HasDeepLinkScheme(const QByteArray& link);

// "apple-otpauth://" at the start (any case) becomes "otpauth://"; any other text is kept.
QByteArray NormalizeOtpLink(const QByteArray& link);

// 1 to 8192 bytes, a known scheme, well-formed UTF-8 and no C0 control character or DEL.
bool IsAcceptableLink(const QByteArray& link);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no cut-off sequence.
bool IsStrictUtf8(const QByteArray& text);

// The start's link: the first argument that begins with a scheme is the candidate, normalised and checked on
// its own bytes. A refused candidate is logged and gives no link; later arguments are never looked at.
std::optional<QByteArray> TakeCommandLineLink(const QList<QByteArray>& arguments);

// A received hand-off payload: the link's bytes and one terminating zero, 2 to 8193 bytes, no other zero,
// and the link must pass the rules (every scheme accepted as it is, without normalising).
bool IsAcceptableHandoffPayload(const QByteArray& payload);

// Everything the start-up routine reads from its command line.
struct StartOptions {
  RestartArguments restart;
  bool autostart = false;
  bool startHidden = false;  // "--kv-start-hidden" or launched at startup
  std::optional<QByteArray> link;
  QStringList applicationArguments;  // what is left, in order, the link included
};

// The program's arguments as the system passed them: the link is checked on these bytes, so bytes that are
// not UTF-8 refuse it rather than turn into replacement characters.
StartOptions ParseStartOptions(const QList<QByteArray>& rawArguments);
// The same for arguments already in text form (their UTF-8 bytes).
StartOptions ParseStartOptions(const QStringList& arguments);

// argv[1] to argv[argc - 1], byte for byte.
QList<QByteArray> RawCommandLine(int argc, char** argv);

}  // namespace kv::host
