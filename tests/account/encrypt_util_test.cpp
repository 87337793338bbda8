// encrypt_util_test.cpp - CEncryptUtil: RC4 against published test vectors, the keystream's
// behaviour over one and two calls, and the refused arguments.
#include <cstring>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "account/encrypt_util.h"
#include "support/hex.h"
#include "support/keystream.h"

namespace {

using tuc::CEncryptUtil;
using tuc::RC4_STATE;

using tuc_test::Hex;

// The keystream of `key` from its first byte.
std::vector<unsigned char> Keystream(const std::vector<unsigned char>& key, int n) {
    // The string is built from iterators, so zero bytes inside the key are kept and its length is
    // the vector's.
    const std::string stream = tuc_test::Keystream(std::string(key.begin(), key.end()), n);
    // Callers index into the result at fixed offsets, so a short stream is reported here first, at
    // its cause. This is a non-fatal check: the vector is still returned as it is.
    EXPECT_EQ(static_cast<std::size_t>(n), stream.size());
    return std::vector<unsigned char>(stream.begin(), stream.end());
}

// Transforms a copy of `text` in place and returns it as hex, two digits a byte. The text must not
// be empty, because Crypt returns 0 for a length of 0 and the check below would fail.
std::string Crypted(const std::string& key, const std::string& text) {
    std::vector<unsigned char> data(text.begin(), text.end());
    CEncryptUtil cipher;
    EXPECT_EQ(1, cipher.Crypt(key.data(), static_cast<int>(key.size()),
                              reinterpret_cast<char*>(data.data()), static_cast<int>(data.size())));
    return Hex(data);
}

// The offset counts bytes from the start of the keystream, beginning at 0, and the 16 bytes are
// written as 32 lowercase hex digits.
struct Block {
    int offset;
    const char* keystream;  // 16 bytes at `offset`
};

// One key in hex with the places where its keystream is checked. All blocks of a key are compared
// against a single generated stream.
struct Vector6229 {
    const char* key;
    std::vector<Block> blocks;
};

// RFC 6229, "Test Vectors for the Stream Cipher RC4", section 2: the keystream of each key at
// a selection of the offsets that the RFC lists (0, 16, 240, 256, 1008, 1024, 4080, 4096).
// The first seven keys are 0x01 0x02 ... of 40 to 256 bits; the other seven (section 2's
// second set) have bytes of 0x80 and above, so they also show that key bytes are unsigned.
const std::vector<Vector6229>& Rfc6229() {
    // Within a set the keys overlap: in the first, a shorter key is the beginning of a longer one,
    // and in the second it is the end. Their keystreams still differ from the first byte (b2, 29,
    // 97, ed for the first four), so a key cut or extended by mistake shows at offset 0.
    static const std::vector<Vector6229> vectors = {
        {"0102030405",
         {{0, "b2396305f03dc027ccc3524a0a1118a8"},
          {16, "6982944f18fc82d589c403a47a0d0919"},
          {240, "28cb1132c96ce286421dcaadb8b69eae"},
          {256, "1cfcf62b03eddb641d77dfcf7f8d8c93"},
          {1008, "45129048e6a0ed0b56b490338f078da5"},
          {1024, "30abbcc7c20b01609f23ee2d5f6bb7df"},
          {4080, "068326a2118416d21f9d04b2cd1ca050"},
          {4096, "ff25b58995996707e51fbdf08b34d875"}}},
        {"01020304050607",
         {{0, "293f02d47f37c9b633f2af5285feb46b"},
          {16, "e620f1390d19bd84e2e0fd752031afc1"},
          {240, "914f02531c9218810df60f67e338154c"},
          {256, "d0fdb583073ce85ab83917740ec011d5"},
          {1008, "f3b9a7e3b297bf9ad804512f9063eff1"},
          {1024, "8ecb67a9ba1f55a5a067e2b026a3676f"},
          {4080, "f3172ceffc3b3d997c85ccd5af1a950c"},
          {4096, "e74b0b9731227fd37c0ec08a47ddd8b8"}}},
        {"0102030405060708",
         {{0, "97ab8a1bf0afb96132f2f67258da15a8"},
          {16, "8263efdb45c4a18684ef87e6b19e5b09"},
          {240, "9636ebc9841926f4f7d1f362bddf6e18"},
          {256, "d0a990ff2c05fef5b90373c9ff4b870a"},
          {1008, "273c9c4b27f322e4e716ef53a47de7a4"},
          {1024, "c6d0e7b226259fa9023490b26167ad1d"},
          {4080, "d5fa5a3469d29aaaf83d23589db8c85b"},
          {4096, "3fb46e2c8f0f068edce8cdcd7dfc5862"}}},
        {"0102030405060708090a",
         {{0, "ede3b04643e586cc907dc21851709902"},
          {16, "03516ba78f413beb223aa5d4d2df6711"},
          {240, "3cfd6cb58ee0fdde640176ad0000044d"},
          {256, "48532b21fb6079c9114c0ffd9c04a1ad"},
          {1008, "a64f70af88ae56b6f87581c0e23e6b08"},
          {1024, "f449031de312814ec6f319291f4a0516"},
          {4080, "1f135ed14ce60a91369d2322bef25e3c"},
          {4096, "08b6be45124a43e2eb77953f84dc8553"}}},
        {"0102030405060708090a0b0c0d0e0f10",
         {{0, "9ac7cc9a609d1ef7b2932899cde41b97"},
          {16, "5248c4959014126a6e8a84f11d1a9e1c"},
          {240, "065902e4b620f6cc36c8589f66432f2b"},
          {256, "d39d566bc6bce3010768151549f3873f"},
          {1008, "e7a72574f8782ae26aabcf9ebcd66065"},
          {1024, "bdf0324e6083dcc6d3cedd3ca8c53c16"},
          {4080, "ff38265c1642c1abe8d3c2fe5e572bf8"},
          {4096, "a36a4c301ae8ac13610ccbc12256cacc"}}},
        {"0102030405060708090a0b0c0d0e0f101112131415161718",
         {{0, "0595e57fe5f0bb3c706edac8a4b2db11"},
          {16, "dfde31344a1af769c74f070aee9e2326"},
          {240, "b06b9b1e195d13d8f4a7995c4553ac05"},
          {256, "6bd2378ec341c9a42f37ba79f88a32ff"},
          {1008, "2753cc83988afa3e1688a1d3b42c9a02"},
          {1024, "93610d523d1d3f0062b3c2a3bbc7c7f0"},
          {4080, "29a0b8aed54a132324c62e423f54b4c8"},
          {4096, "3cb0f3b5020a98b82af9fe154484a168"}}},
        {"0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20",
         {{0, "eaa6bd25880bf93d3f5d1e4ca2611d91"},
          {16, "cfa45c9f7e714b54bdfa80027cb14380"},
          {240, "114ae344ded71b35f2e60febad727fd8"},
          {256, "02e1e7056b0f623900496422943e97b6"},
          {1008, "c799b596738f6b018c76c74b1759bd90"},
          {1024, "7fec5bfd9f9b89ce6548309092d7e958"},
          {4080, "a13a7c79c7e119b5ab0296ab28c300b9"},
          {4096, "f3e4c0a2e02d1d01f7f0a74618af2b48"}}},
        {"833222772a",
         {{0, "80ad97bdc973df8a2e879e92a497efda"},
          {16, "20f060c2f2e5126501d3d4fea10d5fc0"},
          {240, "faa148e99046181fec6b2085f3b20ed9"},
          {256, "f0daf5bab3d596839857846f73fbfe5a"},
          {1008, "6da453dbf81e82334a3d8866cb50a1e3"},
          {1024, "7828d074119cab5c22b294d7a9bfa0bb"},
          {4080, "6349d126a37afcba89794f9804914fdc"},
          {4096, "bf42c3018c2f7c66bfde524975768115"}}},
        {"1910833222772a",
         {{0, "bc9222dbd3274d8fc66d14ccbda6690b"},
          {16, "7ae627410c9a2be693df5bb7485a63e3"},
          {240, "3f0931aa03defb300f060103826f2a64"},
          {256, "beaa9ec8d59bb68129f3027c96361181"},
          {1008, "626f5f4dce652501f3087d39c92cc349"},
          {1024, "42daac6a8f9ab9a7fd137c6037825682"},
          {4080, "ecd0e96602be7f8d5092816cccf2c2e9"},
          {4096, "027881fab4993a1c262024a94fff3f61"}}},
        {"641910833222772a",
         {{0, "bbf609de9413172d07660cb680716926"},
          {16, "46101a6dab43115d6c522b4fe93604a9"},
          {240, "cbe1fff21c96f3eef61e8fe0542cbdf0"},
          {256, "347938bffa4009c512cfb4034b0dd1a7"},
          {1008, "0211c7c6190c9efd1237c34c8f2e06c4"},
          {1024, "bda64f65276d2aacb8f90212203a808e"},
          {4080, "6b6b098d0c293bc2993d80bf0518b6d9"},
          {4096, "8170cc3ccd92a698621b939dd38fe7b9"}}},
        {"8b37641910833222772a",
         {{0, "ab65c26eddb287600db2fda10d1e605c"},
          {16, "bb759010c29658f2c72d93a2d16d2930"},
          {240, "b901e8036ed1c383cd3c4c4dd0a6ab05"},
          {256, "3d25ce4922924c55f064943353d78a6c"},
          {1008, "8bab26fbc2c12b0f13e2ab185eabf241"},
          {1024, "31185a6d696f0cfa9b42808b38e132a2"},
          {4080, "438dd5eafea0111b6f36b4b938da2a68"},
          {4096, "5f6bfc73815874d97100f086979357d8"}}},
        {"ebb46227c6cc8b37641910833222772a",
         {{0, "720c94b63edf44e131d950ca211a5a30"},
          {16, "c366fdeacf9ca80436be7c358424d20b"},
          {240, "b3394a40aabf75cba42282ef25a0059f"},
          {256, "4847d81da4942dbc249defc48c922b9f"},
          {1008, "b60595514f24bc9fe522a6cad7393644"},
          {1024, "b515a8c5011754f59003058bdb81514e"},
          {4080, "a2221a11b833ccb498a59540f0545f4a"},
          {4096, "5bbeb4787d59e5373fdbea6c6f75c29b"}}},
        {"c109163908ebe51debb46227c6cc8b37641910833222772a",
         {{0, "54b64e6b5a20b5e2ec84593dc7989da7"},
          {16, "c135eee237a85465ff97dc03924f45ce"},
          {240, "cfcc922fb4a14ab45d6175aabbf2d201"},
          {256, "837b87e2a446ad0ef798acd02b94124f"},
          {1008, "349682bf588eaa52d0aa1560346aeafa"},
          {1024, "f5854cdb76c889e3ad63354e5f7275e3"},
          {4080, "63edd684fb826282fe528f9c0e9237bc"},
          {4096, "e4dd2e98d6960fae0b43545456743391"}}},
        {"1ada31d5cf688221c109163908ebe51debb46227c6cc8b37641910833222772a",
         {{0, "dd5bcb0018e922d494759d7c395d02d3"},
          {16, "c8446f8f77abf737685353eb89a1c9eb"},
          {240, "af3e30f9c095045938151575c3fb9098"},
          {256, "f8cb6274db99b80b1d2012a98ed48f0e"},
          {1008, "5f40d59ec1b03b33738efa60b2255d31"},
          {1024, "3477c7f764a41baceff90bf14f92b7cc"},
          {4080, "d5a39e3dfcc50280bac4a6b5aa0dca7d"},
          {4096, "370b1c1fe655916d97fd0d47ca1d72b8"}}},
    };
    return vectors;
}

TEST(AccountRc4, MatchesRfc6229Keystreams) {
    for (const Vector6229& v : Rfc6229()) {
        const std::vector<unsigned char> key = tuc_test::UnhexBytes(v.key);
        // 4112 is 4096 + 16, the end of the last block listed. A new block at a higher offset
        // needs a longer stream here, or the comparison below reads past the vector's end.
        const std::vector<unsigned char> stream = Keystream(key, 4112);
        for (const Block& b : v.blocks) {
            // Blocks at 256 and beyond depend on the permutation as changed by all the bytes
            // before them, so they catch errors in the running state that the first block can't
            // show.
            EXPECT_EQ(b.keystream, Hex(stream.data() + b.offset, 16))
                << "key " << v.key << " (" << key.size() * 8 << " bits), offset " << b.offset;
        }
    }
}

// The classic vectors published with RC4 (the 1994 posting and the widely quoted ones):
// key, plaintext, ciphertext.
TEST(AccountRc4, MatchesClassicVectors) {
    // Each ciphertext byte is the plaintext byte XOR the keystream byte. The first one here is
    // 'P', 0x50, XOR 0xeb, which gives 0xbb.
    EXPECT_EQ("bbf316e8d940af0ad3", Crypted("Key", "Plaintext"));
    EXPECT_EQ("1021bf0420", Crypted("Wiki", "pedia"));
    EXPECT_EQ("4543cb48deea40ac797757fb1333", Crypted("Secret", "Attack at dawn"));

    EXPECT_EQ("75b7878099e0c596",
              Crypted(tuc_test::Unhex("0123456789abcdef"), tuc_test::Unhex("0123456789abcdef")));
    // Zero bytes as text leave the keystream itself in the buffer. It agrees with the check above,
    // which has the same key: 0x74 XOR the text byte 0x01 is 0x75, and 0x94 XOR 0x23 is 0xb7.
    EXPECT_EQ("7494c2e7104b0879",
              Crypted(tuc_test::Unhex("0123456789abcdef"), std::string(8, '\0')));
    EXPECT_EQ("de188941a3375d3a", Crypted(std::string(8, '\0'), std::string(8, '\0')));
    EXPECT_EQ("d6a141a7ec3c38dfbd61", Crypted(tuc_test::Unhex("ef012345"), std::string(10, '\0')));
}

// Key lengths at both ends of the accepted range, with bytes below and above 0x80. The
// expected keystreams were computed with an RC4 implementation independent of this one.
TEST(AccountRc4, KeyLengthsOneAndTwoHundredFiftyFive) {
    // The two samples cover bytes 0 to 31 and bytes 4080 to 4095 of one keystream, so both the key
    // schedule and a long run of the generator are checked.
    struct Case {
        std::vector<unsigned char> key;
        const char* first32;
        const char* at4080;
    };
    std::vector<unsigned char> ascending, descending;
    // Makes two keys of 255 bytes, the longest length that Crypt accepts: ascending holds 0 to
    // 254, descending holds 255 down to 1.
    for (int k = 0; k < 255; ++k) {
        ascending.push_back(static_cast<unsigned char>(k));
        descending.push_back(static_cast<unsigned char>(255 - k));
    }
    const std::vector<Case> cases = {
        {{0x00},
         "de188941a3375d3a8a061e67576e926dc71a7fa3f0cceb97452b4d3227965f9e",
         "7ede28a08de6f99743ca6805c5ca5568"},
        {{0x01},
         "06080e0e182029293933495766768783a1b5cae0f766117c4c6885a3c2e2a349",
         "9f80ba4f89a1908d9eff8cab8e94ec86"},
        {{0x7f},
         "828e59aaa598d9d95bf7f4fb1f953f7c1e3e6eb09b76ed58927310f25fdba8bd",
         "47cdeb718f1d97bd6eccd6c75b67ba52"},
        {{0x80},
         "798b60fe87057c21c8a860efc73b902061bf3b7adfda06da4ff1fdf831dacf6f",
         "a6ad1987f9457009a166ca05ee13dfff"},
        {{0xff},
         "6d252f2470531bb0394b93b4c46fdd9ce8bcf0f16edbbbd3ed4573ec5198b8e6",
         "a814b949fff0a446d7010d507e81a622"},
        {ascending, "5e2eb7b20d86864f73d39dd95c5a1525d51905d9a65aa2d297908146cdbd4883",
         "20a9ac74fe18676a592135aed653f793"},
        {descending, "2ef8cd77a97824fef60e05feaede477c1b0a28808ad506cbacd9b1a3158b1e33",
         "476b6edaa88dca9e21e5ce78b7484819"},
    };
    for (const Case& c : cases) {
        // 4096 is 4080 + 16, just enough for the second sample.
        const std::vector<unsigned char> stream = Keystream(c.key, 4096);
        EXPECT_EQ(c.first32, Hex(stream.data(), 32)) << "key length " << c.key.size();
        EXPECT_EQ(c.at4080, Hex(stream.data() + 4080, 16)) << "key length " << c.key.size();
    }
}

TEST(AccountRc4, TwiceRestoresTheBuffer) {
    const std::string key = "QWPEV42mtvg9&%6oxhr";
    char data[64];
    // The values step by 7 and wrap at 256: 3, 10, 17 and so on, with k = 63 giving 444, which is
    // stored as 188. The 64 bytes are all different and lie on both sides of 0x80, so sign
    // handling is exercised too.
    for (int k = 0; k < 64; ++k) data[k] = static_cast<char>(k * 7 + 3);
    char original[64];
    std::memcpy(original, data, sizeof data);
    CEncryptUtil cipher;
    // 19 is the key's length without its terminating zero. Passing one more would make the zero
    // part of the key and change the keystream.
    ASSERT_EQ(1, cipher.Crypt(key.data(), 19, data, 64));
    // Without this check, a Crypt that returned 1 and left the data alone would pass the test.
    EXPECT_NE(0, std::memcmp(original, data, sizeof data));
    // XOR with the same keystream twice cancels out. This works because the second call starts
    // again at keystream byte 0; a cipher that carried on from byte 64 would not restore the data.
    ASSERT_EQ(1, cipher.Crypt(key.data(), 19, data, 64));
    EXPECT_EQ(0, std::memcmp(original, data, sizeof data));
}

TEST(AccountRc4, RefusedArgumentsChangeNothing) {
    CEncryptUtil cipher;
    // The array is larger than the longest accepted key, so the call with length 256 stays within
    // it and its refusal comes from the length alone. Elements after the first three are zero.
    const char key[300] = {1, 2, 3};
    char data[8] = {10, 11, 12, 13, 14, 15, 16, 17};
    const char original[8] = {10, 11, 12, 13, 14, 15, 16, 17};
    EXPECT_EQ(0, cipher.Crypt(key, 0, data, 8));
    // One above the upper limit of 255. With 0 and -1 this covers both sides of the accepted
    // range.
    EXPECT_EQ(0, cipher.Crypt(key, 256, data, 8));
    EXPECT_EQ(0, cipher.Crypt(key, -1, data, 8));
    // From here on the key length is valid, so these four calls test the null pointers and the
    // data length one at a time.
    EXPECT_EQ(0, cipher.Crypt(nullptr, 5, data, 8));
    EXPECT_EQ(0, cipher.Crypt(key, 5, nullptr, 8));
    EXPECT_EQ(0, cipher.Crypt(key, 5, data, 0));
    EXPECT_EQ(0, cipher.Crypt(key, 5, data, -3));
    // This comparison has to come before the accepted calls below, which do change the data. It
    // covers all seven refused calls at once.
    EXPECT_EQ(0, std::memcmp(original, data, sizeof data));
    // The ends of the range are accepted.
    EXPECT_EQ(1, cipher.Crypt(key, 1, data, 8));
    // 255 is the longest accepted key. The output isn't compared here; the key length test above
    // covers the bytes for this length.
    EXPECT_EQ(1, cipher.Crypt(key, 255, data, 8));
}

// Each Crypt restarts the keystream: bytes 10 to 19 done by a second call get keystream bytes
// 0 to 9 again, where one call over the whole buffer gives them bytes 10 to 19.
TEST(AccountRc4, EachCryptRestartsTheKeystream) {
    const std::vector<unsigned char> key = tuc_test::UnhexBytes("0102030405");
    // Twenty bytes are enough for both halves: 0 to 9 for the restarted piece and 10 to 19 for the
    // single call.
    const std::vector<unsigned char> stream = Keystream(key, 20);
    const char* k = reinterpret_cast<const char*>(key.data());
    CEncryptUtil cipher;

    // The buffers start as zeros, so after Crypt they hold the keystream bytes themselves and can
    // be compared with `stream` directly.
    unsigned char two[20] = {};
    ASSERT_EQ(1, cipher.Crypt(k, 5, reinterpret_cast<char*>(two), 10));
    ASSERT_EQ(1, cipher.Crypt(k, 5, reinterpret_cast<char*>(two) + 10, 10));
    unsigned char one[20] = {};
    ASSERT_EQ(1, cipher.Crypt(k, 5, reinterpret_cast<char*>(one), 20));
    // For b = 0, two[0] and two[10] both equal stream[0], while one[10] equals stream[10]. A
    // caller that splits a buffer over several Crypt calls therefore gets a different result from
    // one that doesn't.
    for (int b = 0; b < 10; ++b) {
        EXPECT_EQ(stream[b], two[b]);
        EXPECT_EQ(stream[b], two[10 + b]);
        EXPECT_EQ(stream[10 + b], one[10 + b]);
    }
    // The loop leaves out the first ten bytes of `one`; this compares all twenty.
    EXPECT_EQ(Hex(stream), Hex(one, 20));
}

// One ScheduleKey and two ApplyKeystream calls over consecutive pieces continue one keystream.
TEST(AccountRc4, ApplyKeystreamContinuesAcrossCalls) {
    const std::vector<unsigned char> key = tuc_test::UnhexBytes("833222772a");
    const char* k = reinterpret_cast<const char*>(key.data());
    CEncryptUtil cipher;
    // The splits include an empty first call (0), which must leave the state alone, and a last
    // call of a single byte (299). 255 and 256 lie at the point where RC4's first index wraps
    // round.
    for (int split : {0, 1, 7, 16, 255, 256, 299}) {
        RC4_STATE state;
        // The state is filled by ScheduleKey before its first use. It is scheduled anew for each
        // split, since the calls below advance it.
        cipher.ScheduleKey(state, k, 5);
        unsigned char pieces[300] = {};
        cipher.ApplyKeystream(state, reinterpret_cast<char*>(pieces), split);
        // The second call gets the same state and the rest of the 300 bytes: with a split of 7 it
        // does bytes 7 to 299.
        cipher.ApplyKeystream(state, reinterpret_cast<char*>(pieces) + split, 300 - split);

        // A separate state with its own schedule is needed, because `state` is already 300 bytes
        // into its keystream.
        RC4_STATE whole;
        cipher.ScheduleKey(whole, k, 5);
        unsigned char once[300] = {};
        cipher.ApplyKeystream(whole, reinterpret_cast<char*>(once), 300);
        EXPECT_EQ(0, std::memcmp(pieces, once, sizeof once)) << "split at " << split;
        // Equal output alone would not show a difference in the state that only affects later
        // bytes, so both indices and the permutation are compared as well.
        EXPECT_EQ(whole.i, state.i);
        EXPECT_EQ(whole.j, state.j);
        EXPECT_EQ(0, std::memcmp(whole.perm, state.perm, sizeof whole.perm));
    }
}

TEST(AccountRc4, ScheduleKeyFillsAPermutationWithIndicesZero) {
    CEncryptUtil cipher;
    RC4_STATE state;
    // Values other than zero, so that the zeros checked below must come from ScheduleKey and not
    // from whatever the memory held.
    state.i = 77;
    state.j = 99;
    cipher.ScheduleKey(state, "\x80\xff\x01", 3);
    EXPECT_EQ(0, state.i);
    EXPECT_EQ(0, state.j);
    std::vector<bool> seen(256, false);
    // There are 256 entries, so if each is from 0 to 255 and none repeats, every value occurs
    // exactly once. The range is asserted first because the value then serves as an index into
    // `seen`.
    for (int v : state.perm) {
        ASSERT_GE(v, 0);
        ASSERT_LT(v, 256);
        EXPECT_FALSE(seen[static_cast<std::size_t>(v)]);
        seen[static_cast<std::size_t>(v)] = true;
    }
    // Published RC4 for the key 80 ff 01 (as unsigned bytes) from the schedule's state.
    unsigned char data[16] = {};
    // This comes after the checks on the indices, because applying the keystream moves them on
    // from zero.
    cipher.ApplyKeystream(state, reinterpret_cast<char*>(data), 16);
    EXPECT_EQ(Hex(Keystream({0x80, 0xff, 0x01}, 16)), Hex(data, 16));
}

TEST(AccountRc4, ApplyKeystreamIgnoresEmptyData) {
    CEncryptUtil cipher;
    RC4_STATE state;
    cipher.ScheduleKey(state, "abc", 3);
    // A full copy of the state, to show that ignored calls don't use up any keystream.
    const RC4_STATE before = state;
    // Null data with a positive length. The two calls after it have valid data with a length of
    // zero and a negative one.
    cipher.ApplyKeystream(state, nullptr, 5);
    char byte = 5;
    cipher.ApplyKeystream(state, &byte, 0);
    cipher.ApplyKeystream(state, &byte, -1);
    EXPECT_EQ(5, byte);
    // Comparing raw bytes is sound because the structure has no padding: ClassShape below asserts
    // that its size is exactly 258 values of 4 bytes.
    EXPECT_EQ(0, std::memcmp(&before, &state, sizeof state));
}

TEST(AccountRc4, ClassShape) {
    static_assert(std::has_virtual_destructor<CEncryptUtil>::value, "virtual destructor");
    // A data member added to the class would make it larger than one pointer and stop the build
    // here. The thread test below shares one object, which relies on there being no such state.
    static_assert(sizeof(CEncryptUtil) == sizeof(void*), "no data members, only the vtable");
    static_assert(sizeof(RC4_STATE) == 258 * 4, "permutation of 256 and two indices, 32 bits");
    CEncryptUtil* cipher = new CEncryptUtil;
    delete cipher;  // through a pointer to the class
}

// No shared state: threads transforming at once get the single-threaded result.
TEST(AccountRc4, ThreadsAreIndependent) {
    // The reference result is computed before any thread starts and is then only read, so the
    // threads can share it without a lock.
    const std::vector<unsigned char> expected = Keystream(tuc_test::UnhexBytes("0102030405"), 1000);
    std::vector<std::thread> threads;
    // One int for each thread. Elements of a vector of int can be written at the same time from
    // different threads, which does not hold for a vector of bool, whose elements may share a
    // byte.
    std::vector<int> ok(8, 0);
    CEncryptUtil shared;
    for (int t = 0; t < 8; ++t) {
        // `t` is captured by value because the loop goes on changing it while the threads run. The
        // rest is captured by reference and outlives them, since they are joined below.
        threads.emplace_back([&, t] {
            int good = 1;
            for (int round = 0; round < 200; ++round) {
                std::vector<unsigned char> data(1000, 0);
                // The return value needs no check of its own: a refused call would leave the zeros
                // in place, and these differ from the expected keystream.
                shared.Crypt("\x01\x02\x03\x04\x05", 5, reinterpret_cast<char*>(data.data()), 1000);
                if (data != expected) good = 0;
            }
            ok[static_cast<std::size_t>(t)] = good;
        });
    }
    // All threads must have finished before `ok` is read, and joining also makes their writes
    // visible here.
    for (auto& th : threads) th.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(1, ok[static_cast<std::size_t>(t)]) << "thread " << t;
}

}  // namespace
