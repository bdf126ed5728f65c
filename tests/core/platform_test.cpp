/*
 * Checks autostart entries and link opening against real files and real child processes. The
 * autostart tests enable the launcher in a temporary folder and read the desktop entry back,
 * looking at its text, the quoting of the program path, its mode and the error wording. The
 * opening tests replace the opener on PATH with a script that reports its arguments through a
 * FIFO, so reading the report also waits for the child. Environment changes are made through
 * ScopedEnv objects that live no longer than the test using them.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "loop_support.h"
#include "platform/linux/xdg_autostart.h"
#include "platform/linux/xdg_open.h"
#include "test_support.h"
#include "util/atomic_file.h"
#include "util/logging.h"

namespace shiye {
namespace {

namespace fs = std::filesystem;
using shiye::testing::read_text;
using shiye::testing::ScopedEnv;
using shiye::testing::TempDir;

TEST(XdgAutostartTest, EnableWritesDesktopEntryAndDisableRemovesIt) {
  TempDir dir;
  // Neither folder has been created, so disable must cope with their absence and enable must make
  // both.
  const fs::path autostart = dir.path() / "config" / "autostart";
  XdgAutostart launcher(autostart, "/opt/shiye/bin/shiye");
  EXPECT_FALSE(launcher.is_enabled());
  EXPECT_TRUE(launcher.disable().ok()) << "nothing to remove is fine";

  ASSERT_TRUE(launcher.enable().ok());
  const fs::path entry = autostart / "com.shiye.desktop.desktop";
  EXPECT_EQ(launcher.entry_path(), entry);
  EXPECT_TRUE(launcher.is_enabled());
  EXPECT_EQ(read_text(entry),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=拾页\n"
            "Exec=/opt/shiye/bin/shiye\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  struct stat info {};
  ASSERT_EQ(::stat(entry.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  // Exactly one name in the folder shows that writing the entry left no temporary file beside it.
  EXPECT_EQ(shiye::testing::file_names(autostart),
            std::vector<std::string>{"com.shiye.desktop.desktop"});

  ASSERT_TRUE(launcher.enable().ok()) << "enabling twice is fine";
  ASSERT_TRUE(launcher.disable().ok());
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_FALSE(launcher.is_enabled());
}

TEST(XdgAutostartTest, ExecQuotesProgramPathsByDesktopEntryRules) {
  struct Case {
    std::string path;
    std::string argument;  // after the Exec quoting
    // A second layer over `argument`: desktop files escape backslashes in string values, so each
    // one doubles again. One backslash in the path becomes two by quoting and four in the file;
    // `$` becomes `\$`, then `\\$`. A percent sign is doubled once and needs no quotes.
    std::string exec;      // as written in the file
  } cases[] = {
      {"/usr/bin/shiye", "/usr/bin/shiye", "/usr/bin/shiye"},
      {"/opt/my apps/shiye", "\"/opt/my apps/shiye\"", "\"/opt/my apps/shiye\""},
      {"/opt/a$b`c\"d/shiye", "\"/opt/a\\$b\\`c\\\"d/shiye\"",
       "\"/opt/a\\\\$b\\\\`c\\\\\"d/shiye\""},
      {"/opt/a\\b/shiye", "\"/opt/a\\\\b/shiye\"", "\"/opt/a\\\\\\\\b/shiye\""},
      {"/opt/100%/shiye", "/opt/100%%/shiye", "/opt/100%%/shiye"},
      {"/opt/it's/shiye", "\"/opt/it's/shiye\"", "\"/opt/it's/shiye\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quote_exec_argument(c.path), c.argument) << c.path;
    const auto text = autostart_entry_text(c.path);
    ASSERT_TRUE(text.ok()) << c.path;
    EXPECT_NE(text->find("\nExec=" + c.exec + "\n"), std::string::npos) << *text;
  }
  // The desktop entry rules forbid an equals sign in the program path and no quoting helps, so an
  // error is the only answer.
  EXPECT_FALSE(autostart_entry_text("/opt/a=b/shiye").ok());
}

TEST(XdgAutostartTest, EnableWithSpaceInProgramPath) {
  TempDir dir;
  XdgAutostart launcher(dir.path(), "/home/u/My Apps/shiye");
  ASSERT_TRUE(launcher.enable().ok());
  EXPECT_NE(read_text(launcher.entry_path()).find("\nExec=\"/home/u/My Apps/shiye\"\n"),
            std::string::npos);
}

TEST(XdgAutostartTest, FactoryUsesConfigHomeAndProgramBesideTheRunningOne) {
  TempDir dir;
  ScopedEnv env;
  // Without this the factory would work on the autostart folder of the user running the tests.
  env.set("XDG_CONFIG_HOME", dir.path().string());
  auto launcher = make_xdg_autostart();
  ASSERT_TRUE(launcher->enable().ok());
  const fs::path entry = dir.path() / "autostart" / "com.shiye.desktop.desktop";
  // The factory must name `shiye` in the folder of the running binary, here the test program's own
  // folder.
  const fs::path self = fs::read_symlink("/proc/self/exe");
  EXPECT_NE(read_text(entry).find(
                "\nExec=" + quote_exec_argument((self.parent_path() / "shiye").string()) + "\n"),
            std::string::npos);
  EXPECT_TRUE(launcher->is_enabled());
  ASSERT_TRUE(launcher->disable().ok());
  EXPECT_FALSE(fs::exists(entry));
}

TEST(XdgAutostartTest, ProgramInBuildFolderStillGetsItsEntryWithAWarning) {
  struct Case {
    const char* name;
    bool build_folder;  // a CMakeCache.txt beside the program
  } cases[] = {{"installed", false}, {"build folder", true}};
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path bin = dir.path() / "bin";
    fs::create_directories(bin);
    if (c.build_folder) {
      std::ofstream(bin / "CMakeCache.txt") << "# cache\n";
    }
    // No file is created at this path: enable must succeed even though the program does not exist.
    XdgAutostart launcher(dir.path() / "autostart", bin / "shiye");
    shiye::testing::LogCapture log(log_lib());
    ASSERT_TRUE(launcher.enable().ok()) << c.name;
    EXPECT_NE(read_text(launcher.entry_path()).find("\nExec=" + (bin / "shiye").string() + "\n"),
              std::string::npos)
        << c.name;
    // Comparing two bools checks both directions: the warning must appear for the build folder and
    // must be absent otherwise.
    EXPECT_EQ(log.text().find("warning 自启动项指向构建目录中的程序") != std::string::npos,
              c.build_folder)
        << c.name << ": " << log.text();
  }
}

TEST(XdgAutostartTest, UnwritableFolderReportsSystemText) {
  TempDir dir;
  const fs::path blocker = dir.path() / "file";
  std::ofstream(blocker) << "x";
  // A regular file as the parent makes creating the folder fail even for root, which permission
  // bits would not.
  XdgAutostart launcher(blocker / "autostart", "/usr/bin/shiye");
  const auto status = launcher.enable();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "Not a directory");
}

// A stand-in opener on a private PATH that writes its argument count and
// arguments into a FIFO; reading the FIFO to its end waits for the script
// without any sleeping.
class FakeOpener {
 public:
  explicit FakeOpener(const std::string& name) {
    const fs::path bin = dir_.path() / "bin";
    fs::create_directories(bin);
    fifo_ = dir_.path() / "args.fifo";
    EXPECT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
    const fs::path script = bin / name;
    // The braces share one redirection, so the FIFO is opened once and its reader meets the end
    // only after the last argument.
    std::ofstream(script) << "#!/bin/sh\n"
                          << "{ printf '%s\\n' \"$#\"; for a in \"$@\"; do printf '[%s]\\n' "
                             "\"$a\"; done; } > '"
                          << fifo_.string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    // With nothing else on PATH the real opener cannot be found; the script itself gets by with
    // shell builtins.
    env_.set("PATH", bin.string());
  }
  std::string received() const {
    // Opening blocks until the script opens its end, so call this only after the opener has
    // started, or it waits forever.
    std::ifstream in(fifo_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  const fs::path& dir() const { return dir_.path(); }

 private:
  // Members are destroyed in reverse order, so env_ goes before the folder its PATH points into.
  TempDir dir_;
  ScopedEnv env_;
  fs::path fifo_;
};

TEST(XdgOpenTest, PassesTheLinkAsTheOnlyArgumentWithoutAShell) {
  FakeOpener opener("xdg-open");
  // A shell would split this at the space, cut it at `&` and `;` and run the `touch`; it must
  // arrive whole, as one argument.
  const std::string url = "https://example.com/a b?q=1&r=2;$(touch pwned)'\"`x`";
  XdgOpen xdg_open;
  ASSERT_TRUE(xdg_open.open(url).ok());
  EXPECT_EQ(opener.received(), "1\n[" + url + "]\n");
  EXPECT_FALSE(fs::exists(opener.dir() / "pwned"));
  EXPECT_FALSE(fs::exists("pwned"));
}

TEST(XdgOpenTest, OpenerThatCannotBeStartedGivesSystemText) {
  FakeOpener opener("xdg-open");
  const auto missing = XdgOpen("shiye-no-such-opener").open("https://example.com");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory");

  const fs::path not_executable = opener.dir() / "bin" / "plain-file";
  std::ofstream(not_executable) << "x";
  // The file is found on PATH but has no execute bit, which must be reported differently from a
  // missing one.
  fs::permissions(not_executable, fs::perms::owner_read | fs::perms::owner_write);
  const auto denied = XdgOpen("plain-file").open("https://example.com");
  ASSERT_FALSE(denied.ok());
  EXPECT_EQ(denied.error(), "Permission denied");
}

}  // namespace
}  // namespace shiye
