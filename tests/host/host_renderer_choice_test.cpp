#include <gtest/gtest.h>

#include "renderer_choice.h"

namespace orbia::host {
namespace {

const RenderNode kIntel{"/dev/dri/renderD128", "i915", true};
const RenderNode kLockedIntel{"/dev/dri/renderD128", "i915", false};
const RenderNode kVgem{"/dev/dri/renderD129", "vgem", true};
const RenderNode kUnknownDriver{"/dev/dri/renderD130", "", true};

struct Case {
  const char* name;
  RendererProbe probe;
  RendererPath path;
  const char* reason_has;
};

class RendererChoiceTest : public testing::TestWithParam<Case> {};

TEST_P(RendererChoiceTest, ChoosesThePath) {
  const Case& c = GetParam();
  const RendererChoice choice = choose_renderer(c.probe);
  EXPECT_EQ(choice.path, c.path);
  EXPECT_NE(choice.reason.find(c.reason_has), std::string::npos) << choice.reason;
}

INSTANTIATE_TEST_SUITE_P(
    Probes, RendererChoiceTest,
    testing::Values(
        Case{"no_dri_folder", {}, RendererPath::SharedMemory, "no GPU render node"},
        Case{"gpu_kept", {.render_nodes = {kIntel}}, RendererPath::WebKitDefault, "renderD128 (i915)"},
        Case{"gpu_of_unknown_driver_kept",
             {.render_nodes = {kUnknownDriver}},
             RendererPath::WebKitDefault,
             "renderD130"},
        Case{"node_not_openable", {.render_nodes = {kLockedIntel}}, RendererPath::SharedMemory, "no usable"},
        Case{"only_a_software_node", {.render_nodes = {kVgem}}, RendererPath::SharedMemory, "no usable"},
        Case{"software_node_beside_a_gpu",
             {.render_nodes = {kVgem, kIntel}},
             RendererPath::WebKitDefault,
             "i915"},
        Case{"mesa_always_software",
             {.render_nodes = {kIntel}, .gl_environment = {{"LIBGL_ALWAYS_SOFTWARE", "1"}}},
             RendererPath::SharedMemory,
             "LIBGL_ALWAYS_SOFTWARE=1"},
        Case{"mesa_software_off",
             {.render_nodes = {kIntel}, .gl_environment = {{"LIBGL_ALWAYS_SOFTWARE", "0"}}},
             RendererPath::WebKitDefault,
             "i915"},
        Case{"mesa_llvmpipe_driver",
             {.render_nodes = {kIntel}, .gl_environment = {{"GALLIUM_DRIVER", "llvmpipe"}}},
             RendererPath::SharedMemory,
             "GALLIUM_DRIVER=llvmpipe"},
        Case{"mesa_hardware_driver",
             {.render_nodes = {kIntel}, .gl_environment = {{"GALLIUM_DRIVER", "iris"}}},
             RendererPath::WebKitDefault,
             "i915"},
        Case{"webkit_variable_kept",
             {.webkit_environment = {{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}}},
             RendererPath::WebKitDefault,
             "WEBKIT_DISABLE_DMABUF_RENDERER=1"},
        Case{"setting_gpu_without_node", {.setting = "gpu"}, RendererPath::Gpu, "ORBIA_RENDERER=gpu"},
        Case{"setting_cpu_with_gpu",
             {.setting = "CPU", .render_nodes = {kIntel}},
             RendererPath::SharedMemory,
             "ORBIA_RENDERER=CPU"},
        Case{"setting_beats_webkit_variable",
             {.setting = "cpu", .webkit_environment = {{"WEBKIT_FORCE_DMABUF_RENDERER", "1"}}},
             RendererPath::SharedMemory,
             "ORBIA_RENDERER=cpu"},
        Case{"setting_auto_probes", {.setting = "auto"}, RendererPath::SharedMemory, "no GPU render node"},
        Case{"setting_unknown_probes_and_says_so",
             {.setting = "fast", .render_nodes = {kIntel}},
             RendererPath::WebKitDefault,
             "ORBIA_RENDERER=fast is not auto, gpu or cpu"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The variable that spares WebKit's UI process its GL start goes with the
// shared-memory path only, and never beside an administrator's own.
TEST(RendererChoice, WebKitVariableAtStartOnlyForSharedMemory) {
  struct VariableCase {
    RendererProbe probe;
    bool set;
  };
  for (const auto& [probe, set] : {
           VariableCase{{}, true},
           VariableCase{{.render_nodes = {kVgem}}, true},
           VariableCase{{.setting = "cpu", .render_nodes = {kIntel}}, true},
           VariableCase{{.render_nodes = {kIntel}}, false},
           VariableCase{{.setting = "gpu"}, false},
           VariableCase{{.setting = "cpu", .webkit_environment = {{"WEBKIT_FORCE_DMABUF_RENDERER", "1"}}},
                        false},
           VariableCase{{.webkit_environment = {{"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}}}, false},
       }) {
    const auto variable = webkit_variable_at_start(probe, choose_renderer(probe));
    ASSERT_EQ(variable.has_value(), set) << describe(choose_renderer(probe));
    if (set)
      EXPECT_EQ(*variable, (std::pair<std::string, std::string>{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}));
  }
}

TEST(RendererChoice, LogLineNamesPathAndReason) {
  EXPECT_EQ(describe({RendererPath::SharedMemory, "no GPU render node in /dev/dri"}),
            "renderer: shared memory, no GL (no GPU render node in /dev/dri)");
  EXPECT_EQ(describe({RendererPath::Gpu, "set by ORBIA_RENDERER=gpu"}),
            "renderer: GPU (DMA-BUF) (set by ORBIA_RENDERER=gpu)");
}

}  // namespace
}  // namespace orbia::host
