// Which of WebKitGTK's two ways of drawing the page the host asks for, from
// what start-up found on the machine. The probing itself is in
// host_app.cpp; this part needs no display.
//
// WebKit's default, the DMA-BUF renderer, composites the page with OpenGL.
// Where no GPU can run that GL (no render node under /dev/dri: virtual
// machines, remote desktops, PCs without a driver), Mesa runs it on the CPU
// (llvmpipe) and the page costs seven to fourteen times what WebKit's
// shared-memory path costs for the same frames. The shared-memory path paints
// with the CPU directly and never composites with GL.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orbia::host {

// One GPU render node (/dev/dri/renderD*), as probed.
struct RenderNode {
  std::string path;     // e.g. /dev/dri/renderD128
  std::string driver;   // kernel driver bound to it, e.g. "i915"; empty when unknown
  bool usable = false;  // this process could open it for reading and writing
};

struct RendererProbe {
  // The host's own setting (ORBIA_RENDERER): "auto", "gpu" or "cpu"; absent
  // when unset.
  std::optional<std::string> setting;
  // WebKit's own variables that pick a path (kWebKitRendererVariables) that
  // are set, with their values: an administrator who set them keeps them.
  std::vector<std::pair<std::string, std::string>> webkit_environment;
  std::vector<RenderNode> render_nodes;
  // Mesa's variables (kMesaVariables) that are set, with their values.
  std::vector<std::pair<std::string, std::string>> gl_environment;
};

inline constexpr std::string_view kRendererSettingName = "ORBIA_RENDERER";
inline constexpr std::string_view kWebKitRendererVariables[] = {
    "WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_FORCE_DMABUF_RENDERER", "WEBKIT_DISABLE_COMPOSITING_MODE",
    "WEBKIT_FORCE_COMPOSITING_MODE"};
inline constexpr std::string_view kMesaVariables[] = {"LIBGL_ALWAYS_SOFTWARE", "GALLIUM_DRIVER"};

enum class RendererPath {
  WebKitDefault,  // ask for nothing: WebKit's own choice (GPU where there is one)
  Gpu,            // hardware acceleration always (the DMA-BUF renderer)
  SharedMemory,   // hardware acceleration never: CPU painting into shared memory
};

struct RendererChoice {
  RendererPath path = RendererPath::WebKitDefault;
  std::string reason;  // why, for the log line
};

// Kernel drivers that expose a render node but no GPU to draw with (Mesa
// falls back to llvmpipe on them).
bool is_software_render_driver(std::string_view driver);

RendererChoice choose_renderer(const RendererProbe& probe);

// The variable the host sets while it creates its web context, if any.
// WebKit's UI process brings up GL at that moment to offer the DMA-BUF
// renderer, which the shared-memory path never uses (about 4 MB); WebKit's
// own variable for that is read then and only then, so the host takes it
// away again at once and nothing it starts later inherits it. Never where an
// administrator set one of WebKit's variables: theirs decide.
std::optional<std::pair<std::string, std::string>> webkit_variable_at_start(const RendererProbe& probe,
                                                                            const RendererChoice& choice);

// The one start-up log line, e.g. "renderer: shared memory (no GPU render node)".
std::string describe(const RendererChoice& choice);

}  // namespace orbia::host
