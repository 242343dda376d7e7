// The documentation agrees with itself and with the program: the README's environment table,
// the manual's ENVIRONMENT and tolv --help name the same variables; the README's values are in the
// manual; the manual has every switch of -?.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "support/run.h"

namespace {

const std::string readme_path = std::string(TOLV_SOURCE_DIR) + "/README.md";
const std::string manual_path = std::string(TOLV_SOURCE_DIR) + "/packaging/tolv.1";

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

// A value as both documents name it: its leading word, so that `device:NAME`, `tone:F[:A]`
// and \fBdevice:\fINAME\fR all give "device"; words in capitals stand for a value and give "".
std::string value_word(std::string s) {
    size_t n = 0;
    while (n < s.size() && (std::islower((unsigned char)s[n]) ||
                            std::isdigit((unsigned char)s[n]) || std::strchr(".@+-_", s[n])))
        n++;
    return s.substr(0, n);
}

using Variables = std::map<std::string, std::set<std::string>>; // name -> value words

// The rows of the table under "## Environment": `NAME` | values | default.
Variables readme_variables(const std::string &text) {
    Variables vars;
    bool in_section = false;
    for (const std::string &l : lines_of(text)) {
        if (l.rfind("## ", 0) == 0) in_section = l == "## Environment";
        if (!in_section || l.rfind("| `", 0) != 0) continue;
        std::vector<std::string> cells;
        std::string cell;
        std::istringstream row(l.substr(1));
        while (std::getline(row, cell, '|'))
            cells.push_back(cell);
        std::smatch m;
        std::string first = cells.empty() ? "" : cells[0];
        if (!std::regex_search(first, m, std::regex("`([A-Z][A-Z0-9_]*)`"))) continue;
        std::set<std::string> &values = vars[m[1]];
        std::string cell_values = cells.size() > 1 ? cells[1] : "";
        std::regex tick("`([^`]+)`");
        for (std::sregex_iterator it(cell_values.begin(), cell_values.end(), tick), end; it != end;
             ++it)
            if (std::string w = value_word((*it)[1]); !w.empty()) values.insert(w);
    }
    return vars;
}

std::string unescape_roff(std::string s) {
    s = std::regex_replace(s, std::regex(R"(\\-)"), "-");
    s = std::regex_replace(s, std::regex(R"(\\e)"), "\\");
    s = std::regex_replace(s, std::regex(R"(\\\(..)"), "");
    return s;
}

// The words a roff line sets in bold: a .B line, the odd arguments of .BI and .BR, and
// \fB...\fR spans.
std::vector<std::string> bold_words(const std::string &line) {
    std::vector<std::string> words;
    auto args = [](const std::string &rest) {
        std::vector<std::string> a;
        std::regex arg(R"("([^"]*)\"|(\S+))");
        for (std::sregex_iterator it(rest.begin(), rest.end(), arg), end; it != end; ++it)
            a.push_back((*it)[1].matched ? (*it)[1].str() : (*it)[2].str());
        return a;
    };
    if (line.rfind(".B ", 0) == 0) {
        words = args(line.substr(3));
    } else if (line.rfind(".BI ", 0) == 0 || line.rfind(".BR ", 0) == 0) {
        std::vector<std::string> a = args(line.substr(4));
        for (size_t i = 0; i < a.size(); i += 2)
            words.push_back(a[i]);
    }
    std::regex span(R"(\\fB(.*?)\\f[RPI])");
    for (std::sregex_iterator it(line.begin(), line.end(), span), end; it != end; ++it)
        words.push_back((*it)[1]);
    for (std::string &w : words)
        w = unescape_roff(std::regex_replace(w, std::regex(R"(\\f[BIRP])"), ""));
    return words;
}

// The section .SH NAME ... up to the next .SH.
std::vector<std::string> manual_section(const std::string &text, const std::string &name) {
    std::vector<std::string> out;
    bool in = false;
    for (const std::string &l : lines_of(text)) {
        if (l.rfind(".SH ", 0) == 0)
            in = l == ".SH " + name || l == ".SH \"" + name + "\"";
        else if (in)
            out.push_back(l);
    }
    return out;
}

// ENVIRONMENT: each variable is a .TP item at the outer level (values may nest in .RS).
Variables manual_variables(const std::string &text) {
    Variables vars;
    int depth = 0;
    bool tag_next = false;
    std::string current;
    for (const std::string &l : manual_section(text, "ENVIRONMENT")) {
        if (l.rfind(".RS", 0) == 0) depth++;
        if (l.rfind(".RE", 0) == 0) depth--;
        if (l == ".TP" && depth == 0) {
            tag_next = true;
            continue;
        }
        if (tag_next) {
            tag_next = false;
            std::smatch m;
            if (std::regex_match(l, m, std::regex(R"(\.B ([A-Z][A-Z0-9_]*))"))) {
                current = m[1];
                vars[current];
                continue;
            }
        }
        if (current.empty()) continue;
        for (const std::string &w : bold_words(l))
            if (std::string v = value_word(w); !v.empty()) vars[current].insert(v);
    }
    return vars;
}

// --help: the lines of its "Environment:" block that begin with a variable's name.
std::set<std::string> help_variables(const std::string &out) {
    std::set<std::string> vars;
    bool in = false;
    for (const std::string &l : lines_of(out)) {
        if (l == "Environment:")
            in = true;
        else if (l.empty())
            in = false;
        std::smatch m;
        if (in && std::regex_match(l, m, std::regex(R"(  ([A-Z][A-Z0-9_]+)\s.*)")))
            vars.insert(m[1]);
    }
    return vars;
}

// Every "TOLV_..." string literal in the program's sources: the variables it reads.
std::set<std::string> code_variables() {
    tolvtest::RunResult r =
        tolvtest::run_shell(std::string("grep -rhoE '\"TOLV_[A-Z0-9_]+\"' '") + TOLV_SOURCE_DIR +
                            "/src' '" + TOLV_SOURCE_DIR + "/platform'");
    std::set<std::string> vars;
    for (const std::string &l : lines_of(r.out))
        vars.insert(l.substr(1, l.size() - 2));
    return vars;
}

std::string names(const std::set<std::string> &s) {
    std::string out;
    for (const std::string &v : s)
        out += (out.empty() ? "" : ", ") + v;
    return out;
}

} // namespace

TEST(Documentation, ReaderAndFixtureFindVariablesAndValues) {
    // The readers themselves, on a small fixture of each form.
    Variables readme =
        readme_variables("## Environment\n\n| variable | values | default |\n"
                         "|---|---|---|\n"
                         "| `TOLV_A` | `dev`, `dev:NAME`; `t:F[:A]`; `@PATH`; `-` | `dev` |\n"
                         "| `TOLV_B` | a number | 1 |\n\n## Next\n| `TOLV_C` | `x` | |\n");
    EXPECT_EQ(readme, (Variables{{"TOLV_A", {"dev", "t", "@", "-"}}, {"TOLV_B", {}}}));
    Variables manual =
        manual_variables(".SH ENVIRONMENT\n.TP\n.B TOLV_A\nDefault \\fBdev\\fP.\n"
                         ".RS\n.TP\n.BI dev: NAME\nx\n.TP\n.BI t: F\\fR[\\fB:\\fPA\\fR]\n"
                         ".TP\n.B \\-\n.RE\n.TP\n.B TOLV_B\n\\fB@\\fP\\fIPATH\\fP\n"
                         ".SH FILES\n.TP\n.B TOLV_C\n");
    EXPECT_EQ(manual, (Variables{{"TOLV_A", {"dev", "t", "-"}}, {"TOLV_B", {"@"}}}));
}

// Whoever adds a variable adds it to the README's table, the manual and --help; the failure
// names each place it is missing from.
TEST(Documentation, ReadmeManualHelpAndCodeNameTheSameVariables) {
    Variables readme = readme_variables(tolvtest::read_file(readme_path));
    Variables manual = manual_variables(tolvtest::read_file(manual_path));
    tolvtest::RunResult help = tolvtest::run_tolv({"--help"}, {{"TOLV_VIDEO", "headless"}});
    ASSERT_EQ(help.status, 0);
    std::set<std::string> in_help = help_variables(help.out);
    ASSERT_GE(readme.size(), 8u) << "the README's table under \"## Environment\" was not found";

    std::set<std::string> all(in_help.begin(), in_help.end());
    for (auto &[k, v] : readme)
        all.insert(k);
    for (auto &[k, v] : manual)
        all.insert(k);
    for (const std::string &var : all) {
        std::vector<std::string> missing;
        if (!readme.count(var)) missing.push_back("the README's environment table (README.md)");
        if (!manual.count(var)) missing.push_back("the manual's ENVIRONMENT (packaging/tolv.1)");
        if (!in_help.count(var)) missing.push_back("tolv --help (platform/about/about.cpp)");
        std::string where;
        for (const std::string &m : missing)
            where += "\n  missing from " + m;
        EXPECT_TRUE(missing.empty()) << var << where;
    }
}

TEST(Documentation, EveryVariableTheCodeReadsIsInTheReadme) {
    Variables readme = readme_variables(tolvtest::read_file(readme_path));
    std::set<std::string> in_code = code_variables();
    EXPECT_TRUE(in_code.count("TOLV_AUDIO")) << "the sources were not searched";
    for (const std::string &var : in_code)
        EXPECT_TRUE(readme.count(var)) << var
                                       << " is read by the code (src/, platform/) but not in the "
                                          "README's environment table, the manual and --help";
}

TEST(Documentation, ManualNamesEveryValueTheReadmeNames) {
    Variables readme = readme_variables(tolvtest::read_file(readme_path));
    Variables manual = manual_variables(tolvtest::read_file(manual_path));
    for (auto &[var, values] : readme) {
        std::set<std::string> missing;
        for (const std::string &v : values)
            if (!manual[var].count(v)) missing.insert(v);
        EXPECT_TRUE(missing.empty()) << var << ": the README names " << names(missing)
                                     << "; the manual (packaging/tolv.1) does not set them in bold";
    }
}

TEST(Documentation, ManualHasEverySwitchTheHelpLists) {
    tolvtest::RunResult help = tolvtest::run_tolv({"-?"}, {{"TOLV_VIDEO", "headless"}});
    ASSERT_EQ(help.status, 0);
    std::set<std::string> in_manual;
    for (const std::string &l : manual_section(tolvtest::read_file(manual_path), "OPTIONS"))
        for (std::string w : bold_words(l)) {
            while (!w.empty() && std::strchr(",.;", w.back()))
                w.pop_back();
            in_manual.insert(w);
        }
    // Each line begins with its switch, its value in lower case ("-Snumber", "-W3[,alpha]",
    // "-Wfilename"); the last also names "or -H".
    std::set<std::string> switches;
    for (const std::string &l : lines_of(help.out)) {
        std::smatch m;
        if (std::regex_search(l, m, std::regex(R"(^(-[A-Z?][A-Z0-9]?))"))) switches.insert(m[1]);
        if (std::regex_search(l, m, std::regex(R"( or (-[A-Z]))"))) switches.insert(m[1]);
    }
    EXPECT_EQ(switches.size(), 19u) << names(switches);
    for (const std::string &sw : switches)
        EXPECT_TRUE(in_manual.count(sw)) << sw << " is not in bold in the manual's OPTIONS";
}

TEST(Documentation, ManualSectionsAreAllThere) {
    std::string manual = tolvtest::read_file(manual_path);
    for (const char *section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "KEYS", "ENVIRONMENT",
                                "SETTINGS FILE", "EXIT STATUS", "FILES", "EXAMPLES", "SEE ALSO"}) {
        SCOPED_TRACE(section);
        EXPECT_FALSE(manual_section(manual, section).empty());
    }
}
