// The host's checks of links from the command line and from a second start's hand-off: the strict UTF-8
// reader against Qt's decoder, the link rules, the hand-off payload rule and the hand-off's framing.
#include "fuzz/fuzz_check.h"
#include "host/core/host_log.h"
#include "host/platform/command_line.h"
#include "host/platform/hand_off_frame.h"

#include <QByteArray>
#include <QString>
#include <QStringDecoder>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool hasControl(const QByteArray& text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kv::host;
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

  // Qt's decoder flags every ill-formed sequence: overlong, surrogate, above U+10FFFF, cut off.
  const bool strict = IsStrictUtf8(bytes);
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString decoded = decoder(bytes);
  check(strict == !decoder.hasError());

  const bool acceptable = IsAcceptableLink(bytes);
  if (acceptable) {
    check(bytes.size() >= 1 && static_cast<std::size_t>(bytes.size()) <= kMaxLinkBytes);
    check(strict && HasDeepLinkScheme(bytes) && !hasControl(bytes));
  }
  const QByteArray normalized = NormalizeOtpLink(bytes);
  check(NormalizeOtpLink(normalized) == normalized);
  check(HasDeepLinkScheme(normalized) == HasDeepLinkScheme(bytes));

  // A hand-off payload is an acceptable link and one terminating zero.
  const bool payload = IsAcceptableHandoffPayload(bytes);
  if (payload) {
    check(bytes.endsWith('\0') && bytes.indexOf('\0') == bytes.size() - 1);
    check(IsAcceptableLink(bytes.left(bytes.size() - 1)));
  }
  check(IsAcceptableHandoffPayload(bytes + '\0') == (acceptable && !bytes.contains('\0')));

  // The framing takes exactly one message, never more than it was given, and refuses before reading a payload.
  const HandOffFrame frame = ReadHandOffFrame(bytes);
  check(frame.consumed <= bytes.size());
  if (frame.kind == HandOffFrame::Kind::link) {
    check(frame.consumed == 8 + frame.payload.size() && frame.payload == bytes.mid(8, frame.payload.size()));
    check(frame.payload.size() >= 2 && static_cast<std::size_t>(frame.payload.size()) <= kMaxLinkBytes + 1);
  } else {
    check(frame.payload.isEmpty());
  }
  if (bytes.size() < 8) check(frame.kind == HandOffFrame::Kind::incomplete);

  // UTF-16 arguments: what comes back is the same text, or empty for an unpaired surrogate.
  std::u16string wide(size / 2, u'\0');
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    wide[i / 2] = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (wide[i / 2] == 0) wide[i / 2] = u' ';
  }
  const std::string utf8 = Utf8FromUtf16(wide.c_str());
  if (!utf8.empty()) {
    // Built unit by unit: QString::fromUtf16 would take a leading U+FEFF or U+FFFE as a byte-order mark.
    const QString text =
        QString(reinterpret_cast<const QChar*>(wide.data()), static_cast<qsizetype>(wide.size())).left(32767);
    QStringDecoder back(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    check(QString(back(QByteArrayView(utf8.data(), static_cast<qsizetype>(utf8.size())))) == text);
  }
  return 0;
}
