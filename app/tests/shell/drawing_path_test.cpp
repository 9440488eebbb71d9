// The web view's drawing path: hardware acceleration off where GL is rendered in software or
// missing, the engine's own choice on a GPU, and the engine's environment switches above both.

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "shell/drawing_path.hpp"

namespace {

using vez::shell::decide_drawing_path;
using vez::shell::DrawingPath;

struct RendererCase {
    std::string_view renderer;
    bool software;
};

// Names as the drivers report them.
constexpr RendererCase RENDERERS[] = {
    {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
    {"llvmpipe (LLVM 11.0.1, 128 bits)", true},
    {"softpipe", true},
    {"Software Rasterizer", true},
    {"swrast", true},
    {"zink (llvmpipe (LLVM 15.0.6, 256 bits))", true},  // GL over a CPU Vulkan driver
    {"LLVMPIPE (LLVM 17.0.6, 256 bits)", true},
    {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
    {"AMD Radeon RX 580 Series (polaris10, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
    {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
    {"virgl (Intel(R) Iris(R) Xe Graphics)", false},  // a VM drawing on its host's GPU
    {"Mali-G52 (Panfrost)", false},
    {"", false},
};

TEST(DrawingPath, SoftwareRenderersTurnAccelerationOffAndGpusKeepTheEngineDefault) {
    for (const auto& c : RENDERERS) {
        SCOPED_TRACE(std::string(c.renderer));
        const auto choice = decide_drawing_path(
            nullptr, nullptr, [&] { return std::optional<std::string>(std::string(c.renderer)); });
        EXPECT_EQ(vez::shell::is_software_renderer(c.renderer), c.software);
        EXPECT_EQ(choice.path, c.software ? DrawingPath::Software : DrawingPath::EngineDefault);
        EXPECT_EQ(choice.renderer, std::optional<std::string>(std::string(c.renderer)));
        EXPECT_EQ(choice.decided_by, "GL renderer");
    }
}

TEST(DrawingPath, NoGlAtAllTurnsAccelerationOff) {
    const auto choice = decide_drawing_path(nullptr, nullptr, [] { return std::nullopt; });
    EXPECT_EQ(choice.path, DrawingPath::Software);
    EXPECT_EQ(choice.renderer, std::nullopt);
    EXPECT_EQ(choice.decided_by, "no GL");
}

TEST(DrawingPath, TheEnginesEnvironmentSwitchesWinWithoutAProbe) {
    struct Case {
        const char* disable;
        const char* force;
        std::string_view decided_by;  // empty: the renderer decides
    };
    const Case cases[] = {
        {"1", nullptr, "WEBKIT_DISABLE_COMPOSITING_MODE"},
        {"", nullptr, "WEBKIT_DISABLE_COMPOSITING_MODE"},  // set, even empty, is on
        {nullptr, "1", "WEBKIT_FORCE_COMPOSITING_MODE"},
        {"1", "1", "WEBKIT_DISABLE_COMPOSITING_MODE"},  // the engine lets disabling win
        {"0", "1", "WEBKIT_FORCE_COMPOSITING_MODE"},
        {"0", nullptr, ""},
        {nullptr, "0", ""},
        {"0", "0", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.disable ? c.disable : "unset") + " / " +
                     (c.force ? c.force : "unset"));
        int probes = 0;
        const auto choice = decide_drawing_path(c.disable, c.force, [&] {
            ++probes;
            return std::optional<std::string>("llvmpipe (LLVM 15.0.6, 256 bits)");
        });
        if (c.decided_by.empty()) {
            EXPECT_EQ(probes, 1);
            EXPECT_EQ(choice.path, DrawingPath::Software);
            EXPECT_EQ(choice.decided_by, "GL renderer");
        } else {
            EXPECT_EQ(probes, 0);
            // The web engine applies its own switch; the view's policy is left alone.
            EXPECT_EQ(choice.path, DrawingPath::EngineDefault);
            EXPECT_EQ(choice.renderer, std::nullopt);
            EXPECT_EQ(choice.decided_by, c.decided_by);
        }
    }
}

}  // namespace

namespace {

// The page is told whether its view composites: it moves its meters differently when not.
TEST(DrawingPath, ViewCompositesUnlessSoftwareOrTheEnginesSwitchIsOn) {
    struct Case {
        DrawingPath path;
        const char* disable;
        bool composites;
    };
    const Case cases[] = {
        {DrawingPath::Software, nullptr, false},
        {DrawingPath::EngineDefault, nullptr, true},
        {DrawingPath::EngineDefault, "1", false},
        {DrawingPath::EngineDefault, "", false},
        {DrawingPath::EngineDefault, "0", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path == DrawingPath::Software ? "software" : "default") +
                     " / " + (c.disable ? c.disable : "unset"));
        EXPECT_EQ(vez::shell::view_composites(c.path, c.disable), c.composites);
    }
}

}  // namespace
