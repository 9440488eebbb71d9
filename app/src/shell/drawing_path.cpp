/*
 * Decides whether the web view keeps the engine's default drawing or is switched to software
 * drawing. Environment settings come first, and only when neither is on is the GL renderer probed
 * and its name examined. The decision takes its inputs as parameters, so it can run without a
 * display; choose_drawing_path supplies the real environment and probe and logs the outcome.
 */
#include "shell/drawing_path.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "log/log.hpp"
#include "log/targets.hpp"
#include "shell/gl_renderer_probe.hpp"

namespace vez::shell {

namespace {

// Any value other than exactly "0" counts as on, so "false" and "00" do too; an unset variable is
// off.
bool switched_on(const char* value) {
    return value && std::strcmp(value, "0") != 0;
}

bool contains_ignoring_case(std::string_view text, std::string_view word) {
    const auto same = [](char a, char b) {
        // tolower is undefined for negative values other than EOF, which a plain char above 0x7F
        // can be, hence the casts.
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
    };
    return std::search(text.begin(), text.end(), word.begin(), word.end(), same) != text.end();
}

}  // namespace

bool is_software_renderer(std::string_view renderer) {
    // Mesa's CPU rasterisers: "llvmpipe (LLVM …)", "softpipe", and the classic swrast, which
    // names itself "Software Rasterizer". A GPU driver's name may mention LLVM (its shader
    // compiler) and is not one of these.
    for (std::string_view word : {"llvmpipe", "softpipe", "swrast", "software rasterizer"}) {
        if (contains_ignoring_case(renderer, word)) return true;
    }
    return false;
}

bool view_composites(DrawingPath path, const char* disable_compositing) {
    // The path alone is not enough: with compositing disabled by the variable, decide_drawing_path
    // returns EngineDefault, yet the view does not composite.
    return path != DrawingPath::Software && !switched_on(disable_compositing);
}

DrawingPathChoice decide_drawing_path(
    const char* disable_compositing, const char* force_compositing,
    const std::function<std::optional<std::string>()>& probe_renderer) {
    // The engine lets disabling win over forcing.
    if (switched_on(disable_compositing)) {
        return {DrawingPath::EngineDefault, std::nullopt, DISABLE_COMPOSITING_VARIABLE};
    }
    if (switched_on(force_compositing)) {
        return {DrawingPath::EngineDefault, std::nullopt, FORCE_COMPOSITING_VARIABLE};
    }
    // Reached only when neither variable is on, so an explicit setting avoids the cost of a probe.
    // An empty result means no GL and selects software drawing.
    std::optional<std::string> renderer = probe_renderer();
    if (!renderer) return {DrawingPath::Software, std::nullopt, "no GL"};
    const DrawingPath path =
        is_software_renderer(*renderer) ? DrawingPath::Software : DrawingPath::EngineDefault;
    return {path, std::move(renderer), "GL renderer"};
}

DrawingPath choose_drawing_path(GdkDisplay* display) {
    const DrawingPathChoice choice = decide_drawing_path(
        std::getenv(DISABLE_COMPOSITING_VARIABLE), std::getenv(FORCE_COMPOSITING_VARIABLE),
        [display] { return probe_gl_renderer(display); });
    VEZ_DEBUG(
        log::targets::main, "Web view drawing path chosen",
        {"hardware_acceleration", choice.path == DrawingPath::Software ? "off" : "engine default"},
        {"renderer",
         log::debug(log::debug_optional(choice.renderer ? &*choice.renderer : nullptr))},
        {"decided_by", choice.decided_by});
    return choice.path;
}

}  // namespace vez::shell
