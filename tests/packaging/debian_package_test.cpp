// The package `cpack -G DEB` makes: its control data, its files, and the copy
// it installs telling the updater that the package manager delivers updates.
#include <gtest/gtest.h>

#include <filesystem>

#include "desktop_tools.h"
#include "json/json.h"
#include "program.h"

namespace lumivora::testing::packaging {
namespace {

namespace fs = std::filesystem;

std::string the_package() {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(LUMIVORA_TEST_DEB_DIR, ec))
    if (entry.path().extension() == ".deb") return entry.path().string();
  return {};
}

// The value of a control field ("Depends: a, b" gives "a, b").
std::string field(const std::string& control, const std::string& name) {
  const auto at = control.find("\n " + name + ": ");
  if (at == std::string::npos) return {};
  const auto start = at + name.size() + 4;
  return control.substr(start, control.find('\n', start) - start);
}

TEST(DebianPackage, ControlDataNamesItsLibrariesAndNoMaintainerScripts) {
  const std::string deb = the_package();
  ASSERT_FALSE(deb.empty()) << "no .deb in " << LUMIVORA_TEST_DEB_DIR;
  EXPECT_EQ(fs::path(deb).filename().string(), "lumivora_" LUMIVORA_VERSION "_amd64.deb");
  const ToolRun info = run_tool({"dpkg-deb", "--info", deb});
  ASSERT_EQ(info.code, 0) << info.output;
  EXPECT_EQ(field(info.output, "Package"), "lumivora");
  EXPECT_EQ(field(info.output, "Version"), LUMIVORA_VERSION);
  EXPECT_EQ(field(info.output, "Architecture"), "amd64");
  // Found by dpkg-shlibdeps in the program and in each run-time library it opens.
  const std::string depends = field(info.output, "Depends");
  for (const char* library : {"libc6 ", "libstdc++6 ", "libsqlite3-0 ", "libwebkit2gtk-4.1-0 ", "libgtk-3-0 ",
                              "libavcodec59 ", "libheif1 ", "libsecret-1-0 ", "libcurl4 ", "libsodium23 "})
    EXPECT_NE(depends.find(library), std::string::npos) << library << " missing from: " << depends;

  const ToolRun control = run_tool({"sh", "-c", "dpkg-deb --ctrl-tarfile \"$1\" | tar -t", "sh", deb});
  ASSERT_EQ(control.code, 0) << control.output;
  for (const auto& member : split(control.output, '\n'))
    EXPECT_TRUE(member == "./" || member == "./control" || member == "./md5sums") << "control member " << member;
}

TEST(DebianPackage, InstallsOnlyUnderUsrOwnedByRoot) {
  const std::string deb = the_package();
  ASSERT_FALSE(deb.empty());
  const ToolRun contents = run_tool({"dpkg-deb", "--contents", deb});
  ASSERT_EQ(contents.code, 0) << contents.output;
  std::vector<std::string> paths;
  for (const auto& line : split(contents.output, '\n')) {
    const auto fields = split(line, ' ');
    ASSERT_GE(fields.size(), 6u) << line;
    EXPECT_EQ(fields[1], "root/root") << line;
    paths.push_back(fields.back());
    EXPECT_TRUE(paths.back() == "./" || paths.back().starts_with("./usr/")) << line;
  }
  for (const std::string want :
       {"./usr/bin/lumivora", "./usr/lib/lumivora/package-managed", "./usr/lib/lumivora/lumivora-window.so",
        "./usr/lib/lumivora/page-extension/lumivora-page-extension.so",
        "./usr/share/applications/app.lumivora.desktop.desktop",
        "./usr/share/metainfo/app.lumivora.desktop.metainfo.xml", "./usr/share/mime/packages/app.lumivora.desktop.xml",
        "./usr/share/icons/hicolor/256x256/apps/app.lumivora.desktop.png"})
    EXPECT_NE(std::find(paths.begin(), paths.end(), want), paths.end()) << want;
}

// The package's copy, unpacked: its menu entry names /usr/bin, and it reports
// the download page even when started from an AppImage that passed its
// $APPIMAGE down; a plain install started so would replace that AppImage.
TEST(DebianPackage, ItsCopyReportsTheDownloadPageDelivery) {
  const std::string deb = the_package();
  ASSERT_FALSE(deb.empty());
  TempDir unpacked;
  const ToolRun extract = run_tool({"dpkg-deb", "-x", deb, unpacked.path()});
  ASSERT_EQ(extract.code, 0) << extract.output;
  const std::string entry = read_file(unpacked.path() + "/usr/share/applications/app.lumivora.desktop.desktop");
  EXPECT_NE(entry.find("\nExec=/usr/bin/lumivora %U\n"), std::string::npos) << entry;

  for (const auto& [program, mode] :
       {std::pair{unpacked.path() + "/usr/bin/lumivora", "download-page"},
        std::pair{std::string(LUMIVORA_TEST_PREFIX) + "/bin/lumivora", "install-and-relaunch"}}) {
    TempDir home;
    Program copy(home, {.env = {{"APPIMAGE", home.path() + "/Browser.AppImage"}}, .binary = program});
    const HttpAnswer status = copy.invoke("updater_status");
    const HttpAnswer capabilities = copy.invoke("app_capabilities");
    ASSERT_EQ(status.status, 200) << status.body;
    ASSERT_EQ(capabilities.status, 200) << capabilities.body;
    EXPECT_EQ(json::parse_json(status.body).value()["deliveryMode"].as_string(), mode) << program;
    EXPECT_EQ(json::parse_json(capabilities.body).value()["updateDeliveryMode"].as_string(), mode) << program;
  }
}

}  // namespace
}  // namespace lumivora::testing::packaging
