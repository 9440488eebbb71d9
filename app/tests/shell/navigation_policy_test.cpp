// Where the window's view may go, by the link it is asked to follow.

#include <string_view>

#include <gtest/gtest.h>

#include "shell/navigation_policy.hpp"

namespace {

using vez::shell::Navigation;

TEST(NavigationPolicy, StaysOnTheAppOriginAndHandsOnlyMailLinksToTheDesktop) {
    struct Case {
        std::string_view uri;
        Navigation expected;
    };
    // The mail scheme is recognised in any letter case and needs its colon right after the name:
    // "mailto:" alone is handed over, while "mailto", "mailtox:" and a leading blank are refused.
    // What follows the colon doesn't change the decision, not even "$(id)".
    const Case cases[] = {
        {"vez://localhost/index.html", Navigation::Load},
        {"vez://localhost", Navigation::Load},
        {"vez://localhost/update-procedure/troubleshooting.html#top", Navigation::Load},
        {"about:blank", Navigation::Load},
        {"about:srcdoc", Navigation::Load},
        {"mailto:support@example.com", Navigation::HandToDesktop},
        {"mailto:support@example.com?subject=a%20b&body=$(id)", Navigation::HandToDesktop},
        {"MAILTO:support@example.com", Navigation::HandToDesktop},
        {"mailto:", Navigation::HandToDesktop},
        // A host that only begins like the app's, and every other scheme.
        {"vez://localhost.example.com/", Navigation::Refuse},
        {"vez://localhostx/index.html", Navigation::Refuse},
        {"http://localhost:8080/index.html", Navigation::Refuse},
        {"https://example.com/", Navigation::Refuse},
        {"file:///etc/passwd", Navigation::Refuse},
        {"tel:+4912345", Navigation::Refuse},
        {"ftp://example.com/", Navigation::Refuse},
        {"javascript:alert(1)", Navigation::Refuse},
        {"data:text/html,hi", Navigation::Refuse},
        {"about:config", Navigation::Refuse},
        {"mailto", Navigation::Refuse},
        {"mailtox:a@b", Navigation::Refuse},
        {" mailto:a@b", Navigation::Refuse},
        {"", Navigation::Refuse},
    };
    // Prints the link with a mismatch, and the remaining rows still run.
    for (const auto& c : cases) {
        EXPECT_EQ(vez::shell::navigation_for(c.uri), c.expected) << c.uri;
    }
}

}  // namespace
