// Signature verification against keys and signatures made by the real
// minisign tool, in both of its algorithms.
#include <gtest/gtest.h>

#include "update/minisign.h"
#include "update_test_support.h"

namespace orbia::update {
namespace {

using test::base64;
using test::bytes_of;
using test::MinisignKey;

std::string verify_error(const std::string& data, const std::string& signature_b64,
                         const MinisignPublicKey& key) {
  try {
    verify_minisign(bytes_of(data), signature_b64, key);
  } catch (const UpdateError& e) {
    return e.what();
  }
  return "(verified)";
}

// Replaces line `index` (0-based) of a signature file.
std::string with_line(const std::string& file, std::size_t index, const std::string& line) {
  std::vector<std::string> lines;
  std::istringstream in(file);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  lines.at(index) = line;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

std::string line_of(const std::string& file, std::size_t index) {
  std::istringstream in(file);
  std::string l;
  for (std::size_t i = 0; i <= index; ++i) std::getline(in, l);
  return l;
}

// The signature record with its second algorithm byte replaced.
std::string relabel(const std::string& record_b64, char second) {
  std::string raw(record_b64.size(), '\0');
  std::size_t len = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(raw.data()), raw.size(), record_b64.data(),
                    record_b64.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL);
  raw.resize(len);
  raw[1] = second;
  return base64(raw);
}

struct MinisignTest : ::testing::Test {
  static void SetUpTestSuite() {
    key_ = new MinisignKey;
    other_ = new MinisignKey;
  }
  static void TearDownTestSuite() {
    delete key_;
    delete other_;
  }
  static MinisignKey* key_;
  static MinisignKey* other_;
  const std::string data = std::string("PK\x03\x04 the package bytes ") + std::string(5000, 'x');
};
MinisignKey* MinisignTest::key_ = nullptr;
MinisignKey* MinisignTest::other_ = nullptr;

TEST_F(MinisignTest, BothAlgorithmsVerifyAndAnswerTheTrustedComment) {
  const auto key = decode_public_key(key_->public_key_base64());
  for (const bool legacy : {false, true}) {
    const std::string signature = key_->sign(data, legacy);
    EXPECT_EQ(verify_minisign(bytes_of(data), base64(signature), key), "timestamp:1 file:package.zip")
        << (legacy ? "legacy" : "prehashed");
  }
}

TEST_F(MinisignTest, TheKeyFileTextAndItsBase64GiveTheSameKey) {
  const auto a = decode_public_key(key_->public_key_base64());
  const auto b = parse_public_key_file(key_->public_key_file());
  EXPECT_EQ(a.key, b.key);
  EXPECT_EQ(a.key_id, b.key_id);
}

TEST_F(MinisignTest, EveryMismatchIsRefused) {
  const auto key = decode_public_key(key_->public_key_base64());
  const std::string good = key_->sign(data);
  const std::string legacy = key_->sign(data, true);
  std::string flipped = data;
  flipped[100] ^= 1;

  struct Case {
    const char* what;
    std::string data;
    std::string signature_b64;
    const char* error_start;
  };
  const std::vector<Case> cases = {
      {"tampered package", flipped, base64(good), "signature verification failed"},
      {"tampered package, legacy signature", flipped, base64(legacy), "signature verification failed"},
      {"appended byte", data + "!", base64(good), "signature verification failed"},
      {"signed with another key", data, other_->sign_base64(data), "the signature was made with another key"},
      {"trusted comment changed", data,
       base64(with_line(good, 2, "trusted comment: timestamp:2 file:package.zip")),
       "signature verification failed: the trusted comment"},
      {"prehashed signature relabelled as legacy", data,
       base64(with_line(good, 1, relabel(line_of(good, 1), 'd'))), "signature verification failed"},
      {"legacy signature relabelled as prehashed", data,
       base64(with_line(legacy, 1, relabel(line_of(legacy, 1), 'D'))), "signature verification failed"},
      {"unknown algorithm", data, base64(with_line(good, 1, relabel(line_of(good, 1), 'X'))),
       "unsupported signature algorithm"},
      {"not base64", data, "%%%not base64%%%", "invalid base64"},
      {"base64 of something else", data, base64("hola"), "the signature is not a minisign signature"},
      {"empty", data, "", "the signature is not a minisign signature"},
      {"truncated", data, base64(good.substr(0, good.size() / 2)),
       "the signature is not a minisign signature"},
  };
  for (const auto& c : cases) {
    const std::string got = verify_error(c.data, c.signature_b64, key);
    EXPECT_EQ(got.rfind(c.error_start, 0), 0u) << c.what << "\n  gave: " << got;
  }
}

TEST_F(MinisignTest, BrokenPublicKeysAreRefused) {
  const std::string file = key_->public_key_file();
  const std::string key_line = file.substr(file.find('\n') + 1);
  const char* cases[] = {"", "%%%", "aG9sYQ=="};
  for (const char* text : cases) {
    EXPECT_THROW(decode_public_key(text), UpdateError) << text;
  }
  EXPECT_THROW(parse_public_key_file(key_line), UpdateError) << "comment line missing";
  EXPECT_THROW(parse_public_key_file("untrusted comment: x\n" + base64("Ed short") + "\n"), UpdateError);
}

}  // namespace
}  // namespace orbia::update
