/*
 * Checks P-256 point arithmetic and encoding, and the SPAKE2 exchange built on them. The point
 * tests cover strict decoding, the group laws and the cases around infinity; the SPAKE2 tests then
 * use the same operations to play party A by hand against spake2B, which plays party B. Both sides
 * must reach the keys and confirmations of the RFC vectors. Refusals are checked by message:
 * formatErrorOf turns a thrown FormatError into text that is compared with constants such as
 * kBadPoint.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/crypto/p256.h"
#include "platform/crypto/spake2.h"
#include "tests/platform/crypto/hex.h"

namespace kv::crypto {
namespace {

using test::fromHex;
using test::toHex;

// The generator as 65 bytes: the tag 04, then x at offsets 1 to 32 and y at 33 to 64, both
// big-endian. Tests cut and edit copies of it by these offsets.
QByteArray uncompressedG() {
  return fromHex(
      "04 6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296"
      "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5");
}

// Returns the message of a FormatError, or "no error" when the call succeeds, so a missing refusal
// appears as a plain text mismatch. Other exception types are not caught and fail the test.
std::string formatErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const FormatError& e) {
    return e.what();
  }
  return "no error";
}

TEST(P256, DecodeAcceptsOnlyTheStrictForms) {
  const QByteArray g = uncompressedG();
  EXPECT_EQ(P256::decode(byteView(g)), P256::g());
  QByteArray compressed = g.left(33);
  const QByteArray y = g.mid(33);
  // The tag of a compressed point carries the parity of y. The generator's y ends in f5, which is
  // odd, so the tag becomes 03.
  compressed[0] = (static_cast<uint8_t>(y.back()) & 1) ? 0x03 : 0x02;
  EXPECT_EQ(P256::decode(byteView(compressed)), P256::g());

  // This is the field prime. The largest valid coordinate is one less, so an x equal to it must be
  // refused and not reduced to zero.
  QByteArray p = fromHex("ffffffff00000001000000000000000000000000ffffffffffffffffffffffff");
  QByteArray xIsP = QByteArray(1, 0x04) + p + g.mid(33);
  QByteArray offCurve = g;
  // Flipping the lowest bit of y leaves both coordinates in range but moves the point off the
  // curve, so only the curve equation can catch it.
  offCurve[64] = static_cast<char>(offCurve[64] ^ 1);
  QByteArray hybrid = g;
  // The hybrid form carries a parity tag as well as the whole y. The tag is made to agree with y,
  // 07 for the generator, so the bytes are consistent and it is the form itself that is refused.
  hybrid[0] = (static_cast<uint8_t>(y.back()) & 1) ? 0x07 : 0x06;
  QByteArray compressedWith04 = compressed;
  // An uncompressed tag on 33 bytes: the tag and the length contradict each other.
  compressedWith04[0] = 0x04;
  // The list also holds a point one byte short, one with a byte too many, an empty input, and the
  // single zero byte that is the standard encoding of infinity.
  const QByteArray cases[] = {
      xIsP, offCurve, g.left(64), compressedWith04, hybrid, QByteArray(1, '\0'), QByteArray(), g + '\0',
  };
  for (const QByteArray& bad : cases) {
    SCOPED_TRACE(bad.toHex().toStdString());
    EXPECT_EQ(formatErrorOf([&] { P256::decode(byteView(bad)); }), kBadPoint);
  }
}

TEST(P256, ConstantsAndEncoding) {
  // The compressed M decodes to a point whose uncompressed form has the same x.
  const QByteArray m = P256::encode(P256::mPoint());
  // The size is asserted first because the x and the parity of y are read by position below.
  ASSERT_EQ(m.size(), 65);
  EXPECT_EQ(m.mid(1, 32).toHex(), "886e2f97ace46e55ba9dd7242579f2993b64e16ef3dcab95afd497333d8fa12f");
  EXPECT_EQ(static_cast<uint8_t>(m.back()) & 1, 0);  // prefix 0x02: even y
  const QByteArray n = P256::encode(P256::nPoint());
  EXPECT_EQ(n.mid(1, 32).toHex(), "d8bbd6c639c62937b04d997f38c3770719c629d7014d49a24b4f98baa1292b49");
  EXPECT_EQ(static_cast<uint8_t>(n.back()) & 1, 1);  // prefix 0x03: odd y
  EXPECT_EQ(P256::encode(P256::g()), uncompressedG());
  EXPECT_EQ(P256::order().toHex(), "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");
}

TEST(P256, ArithmeticAgreesWithItself) {
  // Scalars are big-endian and may be shorter than 32 bytes; these are one byte each.
  const QByteArray one = fromHex("01"), two = fromHex("02"), three = fromHex("03");
  const EcPoint g2 = P256::mul(P256::g(), byteView(two));
  EXPECT_EQ(P256::double_(P256::g()), g2);
  // Adding a point to itself cannot use the ordinary addition formula, whose slope would divide by
  // x2 − x1 = 0, so add has to treat equal inputs as a doubling.
  EXPECT_EQ(P256::add(P256::g(), P256::g()), g2);
  EXPECT_EQ(P256::add(g2, P256::g()), P256::mulBase(byteView(three)));
  EXPECT_EQ(P256::mul(P256::g(), byteView(one)), P256::g());
  // Infinity is the identity; P + (−P) is infinity.
  EXPECT_EQ(P256::add(EcPoint(), P256::g()), P256::g());
  EXPECT_EQ(P256::add(P256::g(), EcPoint()), P256::g());
  // A point and its negative share x but not y, so add must tell this case from the doubling
  // above.
  EXPECT_TRUE(P256::add(P256::g(), P256::neg(P256::g())).isInfinity());
  EXPECT_TRUE(P256::double_(EcPoint()).isInfinity());
  EXPECT_TRUE(P256::neg(EcPoint()).isInfinity());
  // n·P is infinity, and so is a scalar of n + 0; n + 1 wraps to P.
  const QByteArray n = P256::order();
  EXPECT_TRUE(P256::mul(P256::mPoint(), byteView(n)).isInfinity());
  // Infinity has no x and y to write, so encode throws instead of returning bytes.
  EXPECT_EQ(formatErrorOf([&] { P256::encode(P256::mul(P256::mPoint(), byteView(n))); }), kPointAtInfinity);
  QByteArray nPlusOne = n;
  // The order ends in 51, so raising the last byte gives 52 with no carry to pass on.
  nPlusOne[31] = static_cast<char>(nPlusOne[31] + 1);
  EXPECT_EQ(P256::mul(P256::nPoint(), byteView(nPlusOne)), P256::nPoint());
}

TEST(P256, IntegerAndHexHelpers) {
  // Short input is padded on the left to 32 bytes: 0102 becomes 60 zero digits followed by 0102.
  EXPECT_EQ(QByteArray::fromStdString(toHex(bytesFromBig(byteView(fromHex("0102"))))), QByteArray(60, '0') + "0102");
  // A 33-byte input passes when the extra leading byte is zero, since the value still fits in 32
  // bytes. The next check has a nonzero byte there and is refused.
  EXPECT_EQ(toHex(bytesFromBig(byteView(fromHex("00" + P256::order().toHex())))), P256::order().toHex().toStdString());
  EXPECT_EQ(formatErrorOf([] { bytesFromBig(byteView(QByteArray(33, '\x01'))); }), kIntTooLarge);
  // The 0x prefix is optional and the case of the digits does not matter; an odd number of digits
  // or a non-hex character is refused below.
  EXPECT_EQ(hexToBytes(u"0x0aFf"_qs), fromHex("0aff"));
  EXPECT_EQ(hexToBytes(u""_qs), QByteArray());
  EXPECT_EQ(formatErrorOf([] { hexToBytes(u"abc"_qs); }), kBadHex);
  EXPECT_EQ(formatErrorOf([] { hexToBytes(u"zz"_qs); }), kBadHex);
  for (int i = 0; i < 8; ++i) {
    const SecureBytes s = P256::randomScalar();
    ASSERT_EQ(s.size(), 32u);
    // Both sides are 32 big-endian bytes, so byte-by-byte order is also numeric order. The size
    // check before it keeps the copy within the scalar.
    EXPECT_LT(QByteArray(reinterpret_cast<const char*>(s.data()), 32), P256::order());
  }
}

// Each item is preceded by its length, lowest byte first: 65 is 0x41, giving 41 and seven zero
// bytes. An empty item still adds its eight length bytes, so the total is 8 + 65 + 8 = 81.
TEST(Spake2, TranscriptLengthsAreEightByteLittleEndian) {
  const QByteArray share(65, '\x04');
  const QByteArray tt = spake2Transcript({byteView(share), ByteView{}});
  EXPECT_EQ(tt.left(8).toHex(), "4100000000000000");
  EXPECT_EQ(tt.size(), 8 + 65 + 8);
  EXPECT_EQ(tt.right(8).toHex(), "0000000000000000");
}

// The four P-256 vectors of RFC 9382, appendix B (no additional data).
struct RfcVector {
  const char* idA;
  const char* idB;
  // The scalars w, x and y are 32 bytes each: the password scalar shared by both sides, then the
  // secrets of party A and party B.
  const char* w;
  const char* x;
  const char* pA;
  const char* y;
  const char* pB;
  // K is a whole uncompressed point like pA and pB, 65 bytes with the 04 tag, not only its x
  // coordinate.
  const char* K;
  const char* Ke;
  const char* KcA;
  const char* KcB;
  // The test matches cA with the client's confirmation and cB with the server's. Party A is thus
  // the client side, although idA reads "server" in some vectors.
  const char* cA;
  const char* cB;
};

// The rows cover both names present, either one empty, and both empty. The hex is lowercase
// without spaces because it is compared directly with encoder output.
const RfcVector kVectors[] = {
    {"server", "client", "2ee57912099d31560b3a44b1184b9b4866e904c49d12ac5042c97dca461b1a5f",
     "43dd0fd7215bdcb482879fca3220c6a968e66d70b1356cac18bb26c84a78d729",
     "04a56fa807caaa53a4d28dbb9853b9815c61a411118a6fe516a8798434751470f9010153ac33d0d5f2047ffdb1a3e42c9b4e6be662766e"
     "1eeb4116988ede5f912c",
     "dcb60106f276b02606d8ef0a328c02e4b629f84f89786af5befb0bc75b6e66be",
     "0406557e482bd03097ad0cbaa5df82115460d951e3451962f1eaf4367a420676d09857ccbc522686c83d1852abfa8ed6e4a1155cf8f154"
     "3ceca528afb591a1e0b7",
     "0412af7e89717850671913e6b469ace67bd90a4df8ce45c2af19010175e37eed69f75897996d539356e2fa6a406d528501f907e04d9751"
     "5fbe83db277b715d3325",
     "0e0672dc86f8e45565d338b0540abe69", "00c12546835755c86d8c0db7851ae86f", "a9fa3406c3b781b93d804485430ca27a",
     "58ad4aa88e0b60d5061eb6b5dd93e80d9c4f00d127c65b3b35b1b5281fee38f0",
     "d3e2e547f1ae04f2dbdbf0fc4b79f8ecff2dff314b5d32fe9fcef2fb26dc459b"},
    {"", "client", "0548d8729f730589e579b0475a582c1608138ddf7054b73b5381c7e883e2efae",
     "403abbe3b1b4b9ba17e3032849759d723939a27a27b9d921c500edde18ed654b",
     "04a897b769e681c62ac1c2357319a3d363f610839c4477720d24cbe32f5fd85f44fb92ba966578c1b712be6962498834078262caa5b441"
     "ecfa9d4a9485720e918a",
     "903023b6598908936ea7c929bd761af6039577a9c3f9581064187c3049d87065",
     "04e0f816fd1c35e22065d5556215c097e799390d16661c386e0ecc84593974a61b881a8c82327687d0501862970c64565560cb5671f696"
     "048050ca66ca5f8cc7fc",
     "048f83ec9f6e4f87cc6f9dc740bdc2769725f923364f01c84148c049a39a735ebda82eac03e00112fd6a5710682767cff5361f7e819e53"
     "d8d3c3a2922e0d837aa6",
     "642f05c473c2cd79909f9a841e2f30a7", "c6be376fc7cd1301fd0a13adf3e7bffd", "b7243f4ae60440a49b3f8cab3c1fba07",
     "47d29e6666af1b7dd450d571233085d7a9866e4d49d2645e2df975489521232b",
     "3313c5cefc361d27fb16847a91c2a73b766ffa90a4839122a9b70a2f6bd1d6df"},
    {"server", "", "626e0cdc7b14c9db3e52a0b1b3a768c98e37852d5db30febe0497b14eae8c254",
     "07adb3db6bc623d3399726bfdbfd3d15a58ea776ab8a308b00392621291f9633",
     "04f88fb71c99bfffaea370966b7eb99cd4be0ff1a7d335caac4211c4afd855e2e15a873b298503ad8ba1d9cbb9a392d2ba309b48bfd787"
     "9aefd0f2cea6009763b0",
     "b6a4fc8dbb629d4ba51d6f91ed1532cf87adec98f25dd153a75accafafedec16",
     "040c269d6be017dccb15182ac6bfcd9e2a14de019dd587eaf4bdfd353f031101e7cca177f8eb362a6e83e7d5e729c0732e1b528879c086"
     "f39ba0f31a9661bd34db",
     "0445ee233b8ecb51ebd6e7da3f307e88a1616bae2166121221fdc0dadb986afaf3ec8a988dc9c626fa3b99f58a7ca7c9b844bb3e8dd955"
     "4aafc5b53813504c1cbe",
     "005184ff460da2ce59062c87733c299c", "f3da53604f0aeecea5a33be7bddf6edf", "9e3f86848736f159bd92b6e107ec6799",
     "bc9f9bbe99f26d0b2260e6456e05a86196a3307ec6663a18bf6ac825736533b2",
     "c2370e1bf813b086dff0d834e74425a06e6390f48f5411900276dcccc5a297ec"},
    {"", "", "7bf46c454b4c1b25799527d896508afd5fc62ef4ec59db1efb49113063d70cca",
     "8cef65df64bb2d0f83540c53632de911b5b24b3eab6cc74a97609fd659e95473",
     "04a65b367a3f613cf9f0654b1b28a1e3a8a40387956c8ba6063e8658563890f46ca1ef6a676598889fc28de2950ab8120b79a5ef1ea4c9"
     "f44bc98f585634b46d66",
     "d7a66f64074a84652d8d623a92e20c9675c61cb5b4f6a0063e4648a2fdc02d53",
     "04589f13218822710d98d8b2123a079041052d9941b9cf88c6617ddb2fcc0494662eea8ba6b64692dc318250030c6af045cb738bc81ba3"
     "5b043c3dcb46adf6f58d",
     "041a3c03d51b452537ca2a1fea6110353c6d5ed483c4f0f86f4492ca3f378d40a994b4477f93c64d928edbbcd3e85a7c709b7ea73ee979"
     "86ce3d1438e135543772",
     "fc6374762ba5cf11f4b2caa08b2cd1b9", "5dbd2f477166b7fb6d61febbd77a5563", "7689b4654407a5faeffdc8f18359d8a3",
     "dfb4db8d48ae5a675963ea5e6c19d98d4ea028d8e898dad96ea19a80ade95dca",
     "d0f0609d1613138d354f7e95f19fb556bf52d751947241e8c7118df5ef0ae175"},
};

TEST(Spake2, RfcVectorsReproduce) {
  for (const RfcVector& v : kVectors) {
    SCOPED_TRACE(v.w);
    const QByteArray w = fromHex(v.w), x = fromHex(v.x), y = fromHex(v.y);
    const Spake2PasswordPoints points = Spake2PasswordPoints::forScalar(byteView(w));
    // Party A's share, from the same helpers.
    const QByteArray pA = P256::encode(P256::add(P256::mulBase(byteView(x)), points.wM));
    EXPECT_EQ(pA.toHex(), v.pA);

    const QByteArray idA(v.idA), idB(v.idB);
    // The callback supplies the vector's y as B's secret scalar, so pB comes out as the published
    // value.
    const Spake2BResult b = spake2B({}, byteView(idA), byteView(idB), byteView(pA), points,
                                    [&] { return SecureBytes(byteView(y)); });
    EXPECT_EQ(b.pB.toHex(), v.pB);
    EXPECT_EQ(toHex(b.keys.sharedKey), v.Ke);
    EXPECT_EQ(toHex(b.keys.clientConfirmation), v.cA);
    EXPECT_EQ(toHex(b.keys.serverConfirmation), v.cB);

    // Party A reaches the same K and so the same transcript and keys.
    const EcPoint kA = P256::mul(P256::add(P256::decode(byteView(b.pB)), P256::neg(points.wN)), byteView(x));
    EXPECT_EQ(P256::encode(kA).toHex(), v.K);
    // The items must stand in this order, names, shares, K and w, since the keys come from a hash
    // over the whole transcript; swapping two items would change each of them.
    const QByteArray tt = spake2Transcript({byteView(idA), byteView(idB), byteView(pA), byteView(b.pB),
                                            byteView(P256::encode(kA)), byteView(w)});
    const Spake2Keys a = spake2KeySchedule(byteView(tt), {});
    EXPECT_EQ(toHex(a.clientConfirmation), v.cA);
    EXPECT_EQ(toHex(a.serverConfirmation), v.cB);
  }
}

TEST(Spake2, RefusesSharesThatAreNotPoints) {
  const QByteArray w = fromHex("2ee57912099d31560b3a44b1184b9b4866e904c49d12ac5042c97dca461b1a5f");
  const Spake2PasswordPoints points = Spake2PasswordPoints::forScalar(byteView(w));
  // pA = w·M makes K the point at infinity.
  const QByteArray wM = P256::encode(points.wM);
  // This share is a valid curve point and decodes without trouble; the refusal comes only once w·M
  // is taken away and nothing is left. The error is kBadPoint, the same as for bytes that are no
  // point.
  EXPECT_EQ(formatErrorOf([&] { spake2B({}, {}, {}, byteView(wM), points); }), kBadPoint);
  // The tag and length are right for an uncompressed point, so the refusal has to come from the
  // coordinates.
  const QByteArray garbage(65, '\x04');
  EXPECT_EQ(formatErrorOf([&] { spake2B({}, {}, {}, byteView(garbage), points); }), kBadPoint);
}

}  // namespace
}  // namespace kv::crypto
