// cmake --install into a temporary prefix puts every file in place, each one usable (the
// manual renders, the desktop entry and the metainfo validate, the icons are tolv's screen),
// and the uninstall target takes exactly those files and the directories it made back out.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <set>

#include "support/png.h"
#include "support/run.h"

namespace {

const std::string build_dir = TOLV_BUILD_DIR;
const std::string manifest = build_dir + "/tolv_install_manifest.txt";

// Installs are serialised, and the manifest of the user's own last install is put back.
class InstallGuard {
  public:
    InstallGuard() {
        fd_ = open((build_dir + "/test-install.lock").c_str(), O_CREAT | O_RDWR, 0644);
        if (fd_ >= 0) flock(fd_, LOCK_EX);
        had_ = access(manifest.c_str(), F_OK) == 0;
        if (had_) saved_ = tolvtest::read_file(manifest);
    }
    ~InstallGuard() {
        if (had_)
            tolvtest::write_file(manifest, saved_);
        else
            unlink(manifest.c_str());
        if (fd_ >= 0) close(fd_);
    }

  private:
    int fd_;
    bool had_;
    std::string saved_;
};

std::set<std::string> entries(const std::string &prefix, const char *type) {
    tolvtest::RunResult r = tolvtest::run_shell("cd '" + prefix + "' && find . -mindepth 1 -type " +
                                                type + " | sed 's|^\\./||' | sort");
    std::set<std::string> out;
    size_t at = 0;
    for (size_t nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1)
        out.insert(r.out.substr(at, nl - at));
    return out;
}

const std::set<std::string> installed_files = {
    "bin/tolv",
    TOLV_MODULE_DIR "/video.so",
    "share/applications/tolv.desktop",
    "share/doc/tolv/changelog.gz",
    "share/doc/tolv/copyright",
    "share/icons/hicolor/48x48/apps/tolv.png",
    "share/icons/hicolor/scalable/apps/tolv.svg",
    "share/man/man1/tolv.1.gz",
};

// The colours of tolv's default screen, as its snapshots widen them.
const std::array<uint8_t, 3> background = {0x00, 0x00, 0x51}, bars = {0x79, 0x8e, 0xf3};

void check_files(const std::string &p) {
    // The binary runs from there.
    tolvtest::RunResult version = tolvtest::run_shell("'" + p + "/bin/tolv' --version");
    EXPECT_EQ(version.out, std::string("tolv ") + TOLV_PROJECT_VERSION + "\n");
    // And records, through the encoder module installed beside it.
    const std::string video = tolvtest::temp_dir("install-record") + "/out.mkv";
    tolvtest::RunResult record = tolvtest::run_shell(
        "TOLV_AUDIO=tone:1000 TOLV_VIDEO=headless TOLV_PACE=fast TOLV_KEYS='wait:50 Esc' "
        "TOLV_RECORD='" + video + "' '" + p + "/bin/tolv'");
    EXPECT_EQ(record.status, 0) << record.err;
    EXPECT_EQ(tolvtest::run_shell("test -s '" + video + "'").status, 0) << record.err;

    // The manual renders without a warning and is the whole page.
    tolvtest::RunResult man =
        tolvtest::run_shell("MANWIDTH=80 man --warnings -l '" + p + "/share/man/man1/tolv.1.gz'");
    EXPECT_EQ(man.status, 0) << man.err;
    EXPECT_EQ(man.err, "");
    for (const char *text : {"tolv - real-time audio spectrum analyser", "SYNOPSIS", "--version",
                             "ENVIRONMENT", "TOLV_AUDIO", "EXIT STATUS", "SEE ALSO"})
        EXPECT_NE(man.out.find(text), std::string::npos) << text;
    EXPECT_NE(man.out.find(std::string("tolv ") + TOLV_PROJECT_VERSION), std::string::npos)
        << "the page's footer names the version";

    // The menu entry starts tolv in a window on the default capture device.
    std::string desktop = p + "/share/applications/tolv.desktop";
    tolvtest::RunResult dfv = tolvtest::run_shell("desktop-file-validate '" + desktop + "'");
    EXPECT_EQ(dfv.status, 0) << dfv.out << dfv.err;
    EXPECT_EQ(dfv.out + dfv.err, "");
    std::string entry = tolvtest::read_file(desktop);
    for (const char *line : {"\nExec=tolv\n", "\nIcon=tolv\n", "\nTerminal=false\n",
                             "\nCategories=AudioVideo;Audio;\n"})
        EXPECT_NE(entry.find(line), std::string::npos) << line;

    // The metainfo validates and carries the screenshot's caption and this release.
    tolvtest::RunResult xml = tolvtest::run_shell("ls '" + p + "'/share/metainfo/*.metainfo.xml");
    ASSERT_EQ(xml.status, 0) << "no metainfo installed";
    std::string metainfo = xml.out.substr(0, xml.out.find('\n'));
    tolvtest::RunResult as =
        tolvtest::run_shell("appstreamcli validate --no-net '" + metainfo + "'");
    EXPECT_EQ(as.status, 0) << as.out << as.err;
    std::string meta = tolvtest::read_file(metainfo);
    EXPECT_NE(meta.find("<caption>"), std::string::npos);
    EXPECT_NE(meta.find(std::string("<release version=\"") + TOLV_PROJECT_VERSION + "\""),
              std::string::npos);
    EXPECT_NE(meta.find("<launchable type=\"desktop-id\">tolv.desktop</launchable>"),
              std::string::npos);

    // Both icons show tolv's screen: its background, and its bars.
    tolvtest::RgbPng icon = tolvtest::read_rgb_png(p + "/share/icons/hicolor/48x48/apps/tolv.png");
    ASSERT_EQ(icon.width, 48);
    ASSERT_EQ(icon.height, 48);
    auto at = [&](int x, int y) {
        const uint8_t *px = &icon.rgb[3 * (y * 48 + x)];
        return std::array<uint8_t, 3>{px[0], px[1], px[2]};
    };
    EXPECT_EQ(at(0, 0), background);
    int bar_pixels = 0;
    for (int y = 0; y < 48; y++)
        for (int x = 0; x < 48; x++)
            bar_pixels += at(x, y) == bars;
    EXPECT_GT(bar_pixels, 48) << "the icon shows no bars";
    std::string svg = tolvtest::read_file(p + "/share/icons/hicolor/scalable/apps/tolv.svg");
    EXPECT_NE(svg.find("<svg xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos);
    EXPECT_NE(svg.find("viewBox=\"0 0 48 48\""), std::string::npos);
    EXPECT_NE(svg.find("fill=\"#000051\""), std::string::npos);
    EXPECT_NE(svg.find("fill=\"#798ef3\""), std::string::npos);
}

} // namespace

TEST(Install, EveryFileInPlaceAndUninstallTakesExactlyThoseAway) {
    const struct {
        const char *name;
        std::vector<std::string> before; // files of someone else's, there before the install
        std::vector<std::string> since;  // and put there after it
        int installs;                    // into the same prefix, one after the other
    } cases[] = {
        {"empty prefix", {}, {}, 1},
        {"prefix in use",
         {"bin/other", "share/applications/other.desktop", "share/man/man1/x.1"},
         {},
         1},
        {"a file added since into a directory tolv made",
         {},
         {"share/icons/hicolor/48x48/apps/o.png"},
         1},
        {"installed twice", {}, {}, 2},
    };
    auto put = [](const std::string &p, const std::vector<std::string> &files) {
        for (const std::string &f : files) {
            tolvtest::run_shell("mkdir -p \"$(dirname '" + p + "/" + f + "')\"");
            tolvtest::write_file(p + "/" + f, "not tolv's\n");
        }
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        InstallGuard guard;
        std::string p = tolvtest::temp_dir("install");
        put(p, c.before);
        std::set<std::string> dirs_before = entries(p, "d");

        for (int i = 0; i < c.installs; i++) {
            tolvtest::RunResult install =
                tolvtest::run_shell("cmake --install '" + build_dir + "' --prefix '" + p + "'");
            ASSERT_EQ(install.status, 0) << install.out << install.err;
        }
        std::set<std::string> expected = installed_files;
        expected.insert(c.before.begin(), c.before.end());
        std::set<std::string> files = entries(p, "f");
        std::set<std::string> metainfo;
        for (auto it = files.begin(); it != files.end();)
            if (it->rfind("share/metainfo/", 0) == 0 &&
                it->find(".metainfo.xml") != std::string::npos)
                metainfo.insert(*it), it = files.erase(it);
            else
                ++it;
        EXPECT_EQ(files, expected);
        EXPECT_EQ(metainfo.size(), 1u);
        check_files(p);
        put(p, c.since);

        // What stays: the others' files, the directories that were there, and those that
        // hold a file put there since.
        std::set<std::string> stay(c.before.begin(), c.before.end()), stay_dirs = dirs_before;
        for (const std::string &f : c.since) {
            stay.insert(f);
            for (size_t slash = f.find('/'); slash != std::string::npos;
                 slash = f.find('/', slash + 1))
                stay_dirs.insert(f.substr(0, slash));
        }
        tolvtest::RunResult uninstall =
            tolvtest::run_shell("cmake --build '" + build_dir + "' --target uninstall");
        ASSERT_EQ(uninstall.status, 0) << uninstall.out << uninstall.err;
        EXPECT_EQ(entries(p, "f"), stay);
        EXPECT_EQ(entries(p, "d"), stay_dirs) << "only the directories tolv made are gone";

        // Once removed, there is nothing to remove, and it says so.
        tolvtest::RunResult again =
            tolvtest::run_shell("cmake --build '" + build_dir + "' --target uninstall");
        EXPECT_NE(again.status, 0);
        EXPECT_NE((again.out + again.err).find("uninstall: nothing installed"), std::string::npos)
            << again.out << again.err;
    }
}
