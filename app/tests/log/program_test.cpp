// The real executable, started the way a user starts it, with its logging set up from the
// environment. Each run gets its own data folder and, where possible, its own network namespace
// (so parallel runs do not share port 8080). The program opens its window on a virtual display
// of this test's own.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "json/reader.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

fs::path program_path() {
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "ve-zirezuzira";
}

// One virtual display for the whole test program; Xvfb picks a free display number itself and
// reports it, so parallel test programs never race for one.
class VirtualDisplay {
  public:
    static const std::string& name() {
        static VirtualDisplay display;
        return display.name_;
    }

  private:
    VirtualDisplay() {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            setsid();
            const std::string fd = std::to_string(fds[1]);
            const int null = ::open("/dev/null", O_RDWR);
            dup2(null, 1);
            dup2(null, 2);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1400x900x24",
                   "-nolisten", "tcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        ::close(fds[1]);
        pollfd ready{fds[0], POLLIN, 0};
        std::string number;
        char c;
        while (poll(&ready, 1, 10000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (!number.empty()) name_ = ":" + number;
    }
    ~VirtualDisplay() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

    pid_t pid_ = -1;
    std::string name_;
};

bool can_unshare_network() {
    static const bool ok = std::system("unshare -n true >/dev/null 2>&1") == 0;
    return ok;
}

struct Outcome {
    int exit_code = -1;
    std::string out;
    std::string err;
    std::string file;  // the day's log file (all of them joined)
};

class ProgramRun {
  public:
    // `env`: variables to set (nullopt: remove). The data folder is always a fresh temp folder.
    // `exe`: the executable to run, this build's program by default.
    explicit ProgramRun(const std::map<std::string, std::optional<std::string>>& env,
                        bool block_data_folder = false, const fs::path& exe_path = program_path()) {
        std::string pattern = (fs::temp_directory_path() / "vez-prog-XXXXXX").string();
        home_ = mkdtemp(pattern.data());
        if (block_data_folder) std::ofstream(home_ / "ve-zirezuzira") << "not a folder";
        std::map<std::string, std::optional<std::string>> vars = {
            {"VE_ZIREZUZIRA_LOG", std::nullopt}, {"NO_COLOR", std::nullopt}};
        for (const auto& [k, v] : env) vars[k] = v;
        vars["XDG_DATA_HOME"] = home_.string();
        vars["XDG_CONFIG_HOME"] = (home_ / "config").string();
        vars["XDG_CACHE_HOME"] = (home_ / "cache").string();
        if (!vars.contains("DISPLAY")) vars["DISPLAY"] = VirtualDisplay::name();
        // The page's first load is the last step of the start; the probe's result file says it
        // has happened.
        std::ofstream(home_ / "probe.js") << "return true;";
        vars["VE_ZIREZUZIRA_TEST_PROBE"] = (home_ / "probe.js").string();
        // Root in a test namespace: the web view's sandbox cannot be set up there.
        vars["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1";
        std::vector<std::string> entries;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            if (!vars.contains(entry.substr(0, entry.find('=')))) entries.push_back(entry);
        }
        for (const auto& [k, v] : vars) {
            if (v) entries.push_back(k + "=" + *v);
        }
        std::vector<char*> envp;
        for (auto& e : entries) envp.push_back(e.data());
        envp.push_back(nullptr);

        std::string exe = exe_path.string();
        std::string unshare = "/usr/bin/unshare", net = "-n";
        std::vector<char*> argv;
        if (can_unshare_network()) {
            argv = {unshare.data(), net.data(), exe.data(), nullptr};
        } else {
            argv = {exe.data(), nullptr};
        }
        const std::string out = (home_ / "stdout").string(), err = (home_ / "stderr").string();
        pid_ = fork();
        if (pid_ == 0) {
            const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(o, 1);
            dup2(e, 2);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
    }
    ~ProgramRun() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        // The web view's processes end a little after the program and may still be writing
        // their caches into the folder while it is removed.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        std::error_code ec;
        while (fs::remove_all(home_, ec), ec && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
    }

    const fs::path& home() const { return home_; }
    fs::path log_dir() const { return home_ / "ve-zirezuzira" / "logs"; }

    // The window's page has loaded (so the start sequence and the start-up hook are over) and
    // every line logged so far is in the file as well as on the console. Nothing here assumes
    // how long any of it takes: on a heavily loaded machine the start has taken more than 30 s.
    bool wait_until_started(std::chrono::seconds limit = 120s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (waitpid(pid_, &status_, WNOHANG) == pid_) {
                reaped_ = true;
                return false;
            }
            if (fs::exists(home_ / "probe.js.result") && file_settled()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    // For a start that did not finish: how the process ended, if it did, and what it said.
    std::string what_happened() const {
        std::string text = reaped_ ? (WIFEXITED(status_)
                                          ? "exited with code " + std::to_string(WEXITSTATUS(status_))
                                          : "ended by signal " + std::to_string(WTERMSIG(status_)))
                                   : "still running";
        return text + "; stderr: " + read_file(home_ / "stderr");
    }

    Outcome finish() {
        if (!reaped_) {
            kill(pid_, SIGTERM);
            waitpid(pid_, &status_, 0);
            reaped_ = true;
        }
        Outcome o;
        o.exit_code = WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
        o.out = read_file(home_ / "stdout");
        o.err = read_file(home_ / "stderr");
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(log_dir(), ec))
            o.file += read_file(entry.path());
        return o;
    }

    // Waits for the process to end by itself.
    Outcome wait_exit(std::chrono::seconds limit = 30s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!reaped_ && std::chrono::steady_clock::now() < deadline) {
            if (waitpid(pid_, &status_, WNOHANG) == pid_)
                reaped_ = true;
            else
                std::this_thread::sleep_for(10ms);
        }
        return finish();
    }

  private:
    // The file holds as many lines as stdout, or stdout is empty (nothing logged at all).
    bool file_settled() const {
        const auto count = [](const std::string& s) {
            return std::count(s.begin(), s.end(), '\n');
        };
        std::string file;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(log_dir(), ec))
            file += read_file(entry.path());
        return count(file) >= count(read_file(home_ / "stdout"));
    }

    fs::path home_;
    pid_t pid_ = -1;
    int status_ = 0;
    bool reaped_ = false;
};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

TEST(Program, StartLineInBothSinks) {
    ProgramRun run({});
    ASSERT_TRUE(run.wait_until_started()) << run.what_happened();
    const Outcome o = run.finish();
    const std::string log_dir = run.log_dir().string();

    // Console: styled by default; the start line ends with the version quoted, the folder plain.
    EXPECT_TRUE(contains(o.out, "\x1b["));
    const auto console = lines_of(o.out);
    ASSERT_FALSE(console.empty());
    EXPECT_TRUE(contains(console[0], "Starting VE Zirezuzira"));
    EXPECT_TRUE(
        console[0].ends_with("\x1b[3mversion\x1b[0m\x1b[2m=\x1b[0m\"1.0.0\" "
                             "\x1b[3mlog_dir\x1b[0m\x1b[2m=\x1b[0m" +
                             log_dir))
        << console[0];

    // File: first line is the start line, keys in order.
    EXPECT_FALSE(contains(o.file, "\x1b"));
    const auto file = lines_of(o.file);
    ASSERT_FALSE(file.empty());
    vez::json::Reader reader(file[0]);
    ASSERT_TRUE(reader.begin_object());
    std::vector<std::string> keys;
    std::map<std::string, std::string> scalars;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string_view key;
    while (reader.next_member(key) == vez::json::Step::Item) {
        const std::string k(key);
        keys.push_back(k);
        if (k == "fields") {
            ASSERT_TRUE(reader.begin_object());
            std::string_view field;
            while (reader.next_member(field) == vez::json::Step::Item) {
                const std::string name(field);
                std::string value;
                ASSERT_TRUE(reader.read_string(value));
                fields.emplace_back(name, value);
            }
            ASSERT_TRUE(reader.end_object());
        } else if (k == "line_number") {
            vez::json::Number n;
            ASSERT_TRUE(reader.read_number(n));
            EXPECT_GT(n.u64, 0u);
        } else {
            ASSERT_TRUE(reader.read_string(scalars[k]));
        }
    }
    ASSERT_TRUE(reader.end_object() && reader.finish()) << reader.error()->text();
    EXPECT_EQ(keys, (std::vector<std::string>{"timestamp", "level", "fields", "target", "filename",
                                              "line_number", "threadId"}));
    EXPECT_EQ(
        fields,
        (std::vector<std::pair<std::string, std::string>>{
            {"message", "Starting VE Zirezuzira"}, {"version", "1.0.0"}, {"log_dir", log_dir}}));
    EXPECT_EQ(scalars["level"], "INFO");
    EXPECT_EQ(scalars["target"], "ve_zirezuzira");
    EXPECT_EQ(scalars["filename"], "app/src/main.cpp");
    EXPECT_EQ(scalars["threadId"], "ThreadId(1)");
    EXPECT_EQ(scalars["timestamp"].size(), 27u);
}

TEST(Program, FilterFromTheEnvironment) {
    struct Case {
        std::optional<std::string> value;
        bool start_line;   // INFO ve_zirezuzira
        bool state_debug;  // DEBUG ve_zirezuzira::state "AppState initialized"
    };
    const Case cases[] = {
        {std::nullopt, true, true},
        {"info", true, false},
        {"warn,bogus=loud", true, true},  // one bad piece: the defaults
        {"warn,ve_zirezuzira::state=debug", false, true},
        {"error", false, false},
    };
    for (const auto& c : cases) {
        const std::string label = c.value.value_or("<unset>");
        ProgramRun run({{"VE_ZIREZUZIRA_LOG", c.value}, {"NO_COLOR", "1"}});
        ASSERT_TRUE(run.wait_until_started()) << run.what_happened() << label;
        const Outcome o = run.finish();
        for (const std::string* sink : {&o.out, &o.file}) {
            EXPECT_EQ(contains(*sink, "Starting VE Zirezuzira"), c.start_line) << label;
            EXPECT_EQ(contains(*sink, "AppState initialized"), c.state_debug) << label;
            EXPECT_FALSE(contains(*sink, "TRACE")) << label;
        }
        EXPECT_FALSE(contains(o.out, "bogus")) << label;
        EXPECT_EQ(o.err, "") << label;
    }
}

TEST(Program, EmptyFilterWritesNothingAnywhere) {
    ProgramRun run({{"VE_ZIREZUZIRA_LOG", std::string()}});
    ASSERT_TRUE(run.wait_until_started()) << run.what_happened();
    const Outcome o = run.finish();
    EXPECT_EQ(o.exit_code, 0);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.file, "");
    EXPECT_TRUE(fs::exists(run.log_dir()));
}

TEST(Program, NoColorDropsEscapesOnlyWhenNonEmptyText) {
    // Bytes that are not UTF-8 are no text: styling stays on.
    for (const auto& [value, styled] :
         {std::pair{"1", false}, std::pair{"", true}, std::pair{"\xff\xfe", true}}) {
        ProgramRun run({{"NO_COLOR", std::string(value)}});
        ASSERT_TRUE(run.wait_until_started()) << run.what_happened();
        const Outcome o = run.finish();
        EXPECT_EQ(contains(o.out, "\x1b"), styled) << "NO_COLOR=" << value;
        EXPECT_TRUE(contains(o.out, "Starting VE Zirezuzira"));
        EXPECT_FALSE(contains(o.file, "\x1b"));
    }
}

TEST(Program, UnusableLogFolderEndsTheStartWithCode101) {
    ProgramRun run({}, /*block_data_folder=*/true);
    const Outcome o = run.wait_exit();
    EXPECT_EQ(o.exit_code, 101);
    EXPECT_TRUE(o.err.starts_with("failed to initialise log file appender: ")) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1);
    EXPECT_EQ(o.out, "");
}

