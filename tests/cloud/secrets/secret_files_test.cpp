// Secure storage where no Secret Service answers: the files, their
// permissions, the plain warning, and the secret commands' checks.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "commands/secret_commands.h"
#include "secrets/secret_files.h"
#include "secrets/secure_storage.h"

namespace secret_files_cases {

namespace fs = std::filesystem;
using namespace lumivora;

namespace {

// No session bus: libsecret cannot reach any Secret Service.
const bool no_bus = [] { return setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1) == 0; }();

// Runs secure storage with the session bus address pointing at a path where no bus listens, so
// set, get and delete fall back to one file per key. That address is set as the program's statics
// start, before any test, and SetUp checks that it took. Each test works in its own temporary
// folder; the storage folder below it is left for the first write to create. Most checks compare
// what the calls answer with what lies on disk, and the last test goes through the commands, which
// add a key check and the update gate.
class SecretFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(no_bus);
    std::string pattern = (fs::temp_directory_path() / "lumivora-secrets-XXXXXX").string();
    // mkdtemp replaces the X's in the string itself, so the pattern must be writable, and base can
    // be taken from it only afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    base = pattern;
    where.file_folder = base / "app" / "secure-storage";
  }
  void TearDown() override { fs::remove_all(base); }

  mode_t mode_of(const fs::path& p) {
    struct stat st {};
    // lstat looks at the path itself, so a link would show its own mode and not its target's.
    EXPECT_EQ(::lstat(p.c_str(), &st), 0);
    // Drops the file type bits, leaving a value that compares directly with 0700 or 0600.
    return st.st_mode & 0777;
  }

  fs::path base;
  secrets::SecureStorageLocation where;
};

TEST_F(SecretFilesTest, StoresReadsAndDeletesInUserOnlyFiles) {
  // Capturing starts before the first write so that the warning given along the way is caught.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(secrets::secure_storage_set(where, "oauth.access-token", "token-1"));
  EXPECT_FALSE(secrets::secure_storage_encrypted());
  const std::string warning = testing::internal::GetCapturedStderr();
  EXPECT_NE(warning.find("\"event\":\"secure-storage-unencrypted\""), std::string::npos) << warning;
  EXPECT_NE(warning.find("NOT encrypted"), std::string::npos) << warning;

  const auto file = secrets::secret_file_path(where.file_folder, "oauth.access-token");
  EXPECT_EQ(mode_of(where.file_folder), 0700);
  EXPECT_EQ(mode_of(file), 0600);
  // Two layers are opened here: the outcome of the read, then the optional value. A key with no
  // secret is a successful read holding nullopt, as checked after the delete below.
  EXPECT_EQ(**secrets::secure_storage_get(where, "oauth.access-token"), "token-1");

  ASSERT_TRUE(secrets::secure_storage_set(where, "oauth.access-token", "token-2"));
  EXPECT_EQ(**secrets::secure_storage_get(where, "oauth.access-token"), "token-2");
  // Only the final file remains: no temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(where.file_folder), fs::directory_iterator()), 1);

  ASSERT_TRUE(secrets::secure_storage_delete(where, "oauth.access-token"));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(*secrets::secure_storage_get(where, "oauth.access-token"), std::nullopt);
  EXPECT_TRUE(secrets::secure_storage_delete(where, "oauth.access-token"));  // nothing there is no failure
}

TEST_F(SecretFilesTest, ValuesKeepEveryByteUpToTheLimit) {
  const std::string empty;
  // The length is given because the constructor would otherwise stop at the NUL and keep only "a".
  const std::string with_nul("a\0b", 3);
  // Text that looks like a storage marker is still an ordinary value and must come back unchanged.
  const std::string marker = "\x1flumivora-secure-storage:dpapi:v1";
  const std::string full(secrets::kMaxSecretBytes, 'x');
  for (const auto& value : {empty, with_nul, marker, std::string("\xf0\x9f\x94\x91 key"), full}) {
    ASSERT_TRUE(secrets::secure_storage_set(where, "k", value));
    auto read = secrets::secure_storage_get(where, "k");
    // Both layers are checked: an empty secret has to read as an empty string, not as none.
    ASSERT_TRUE(read && *read) << (read ? "none" : read.error().message());
    // Compares inside EXPECT_TRUE, so a failure prints the size and not the whole value.
    EXPECT_TRUE(**read == value) << value.size();
  }
  // One byte over the limit, where the full value in the loop was accepted.
  auto too_big = secrets::secure_storage_set(where, "k", std::string(secrets::kMaxSecretBytes + 1, 'x'));
  EXPECT_EQ(too_big.error(), "Secret is too large for secure storage");
  EXPECT_TRUE(**secrets::secure_storage_get(where, "k") == full);  // a refused set changes nothing
}

