#include "renderer_choice.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace orbia::host {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

using Variables = std::vector<std::pair<std::string, std::string>>;

std::string join(const Variables& variables) {
  std::string out;
  for (const auto& [name, value] : variables) out += (out.empty() ? "" : ", ") + name + "=" + value;
  return out;
}

// Mesa renders on the CPU when told to always use software, or given one of
// its CPU drivers by name.
std::string software_gl(const Variables& gl) {
  for (const auto& [name, value] : gl) {
    const std::string v = lower(value);
    const bool software =
        name == "LIBGL_ALWAYS_SOFTWARE"
            ? !(v.empty() || v == "0" || v == "false")
            : name == "GALLIUM_DRIVER" && (v == "llvmpipe" || v == "softpipe" || v == "swrast");
    if (software) return name + "=" + value;
  }
  return {};
}

}  // namespace

bool is_software_render_driver(std::string_view driver) {
  // vgem: a memory manager only; vkms/udl/evdi: display outputs without 3D.
  static constexpr std::array<std::string_view, 4> kSoftware = {"vgem", "vkms", "udl", "evdi"};
  const std::string name = lower(driver);
  return std::find(kSoftware.begin(), kSoftware.end(), name) != kSoftware.end();
}

RendererChoice choose_renderer(const RendererProbe& probe) {
  std::string unknown_setting;
  if (probe.setting) {
    const std::string value = lower(*probe.setting);
    const std::string named = std::string(kRendererSettingName) + "=" + *probe.setting;
    if (value == "gpu") return {RendererPath::Gpu, "set by " + named};
    if (value == "cpu") return {RendererPath::SharedMemory, "set by " + named};
    if (value != "auto" && !value.empty()) unknown_setting = "; " + named + " is not auto, gpu or cpu";
  }
  if (!probe.webkit_environment.empty())
    return {RendererPath::WebKitDefault,
            "WebKit's own environment decides: " + join(probe.webkit_environment) + unknown_setting};
  if (std::string forced = software_gl(probe.gl_environment); !forced.empty())
    return {RendererPath::SharedMemory, "GL forced into software by " + forced + unknown_setting};

  const RenderNode* gpu = nullptr;
  bool any_node = false;
  for (const auto& node : probe.render_nodes) {
    any_node = true;
    if (node.usable && !is_software_render_driver(node.driver) && !gpu) gpu = &node;
  }
  if (gpu)
    return {RendererPath::WebKitDefault, "GPU render node " + gpu->path +
                                             (gpu->driver.empty() ? "" : " (" + gpu->driver + ")") +
                                             unknown_setting};
  if (!any_node) return {RendererPath::SharedMemory, "no GPU render node in /dev/dri" + unknown_setting};
  return {RendererPath::SharedMemory,
          "no usable GPU render node (software or not openable)" + unknown_setting};
}

std::optional<std::pair<std::string, std::string>> webkit_variable_at_start(const RendererProbe& probe,
                                                                            const RendererChoice& choice) {
  if (choice.path != RendererPath::SharedMemory || !probe.webkit_environment.empty()) return std::nullopt;
  return std::pair<std::string, std::string>{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"};
}

std::string describe(const RendererChoice& choice) {
  const char* path = choice.path == RendererPath::SharedMemory ? "shared memory, no GL"
                     : choice.path == RendererPath::Gpu        ? "GPU (DMA-BUF)"
                                                               : "WebKit's default";
  return std::string("renderer: ") + path + " (" + choice.reason + ")";
}

}  // namespace orbia::host
