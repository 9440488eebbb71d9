#include "shell/web_view_module.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <system_error>

namespace vez::shell {

std::array<std::filesystem::path, 2> web_view_module_candidates(
    const std::filesystem::path& executable_dir) {
    // The install rules give the private folder relative to the executable's, so a package
    // unpacked anywhere, or installed under any prefix, finds its own module.
    return {
        executable_dir / WEB_VIEW_MODULE,
        (executable_dir / VEZ_WEB_VIEW_MODULE_DIR_FROM_BIN / WEB_VIEW_MODULE).lexically_normal()};
}

Result<std::filesystem::path> find_web_view_module(const std::filesystem::path& executable_dir) {
    const auto candidates = web_view_module_candidates(executable_dir);
    for (const auto& module : candidates) {
        if (::access(module.c_str(), R_OK) == 0) {
            return Result<std::filesystem::path>::success(module);
        }
    }
    return Result<std::filesystem::path>::failure("cannot find the web view module " +
                                                  candidates[0].string() + " or " +
                                                  candidates[1].string());
}

Result<std::filesystem::path> web_view_module_path() {
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return find_web_view_module(error ? std::filesystem::path(".") : executable.parent_path());
}

Result<AttachWebView> load_web_view_module(const std::filesystem::path& module) {
    // Kept loaded for the rest of the process.
    void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return Result<AttachWebView>::failure(dlerror());
    void* entry = dlsym(handle, "vez_attach_web_view");
    if (!entry) return Result<AttachWebView>::failure(dlerror());
    return Result<AttachWebView>::success(reinterpret_cast<AttachWebView>(entry));
}

}  // namespace vez::shell
