// Where the program looks for its web view module: beside its executable in the build folder,
// in the private library folder once installed.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/web_view_module.hpp"

namespace {

namespace fs = std::filesystem;
using vez::shell::find_web_view_module;
using vez::shell::WEB_VIEW_MODULE;

// Owns a temporary folder that stands in for the file system root. It is removed with its contents
// when the object goes out of scope, also when an ASSERT leaves the test early.
class ScratchRoot {
  public:
    ScratchRoot() {
        // mkdtemp() writes the chosen name over the six X characters, so it needs a writable
        // string rather than a literal.
        std::string pattern = (fs::temp_directory_path() / "vez-module-XXXXXX").string();
        root_ = mkdtemp(pattern.data());
    }
    ~ScratchRoot() { fs::remove_all(root_); }
    const fs::path& path() const { return root_; }
    void put(const fs::path& relative) {
        fs::create_directories((root_ / relative).parent_path());
        // The temporary stream closes at the end of the statement, so the file is on disk when
        // put() returns.
        std::ofstream(root_ / relative) << "module";
    }

  private:
    fs::path root_;
};

TEST(WebViewModule, BesideTheExecutableFirstThenThePrivateLibraryFolder) {
    const std::string beside = std::string("usr/bin/") + WEB_VIEW_MODULE;
    const std::string installed = std::string("usr/lib/ve-zirezuzira/") + WEB_VIEW_MODULE;
    struct Case {
        std::vector<std::string> present;
        std::string found;  // empty: none
    };
    const Case cases[] = {
        {{beside}, beside},
        {{installed}, installed},
        {{beside, installed}, beside},
        // The install rules' other folders are no place for it.
        {{std::string("usr/lib/") + WEB_VIEW_MODULE,
          std::string("usr/lib/x86_64-linux-gnu/ve-zirezuzira/") + WEB_VIEW_MODULE},
         ""},
    };
    // A new root for each case keeps one case's files from being found by the next.
    for (const Case& c : cases) {
        ScratchRoot root;
        for (const auto& file : c.present) root.put(file);
        // The executable's folder has to exist even in the cases where put() made nothing in it.
        fs::create_directories(root.path() / "usr/bin");
        const auto module = find_web_view_module(root.path() / "usr/bin");
        if (c.found.empty()) {
            ASSERT_FALSE(module) << module.value();
            // The error names both places in the order they are searched.
            EXPECT_EQ(module.error(), "cannot find the web view module " +
                                          (root.path() / beside).string() + " or " +
                                          (root.path() / installed).string());
        } else {
            ASSERT_TRUE(module) << module.error();
            EXPECT_EQ(module.value(), root.path() / c.found);
        }
    }
}

}  // namespace
