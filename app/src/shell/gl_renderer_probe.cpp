#include "shell/gl_renderer_probe.hpp"

#include <dlfcn.h>

#include <optional>
#include <string>
#include <type_traits>

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <gdk/gdkx.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace vez::shell {

namespace {

// From GL's own header, which this one call does not warrant.
constexpr unsigned GL_RENDERER_NAME = 0x1F01;

// The EGL entry points, taken from the library the web engine loads anyway, so that the program
// itself links no GL library and starts without one.
struct Egl {
    PFNEGLGETPROCADDRESSPROC get_proc_address;
    PFNEGLGETPLATFORMDISPLAYPROC get_platform_display;
    PFNEGLINITIALIZEPROC initialize;
    PFNEGLBINDAPIPROC bind_api;
    PFNEGLCHOOSECONFIGPROC choose_config;
    PFNEGLCREATECONTEXTPROC create_context;
    PFNEGLCREATEPBUFFERSURFACEPROC create_pbuffer_surface;
    PFNEGLMAKECURRENTPROC make_current;
    PFNEGLDESTROYCONTEXTPROC destroy_context;
    PFNEGLDESTROYSURFACEPROC destroy_surface;

    static std::optional<Egl> load() {
        // Stays loaded: the web engine links it.
        void* library = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!library) return std::nullopt;
        Egl egl{};
        const auto take = [library](auto& entry, const char* name) {
            entry =
                reinterpret_cast<std::remove_reference_t<decltype(entry)>>(dlsym(library, name));
            return entry != nullptr;
        };
        if (!take(egl.get_proc_address, "eglGetProcAddress") ||
            !take(egl.get_platform_display, "eglGetPlatformDisplay") ||
            !take(egl.initialize, "eglInitialize") || !take(egl.bind_api, "eglBindAPI") ||
            !take(egl.choose_config, "eglChooseConfig") ||
            !take(egl.create_context, "eglCreateContext") ||
            !take(egl.create_pbuffer_surface, "eglCreatePbufferSurface") ||
            !take(egl.make_current, "eglMakeCurrent") ||
            !take(egl.destroy_context, "eglDestroyContext") ||
            !take(egl.destroy_surface, "eglDestroySurface")) {
            return std::nullopt;
        }
        return egl;
    }
};

// The display the web engine itself asks for on this kind of display (it gets the same one).
EGLDisplay engine_display(const Egl& egl, GdkDisplay* display) {
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_DISPLAY(display)) {
        return egl.get_platform_display(EGL_PLATFORM_X11_KHR, GDK_DISPLAY_XDISPLAY(display),
                                        nullptr);
    }
#endif
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_DISPLAY(display)) {
        return egl.get_platform_display(EGL_PLATFORM_WAYLAND_KHR,
                                        gdk_wayland_display_get_wl_display(display), nullptr);
    }
#endif
    return EGL_NO_DISPLAY;
}

}  // namespace

std::optional<std::string> probe_gl_renderer(GdkDisplay* display) {
    const std::optional<Egl> egl = Egl::load();
    if (!egl || !display) return std::nullopt;
    // Not terminated afterwards: the web engine initialises the same display when its view is
    // made, and keeps it, so the driver is set up once for both.
    const EGLDisplay gl_display = engine_display(*egl, display);
    if (gl_display == EGL_NO_DISPLAY || !egl->initialize(gl_display, nullptr, nullptr) ||
        !egl->bind_api(EGL_OPENGL_ES_API)) {
        return std::nullopt;
    }
    const EGLint config_wanted[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE,
                                    EGL_OPENGL_ES2_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint configs = 0;
    if (!egl->choose_config(gl_display, config_wanted, &config, 1, &configs) || configs < 1) {
        return std::nullopt;
    }
    const EGLint context_wanted[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    const EGLContext context =
        egl->create_context(gl_display, config, EGL_NO_CONTEXT, context_wanted);
    if (context == EGL_NO_CONTEXT) return std::nullopt;
    const EGLint surface_size[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    const EGLSurface surface = egl->create_pbuffer_surface(gl_display, config, surface_size);

    std::optional<std::string> renderer;
    using GetString = const unsigned char* (*)(unsigned);
    const auto get_string = reinterpret_cast<GetString>(egl->get_proc_address("glGetString"));
    if (surface != EGL_NO_SURFACE && get_string &&
        egl->make_current(gl_display, surface, surface, context)) {
        if (const unsigned char* name = get_string(GL_RENDERER_NAME)) {
            renderer = reinterpret_cast<const char*>(name);
        }
        egl->make_current(gl_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    if (surface != EGL_NO_SURFACE) egl->destroy_surface(gl_display, surface);
    egl->destroy_context(gl_display, context);
    return renderer;
}

}  // namespace vez::shell