TEST_F(SecretFilesTest, RefusesFilesAndFoldersItDidNotMake) {
  ASSERT_TRUE(secrets::secure_storage_set(where, "k", "v"));
  const auto file = secrets::secret_file_path(where.file_folder, "k");

  // Written past the set call, which would refuse this size, so that the read has to apply the
  // limit itself.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string(secrets::kMaxSecretBytes + 1, 'x');
  EXPECT_EQ(secrets::secure_storage_get(where, "k").error(), "Secure storage contained an oversized value");
  // The bytes FF and FE never occur in UTF-8.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << "\xff\xfe";
  EXPECT_EQ(secrets::secure_storage_get(where, "k").error(), "Secure storage contained invalid text");

  // A link put in place of a file is not followed.
  fs::remove(file);
  std::ofstream(base / "elsewhere") << "planted";
  // The target is an ordinary readable file, so only the link can be the reason for the refusal.
  // The error is ELOOP, which Linux gives when a link is opened with O_NOFOLLOW.
  fs::create_symlink(base / "elsewhere", file);
  EXPECT_EQ(secrets::secure_storage_get(where, "k").error(),
            "The secret could not be read: Too many levels of symbolic links (os error 40)");
  // A failed write says what failed before the system's words.
  const auto blocked = secrets::secret_file_path(where.file_folder, "blocked");
  // A folder with something in it stands under the secret's file name, and a file cannot take its
  // place.
  fs::create_directories(blocked / "inside");
  const auto refused = secrets::secure_storage_set(where, "blocked", "v");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("The secret could not be saved: ")) << refused.error();
  EXPECT_EQ(std::distance(fs::directory_iterator(where.file_folder), fs::directory_iterator()), 2)
      << "the link and the folder in the way: no temporary left";

  // A folder others may enter is closed again before anything is written.
  fs::permissions(where.file_folder, fs::perms(0755));
  // The set succeeds and narrows the mode from 0755 to 0700 rather than refusing the folder.
  ASSERT_TRUE(secrets::secure_storage_set(where, "other", "v"));
  EXPECT_EQ(mode_of(where.file_folder), 0700);

  // A link in place of the folder is refused.
  fs::rename(where.file_folder, base / "moved");
  // The moved folder is still this user's and has mode 0700, so the link alone causes the refusal.
  fs::create_directory_symlink(base / "moved", where.file_folder);
  EXPECT_EQ(secrets::secure_storage_set(where, "k", "v").error(),
            "The secure-storage folder is not a private folder of this user");
}

TEST_F(SecretFilesTest, CommandsCheckTheKeyAndTheWorkGate) {
  auto state = std::make_shared<app_state::NativeState>();
  // An empty key, one of 121 characters where 120 is the limit, a slash, a space and a letter
  // outside ASCII.
  for (std::string key :
       {std::string(), std::string(121, 'a'), std::string("a/b"), std::string("a b"), std::string("caf\xc3\xa9")}) {
    EXPECT_EQ(commands::store_secret(state, where, key, "v").error(), "Invalid secure-storage key") << key;
    EXPECT_EQ(commands::read_secret(where, key).error(), "Invalid secure-storage key") << key;
    EXPECT_EQ(commands::delete_secret(state, where, key).error(), "Invalid secure-storage key") << key;
  }
  // The key check comes before the storage is touched, so not even the folder was made.
  EXPECT_FALSE(fs::exists(where.file_folder));  // nothing was stored

  const std::string longest(120, 'k');
  EXPECT_TRUE(commands::store_secret(state, where, longest, "v\"1"));
  // The command answers JSON text: the value v"1 comes back quoted with its inner quote escaped,
  // and a key never stored reads as null.
  EXPECT_EQ(*commands::read_secret(where, longest), "\"v\\\"1\"");
  EXPECT_EQ(*commands::read_secret(where, "never.stored"), "null");

  // The gate stops new writes and deletes, while reads go on.
  state->update_preparing = true;
  EXPECT_EQ(commands::store_secret(state, where, longest, "v2").error(),
            "An app update is preparing to install; new work is paused");
  EXPECT_EQ(commands::delete_secret(state, where, longest).error(),
            "An app update is preparing to install; new work is paused");
  // The first value is still there, so neither refused call changed anything.
  EXPECT_EQ(*commands::read_secret(where, longest), "\"v\\\"1\"");
  state->update_preparing = false;
  EXPECT_TRUE(commands::delete_secret(state, where, longest));
  EXPECT_EQ(*commands::read_secret(where, longest), "null");
}

}  // namespace

}  // namespace secret_files_cases
