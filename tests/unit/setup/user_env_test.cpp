// The local bin folder, whole-file writes and the protected names of the user-environment steps.
#include "setup/user_env.h"

#include <gtest/gtest.h>

#include <string>

#include "support/harness.h"

namespace quillfen::setup {
namespace {

// The folder is placed under the private home's local data folder and created on the first call. A
// second call returns the same path without failing on the existing folder.
TEST(LocalBinDirTest, CreatedOnceAndStable) {
  testing::PrivateHome home;
  const auto first = local_bin_dir();
  ASSERT_TRUE(first) << error_message(first.error());
  EXPECT_EQ(*first, home.local() / "Quillfen" / "bin");
  EXPECT_TRUE(std::filesystem::is_directory(*first));
  EXPECT_EQ(local_bin_dir().value(), *first);
}

// A plain file where the Quillfen folder belongs blocks creation and is reported as Io.
TEST(LocalBinDirTest, FileInTheWayIsAnIoError) {
  testing::PrivateHome home;
  testing::write_file(home.local() / "Quillfen", "x");
  const auto dir = local_bin_dir();
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().kind, AppError::Kind::Io);
}

// Writing into a missing folder fails as Io, so write_file does not create parent folders.
TEST(WriteFileTest, FailureIsIo) {
  testing::PrivateHome home;
  const auto result = write_file(home.root() / "missing" / "config.toml", "x");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, AppError::Kind::Io);
}

// Names must be ASCII, starting with a letter or underscore followed by letters, digits or
// underscores. Empty names, embedded or trailing NULs, a non-ASCII letter and reference syntax
// such as %PATH% are refused.
TEST(PlainEnvNameTest, ALetterOrUnderscoreThenLettersDigitsUnderscores) {
  for (const char* name : {"A", "_", "FOO", "_x", "a1_B2", "OPENAI_API_KEY", "Path"}) {
    EXPECT_TRUE(is_plain_env_name(name)) << name;
  }
  for (const std::string& name :
       {std::string(), std::string("1ABC"), std::string("A-B"), std::string("A B"), std::string("A.B"),
        std::string("A=B"), std::string("=C:"), std::string("%PATH%"), std::string("A$"), std::string("\xC3\x84X"),
        std::string("Path\0x", 6), std::string("X\0", 2), std::string(1, '\0'), std::string("ProgramFiles(x86)")}) {
    EXPECT_FALSE(is_plain_env_name(name)) << name;
  }
}

// Protected names match whole and in any letter case.
TEST(ProtectedEnvNameTest, SystemNamesInAnyCase) {
  for (const char* name : {"Path",
                           "PATH",
                           "path",
                           "NEWAPI_BASE_URL",
                           "newapi_base_url",
                           "PATHEXT",
                           "ComSpec",
                           "COMSPEC",
                           "SystemRoot",
                           "windir",
                           "WINDIR",
                           "TEMP",
                           "tmp",
                           "USERPROFILE",
                           "AppData",
                           "LOCALAPPDATA",
                           "HomeDrive",
                           "HOMEPATH",
                           "PSModulePath",
                           "psmodulepath",
                           "SystemDrive",
                           "ProgramFiles",
                           "ProgramData",
                           "ALLUSERSPROFILE",
                           "CommonProgramFiles",
                           "PROCESSOR_ARCHITECTURE",
                           "OS",
                           "USERNAME",
                           "PUBLIC",
                           "ProgramW6432",
                           "CommonProgramW6432",
                           "COMPUTERNAME",
                           "USERDOMAIN",
                           "NUMBER_OF_PROCESSORS",
                           "PROCESSOR_IDENTIFIER",
                           "LOGONSERVER",
                           "DriverData"}) {
    EXPECT_TRUE(is_protected_env_name(name)) << name;
  }
  // Names that only start or end like a protected one, such as PATH_, XPATH or NEWAPI_BASE, are
  // not protected, and neither is the empty name.
  for (const char* name :
       {"", "NEWAI_API_KEY", "PATH_", "Paths", "XPATH", "TEMP2", "NEWAPI_BASE", "APPDATA_KEY", "OS2", "PUBLIC_KEY"}) {
    EXPECT_FALSE(is_protected_env_name(name)) << name;
  }
}

}  // namespace
}  // namespace quillfen::setup
