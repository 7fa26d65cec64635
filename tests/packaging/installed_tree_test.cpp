// `cmake --install` into a fresh prefix: every file a desktop program needs,
// each accepted by the desktop's validators, and the program starting from there.
#include <gtest/gtest.h>

#include "desktop_tools.h"
#include "json/json.h"
#include "program.h"

namespace lumivora::testing::packaging {
namespace {

const std::string kPrefix = LUMIVORA_TEST_PREFIX;

TEST(InstalledTree, HoldsTheProgramItsLibrariesAndItsDesktopFiles) {
  std::vector<std::string> files{"bin/lumivora", "share/applications/app.lumivora.desktop.desktop",
                                 "share/metainfo/app.lumivora.desktop.metainfo.xml",
                                 "share/mime/packages/app.lumivora.desktop.xml",
                                 "share/icons/hicolor/scalable/apps/app.lumivora.desktop.svg"};
  for (const auto& module : split(LUMIVORA_MODULE_FILES, ':')) files.push_back("lib/lumivora/" + module);
  for (const auto& file : files) EXPECT_TRUE(is_file(kPrefix + "/" + file)) << file;
  // A plain install is no package manager's copy.
  EXPECT_FALSE(is_file(kPrefix + "/lib/lumivora/package-managed"));

  for (unsigned size : {16u, 22u, 24u, 32u, 48u, 64u, 128u, 256u, 512u}) {
    const std::string dir = std::to_string(size) + "x" + std::to_string(size);
    EXPECT_EQ(png_size(kPrefix + "/share/icons/hicolor/" + dir + "/apps/app.lumivora.desktop.png"),
              std::make_pair(size, size))
        << dir;
  }
  EXPECT_NE(read_file(kPrefix + "/share/icons/hicolor/scalable/apps/app.lumivora.desktop.svg").find("<svg"),
            std::string::npos);
}

// The validators print warnings and hints with success: nothing at all must come out.
TEST(InstalledTree, DesktopEntryAndMetainfoPassTheirValidators) {
  const ToolRun entry =
      run_tool({"desktop-file-validate", kPrefix + "/share/applications/app.lumivora.desktop.desktop"});
  EXPECT_EQ(entry.code, 0) << entry.output;
  EXPECT_EQ(entry.output, "");
  const ToolRun metainfo = run_tool({"appstreamcli", "validate", "--no-net", "--pedantic", "--no-color",
                                     kPrefix + "/share/metainfo/app.lumivora.desktop.metainfo.xml"});
  EXPECT_EQ(metainfo.code, 0) << metainfo.output;
  EXPECT_EQ(metainfo.output.find("W:"), std::string::npos) << metainfo.output;
  EXPECT_NE(read_file(kPrefix + "/share/metainfo/app.lumivora.desktop.metainfo.xml")
                .find("<release version=\"" LUMIVORA_VERSION "\""),
            std::string::npos);
}

// The menu entry starts the copy under this prefix, whatever PATH the session has.
TEST(InstalledTree, DesktopEntryStartsTheInstalledProgram) {
  const std::string entry = read_file(kPrefix + "/share/applications/app.lumivora.desktop.desktop");
  EXPECT_NE(entry.find("\nExec=" + kPrefix + "/bin/lumivora %U\n"), std::string::npos) << entry;

  TempDir home;
  Program program(home, {.binary = kPrefix + "/bin/lumivora"});
  const HttpAnswer status = program.invoke("updater_status");
  ASSERT_EQ(status.status, 200) << status.body;
  EXPECT_EQ(json::parse_json(status.body).value()["currentVersion"].as_string(), LUMIVORA_VERSION);
}

}  // namespace
}  // namespace lumivora::testing::packaging
