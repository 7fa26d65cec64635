// Secure storage against a real Secret Service (run by with_secret_service.sh).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "secrets/secret_files.h"
#include "secrets/secret_service.h"
#include "secrets/secure_storage.h"

namespace secret_service_cases {

namespace fs = std::filesystem;
using namespace lumivora;

namespace {

// Runs the same storage calls with a Secret Service that answers, and checks that secrets live
// there and not in files. The fixture names a storage folder but does not create it, so its
// existence shows whether a file was written. Items in the service outlive that temporary folder,
// so each test deletes the keys it used. The last test writes files directly to check how the two
// places work together.
class SecretServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "lumivora-secrets-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    base = pattern;
    where.file_folder = base / "secure-storage";
  }
  void TearDown() override { fs::remove_all(base); }
  fs::path base;
  secrets::SecureStorageLocation where;
};

TEST_F(SecretServiceTest, KeepsSecretsInTheServiceAndNoFile) {
  testing::internal::CaptureStderr();
  for (const std::string& value :
       {std::string("access"), std::string(), std::string("x\0y", 3), std::string(secrets::kMaxSecretBytes, 'z')}) {
    // Each value replaces the one before under the same key; the empty one must read back as an
    // empty string and not as missing.
    ASSERT_TRUE(secrets::secure_storage_set(where, "oauth.refresh-token", value));
    auto read = secrets::secure_storage_get(where, "oauth.refresh-token");
    ASSERT_TRUE(read && *read) << (read ? "none" : read.error().message());
    EXPECT_TRUE(**read == value) << value.size();
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr().find("secure-storage-unencrypted"), std::string::npos);
  EXPECT_FALSE(fs::exists(where.file_folder));  // the service holds it; nothing on disk
  EXPECT_TRUE(secrets::secure_storage_encrypted());

  // Asks the service itself, past the storage layer that could also answer from a file.
  auto item = secrets::service_lookup("oauth.refresh-token");
  ASSERT_TRUE(std::holds_alternative<std::optional<std::string>>(item));

  ASSERT_TRUE(secrets::secure_storage_delete(where, "oauth.refresh-token"));
  EXPECT_EQ(*secrets::secure_storage_get(where, "oauth.refresh-token"), std::nullopt);
  // Deleting a key that is already gone succeeds.
  EXPECT_TRUE(secrets::secure_storage_delete(where, "oauth.refresh-token"));
  EXPECT_EQ(*secrets::secure_storage_get(where, "never.stored"), std::nullopt);
}

TEST_F(SecretServiceTest, KeysAreSeparateItems) {
  ASSERT_TRUE(secrets::secure_storage_set(where, "oauth.access-token", "a"));
  ASSERT_TRUE(secrets::secure_storage_set(where, "oauth.expiry", "1700000000000"));
  ASSERT_TRUE(secrets::secure_storage_delete(where, "oauth.access-token"));
  // Only the deleted key is gone; its neighbour with the same prefix keeps its value.
  EXPECT_EQ(*secrets::secure_storage_get(where, "oauth.access-token"), std::nullopt);
  EXPECT_EQ(**secrets::secure_storage_get(where, "oauth.expiry"), "1700000000000");
  ASSERT_TRUE(secrets::secure_storage_delete(where, "oauth.expiry"));
}

// A value written to a file while no service ran is still read, and moves
// into the service with the next write.
TEST_F(SecretServiceTest, FileFromATimeWithoutServiceIsReadThenReplaced) {
  // Goes straight to the file, so the service knows nothing of this value and the read has to fall
  // back to it.
  ASSERT_TRUE(secrets::write_secret_file(where.file_folder, "oauth.expiry", "from-file"));
  EXPECT_EQ(**secrets::secure_storage_get(where, "oauth.expiry"), "from-file");
  ASSERT_TRUE(secrets::secure_storage_set(where, "oauth.expiry", "in-service"));
  // The write to the service also removes the file, leaving one copy of the secret.
  EXPECT_FALSE(fs::exists(secrets::secret_file_path(where.file_folder, "oauth.expiry")));
  EXPECT_EQ(**secrets::secure_storage_get(where, "oauth.expiry"), "in-service");

  // The service and a file now hold different values for the same key. The delete must clear both,
  // or the next read would fall back to "stale".
  ASSERT_TRUE(secrets::write_secret_file(where.file_folder, "oauth.expiry", "stale"));
  ASSERT_TRUE(secrets::secure_storage_delete(where, "oauth.expiry"));
  EXPECT_EQ(*secrets::secure_storage_get(where, "oauth.expiry"), std::nullopt);
}

}  // namespace

}  // namespace secret_service_cases
