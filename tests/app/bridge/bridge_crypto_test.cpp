/*
 * Pins the byte formats and derived keys of the bridge's cryptography to fixed values. The known
 * answers form a chain: the pairing key comes from a shared key and an origin, the paired MAC and
 * server proof use that key, and the session key derived from it feeds the request and response
 * MACs. A changed pairing key therefore breaks the later values too.
 */
#include "app/services/bridge/bridge_crypto.h"

#include <gtest/gtest.h>

#include "app/services/bridge/bridge_labels.h"

namespace kv::bridge {
namespace {

std::string hex(ByteView bytes) {
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()))
      .toHex()
      .toStdString();
}

QByteArray filled(int size, char value) { return QByteArray(size, value); }

const QString kOrigin = u"chrome-extension://abcdefghijklmnopabcdefghijklmnop"_qs;

TEST(BridgeCrypto, LengthPrefixedItems) {
  // An item is its length in four bytes, highest first, followed by its bytes: kvb2 gives 00000004
  // and paired 00000006. An é is one character but two bytes in UTF-8, hence 00000002.
  const QByteArray encoded = lp({bridge_labels::kLabelPrefix, bridge_labels::kPairedProof});
  EXPECT_EQ(encoded.toHex(), QByteArray("00000004") + QByteArray("kvb2").toHex() + "00000006" +
                                 QByteArray("paired").toHex());
  // Texts count their UTF-8 bytes.
  EXPECT_EQ(lp({u"é"_qs}).toHex(), "00000002c3a9");
  EXPECT_EQ(lp({ByteView{}}).toHex(), "00000000");
}

// The values below pin the labels: stored pairing keys and the extension depend on them.
TEST(BridgeCrypto, KnownAnswers) {
  EXPECT_EQ(hex(bridgePasswordScalar(u"ABC234"_qs)),
            "d125ba154879506f34af70273455fb968f63c44796a23ff7b4d46ea24f6543d4");
  // Typed in lower case with spaces around it, the PIN gives the same scalar.
  EXPECT_EQ(hex(bridgePasswordScalar(u"  abc234\t"_qs)), hex(bridgePasswordScalar(u"ABC234"_qs)));
  EXPECT_NE(hex(bridgePasswordScalar(u"ABC235"_qs)), hex(bridgePasswordScalar(u"ABC234"_qs)));

  QByteArray ke(16, '\0');
  for (int i = 0; i < 16; ++i) ke[i] = static_cast<char>(i);
  const SecureBytes pairingKey = bridgePairingKey(byteView(ke), kOrigin);
  EXPECT_EQ(hex(pairingKey), "3f4695d6ed0c63520140f601b3915703b269ac89f5aefc11648502f610328d0e");
  // The two nonces are filled differently, so swapping them in a call would change the result.
  const QByteArray sid = filled(16, '\xa5'), clientNonce = filled(32, '\x01'), serverNonce = filled(32, '\x02');
  EXPECT_EQ(hex(bridgePairedMac(pairingKey, byteView(sid))),
            "c8da773c1d3c65595fd3a4fd368c577d3c29ec3c2c0bc485be7808ccd8811876");
  EXPECT_EQ(hex(bridgeServerProof(pairingKey, kOrigin, byteView(clientNonce), byteView(serverNonce))),
            "da35530c35094d1a8d8bd5aab2f925f346c23139859141628f34ce392495ca7f");
  const SecureBytes sessionKey = bridgeSessionKey(pairingKey, kOrigin, byteView(clientNonce), byteView(serverNonce));
  EXPECT_EQ(hex(sessionKey), "2344e9c09a6a25312f263d6300292af55c298c8bdd6f8a20e01db634053b29c6");
  EXPECT_EQ(hex(bridgeRequestMac(sessionKey, u"{\"op\":\"status\"}"_qs)),
            "04315f7bc647a721d69182753fb2bcb991f4a1edce36f27acf4b55ce8d4b79e2");
  EXPECT_EQ(hex(bridgeResponseMac(sessionKey, u"{\"ok\":true}"_qs)),
            "579342ddb0798e28e4242331cf4113dfe312ca59606c2f617d0d601481c3adf4");
}

TEST(BridgeCrypto, EqualBytes) {
  QByteArray a = filled(32, '\x11'), b = a;
  EXPECT_TRUE(equalBytes(byteView(a), byteView(b)));
  // The difference sits in the last byte, so a comparison that stopped early would miss it.
  b[31] = '\x12';
  EXPECT_FALSE(equalBytes(byteView(a), byteView(b)));
  // A matching start is not enough: 31 bytes against 32 are unequal.
  EXPECT_FALSE(equalBytes(byteView(a.left(31)), byteView(a)));
}

}  // namespace
}  // namespace kv::bridge
