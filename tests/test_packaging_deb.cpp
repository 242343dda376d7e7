// The Debian package: built by CPack from this build, named and versioned from the project's
// version (the one tolv --version prints), depending on runtime libraries only, holding the
// installed files under /usr, clean for lintian, and its tolv runs.
#include <gtest/gtest.h>

#include <iostream>
#include <regex>
#include <set>
#include <sstream>

#include "support/run.h"

namespace {

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (!l.empty()) lines.push_back(l);
    return lines;
}

} // namespace

TEST(Package, DebHoldsTolvWithRuntimeDependenciesOnly) {
    std::string out = tolvtest::temp_dir("package");
    tolvtest::RunResult cpack = tolvtest::run_shell(std::string("cd '") + TOLV_BUILD_DIR +
                                                    "' && cpack -G DEB -B '" + out + "'");
    ASSERT_EQ(cpack.status, 0) << cpack.out << cpack.err;
    const std::string version = TOLV_PROJECT_VERSION;
    std::string deb = out + "/tolv_" + version + "_amd64.deb";
    ASSERT_EQ(tolvtest::run_shell("test -s '" + deb + "'").status, 0) << cpack.out;

    // One version: the project's, in the package and in the program.
    tolvtest::RunResult field = tolvtest::run_shell("dpkg-deb -f '" + deb + "' Package Version");
    EXPECT_EQ(field.out, "Package: tolv\nVersion: " + version + "\n");
    EXPECT_EQ(tolvtest::run_tolv({"--version"}).out, "tolv " + version + "\n");

    // Dependencies as dpkg-shlibdeps found them: the libraries tolv links, no -dev package and
    // nothing the tests or benchmarks use.
    tolvtest::RunResult depends = tolvtest::run_shell("dpkg-deb -f '" + deb + "' Depends");
    std::cout << "Depends: " << depends.out;
    std::set<std::string> names;
    std::regex name(R"((?:^|,\s*)([a-z0-9][a-z0-9.+-]*))");
    for (std::sregex_iterator it(depends.out.begin(), depends.out.end(), name), end; it != end;
         ++it)
        names.insert((*it)[1]);
    for (const char *lib :
         {"libc6", "libsdl2-2.0-0", "libsndfile1", "libsamplerate0", "libpng16-16",
          "libavformat59", "libavcodec59", "libswscale6", "libswresample4"})
        EXPECT_TRUE(names.count(lib)) << lib << " missing from " << depends.out;
    for (const std::string &n : names) {
        EXPECT_EQ(n.rfind("lib", 0), 0u) << n << " is not a runtime library";
        EXPECT_EQ(n.find("-dev"), std::string::npos) << n;
        for (const char *unwanted :
             {"gtest", "gmock", "benchmark", "fftw", "kissfft", "x11"})
            EXPECT_EQ(n.find(unwanted), std::string::npos) << n << " is not needed to run tolv";
    }

    // The files of an install into /usr, and nothing else.
    tolvtest::RunResult contents = tolvtest::run_shell("dpkg-deb -c '" + deb + "'");
    std::cout << contents.out;
    std::set<std::string> files;
    for (const std::string &l : lines_of(contents.out))
        if (l[0] != 'd') files.insert(l.substr(l.find(" ./") + 3));
    std::set<std::string> expected = {
        "usr/bin/tolv",
        "usr/" TOLV_MODULE_DIR "/video.so",
        "usr/share/applications/tolv.desktop",
        "usr/share/doc/tolv/changelog.gz",
        "usr/share/doc/tolv/copyright",
        "usr/share/icons/hicolor/48x48/apps/tolv.png",
        "usr/share/icons/hicolor/scalable/apps/tolv.svg",
        "usr/share/man/man1/tolv.1.gz",
    };
    int metainfo = 0;
    for (auto it = files.begin(); it != files.end();)
        if (std::regex_match(*it, std::regex(R"(usr/share/metainfo/[^/]+\.metainfo\.xml)")))
            it = files.erase(it), metainfo++;
        else
            ++it;
    EXPECT_EQ(files, expected);
    EXPECT_EQ(metainfo, 1);

    // lintian: no error (warnings are listed in the log).
    tolvtest::RunResult lintian = tolvtest::run_shell("lintian '" + deb + "'");
    std::cout << lintian.out;
    EXPECT_EQ(lintian.status, 0) << lintian.out << lintian.err;
    for (const std::string &l : lines_of(lintian.out))
        EXPECT_NE(l.rfind("E: ", 0), 0u) << l;

    // The packaged tolv runs.
    std::string root = out + "/root";
    ASSERT_EQ(tolvtest::run_shell("dpkg-deb -x '" + deb + "' '" + root + "'").status, 0);
    tolvtest::RunResult help = tolvtest::run_shell("'" + root + "/usr/bin/tolv' -?");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("-Snumber sets the sampling rate.\n", 0), 0u) << help.out;
    // Its encoder module is found where the package put it.
    tolvtest::RunResult record = tolvtest::run_shell(
        "TOLV_AUDIO=tone:1000 TOLV_VIDEO=headless TOLV_PACE=fast TOLV_KEYS='wait:50 Esc' "
        "TOLV_RECORD='" + out + "/out.mkv' '" + root + "/usr/bin/tolv'");
    EXPECT_EQ(record.status, 0) << record.err;
    EXPECT_EQ(tolvtest::run_shell("test -s '" + out + "/out.mkv'").status, 0) << record.err;
}