TEST(Program, NoDisplayEndsTheStartWithCode101AfterTheQueuedLines) {
    for (const std::optional<std::string>& display : {std::optional<std::string>(),
                                                     std::optional<std::string>(":9999")}) {
        ProgramRun run({{"DISPLAY", display}, {"WAYLAND_DISPLAY", std::nullopt}});
        const Outcome o = run.wait_exit();
        EXPECT_EQ(o.exit_code, 101);
        EXPECT_TRUE(o.err.ends_with("\n") && o.err.find("error while running VE Zirezuzira: ") !=
                                                 std::string::npos)
            << o.err;
        EXPECT_TRUE(contains(o.file, "AppState initialized")) << "queued lines were lost";
        EXPECT_FALSE(contains(o.out, "error while running")) << "fatal texts are not logged";
    }
}

TEST(Program, MissingWebViewModuleEndsTheStartWithCode101) {
    // The executable alone, without the module that sits beside it or in its library folder.
    std::string pattern = (fs::temp_directory_path() / "vez-alone-XXXXXX").string();
    const fs::path alone = mkdtemp(pattern.data());
    fs::copy_file(program_path(), alone / "ve-zirezuzira");
    const Outcome o = ProgramRun({}, false, alone / "ve-zirezuzira").wait_exit();
    fs::remove_all(alone);
    EXPECT_EQ(o.exit_code, 101);
    const std::string beside = (alone / "ve-zirezuzira-webview.so").string();
    const std::string installed =
        (alone.parent_path() / "lib/ve-zirezuzira/ve-zirezuzira-webview.so").string();
    const std::string expected =
        "error while running VE Zirezuzira: cannot find the web view module " + beside + " or " +
        installed + "\n";
    EXPECT_TRUE(contains(o.err, expected)) << o.err;
    EXPECT_FALSE(contains(o.out, "error while running")) << "fatal texts are not logged";
}

}  // namespace
