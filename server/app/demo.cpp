#include "demo.h"

#include <iostream>
#include <memory>
#include <stdexcept>

#include "file_store.h"
#include "images.h"
#include "passwords.h"
#include "routes.h"
#include "vips_library.h"

namespace orbia::app {

namespace {

using api::vips;

struct Unref {
  void operator()(VipsImage* p) const {
    if (p) vips().g_object_unref(p);
  }
};
using Img = std::unique_ptr<VipsImage, Unref>;

void check(int rc, const char* what) {
  if (rc != 0) {
    std::string msg = vips().vips_error_buffer();
    vips().vips_error_clear();
    throw std::runtime_error(std::string(what) + ": " + msg);
  }
}

struct Rgb {
  double r, g, b;
};

// A horizontal gradient between two colours with a title in white, as JPEG.
std::string render_card(const std::string& title, Rgb from, Rgb to) {
  api::ready_images();
  const int w = 1200, h = 675;
  VipsImage* out = nullptr;
  check(vips().vips_xyz(&out, w, h, nullptr), "xyz");
  Img xyz(out);
  check(vips().vips_extract_band(xyz.get(), &out, 0, nullptr), "extract");
  Img x(out);
  // t = x / w, one band; colour = from + (to - from) * t, three bands.
  double a[3] = {(to.r - from.r) / w, (to.g - from.g) / w, (to.b - from.b) / w};
  double b[3] = {from.r, from.g, from.b};
  VipsImage* bands[3] = {x.get(), x.get(), x.get()};
  check(vips().vips_bandjoin(bands, &out, 3, nullptr), "bandjoin");
  Img xxx(out);
  check(vips().vips_linear(xxx.get(), &out, a, b, 3, "uchar", TRUE, nullptr), "linear");
  Img bg(out);
  check(vips().vips_copy(bg.get(), &out, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr), "copy");
  Img card(out);

  // The title needs the text renderer; without it the card stays plain.
  if (vips().vips_type_find("VipsOperation", "text") != 0) {
    VipsImage* text = nullptr;
    if (vips().vips_text(&text, title.c_str(), "width", w - 160, "dpi", 360, "font", "DejaVu Sans Bold",
                         "align", VIPS_ALIGN_CENTRE, nullptr) == 0) {
      Img mask(text);
      const int tw = vips().vips_image_get_width(mask.get()), th = vips().vips_image_get_height(mask.get());
      check(vips().vips_embed(mask.get(), &out, (w - tw) / 2, (h - th) / 2, w, h, nullptr), "embed");
      Img placed(out);
      double white[3] = {255, 255, 255};
      check(vips().vips_black(&out, w, h, "bands", 3, nullptr), "black");
      Img black(out);
      double zero[3] = {0, 0, 0};
      check(vips().vips_linear(black.get(), &out, zero, white, 3, "uchar", TRUE, nullptr), "white");
      Img ink(out);
      check(vips().vips_ifthenelse(placed.get(), ink.get(), card.get(), &out, "blend", TRUE, nullptr),
            "blend");
      card.reset(out);
    } else {
      vips().vips_error_clear();
    }
  }
  void* buf = nullptr;
  size_t len = 0;
  check(vips().vips_jpegsave_buffer(card.get(), &buf, &len, "Q", 88, nullptr), "jpegsave");
  std::string jpeg(static_cast<const char*>(buf), len);
  vips().g_free(buf);
  return jpeg;
}

}  // namespace

int init_demo(api::Config& config, store::Store& store) {
  if (store.count_users() > 0) {
    std::cout << "orbia-server: el almacén ya tiene usuarios; no se crean datos de demostración.\n";
    return 0;
  }
  const std::string admin_password = api::generate_password(16);
  const std::string exit_password = api::generate_password(10);
  store::Id admin_id = 0;
  store.create_user("admin", api::hash_password(admin_password), "administrador", &admin_id);
  api::set_exit_password_hash(store, exit_password);

  store::Id lab_id = 0;
  store.create_laboratory("Laboratorio Demo", "laboratorio demo", admin_id, &lab_id);

  const auto files_owner = api::open_file_store(config, store);
  api::FileStore& files = *files_owner;
  struct DemoPromo {
    const char* titulo;
    const char* mensaje;
    Rgb from, to;
    bool lab;
  };
  const DemoPromo promos[] = {
      {"Bienvenido a ORBIA",
       "Las promociones del día aparecen aquí, una tras otra.",
       {16, 185, 129},
       {13, 148, 136},
       false},
      {"Oferta de temporada",
       "2x1 en productos seleccionados. Consulta en mostrador.",
       {79, 70, 229},
       {236, 72, 153},
       true},
      {"Nuevo en farmacia",
       "Pregunta por las novedades del Laboratorio Demo.",
       {245, 158, 11},
       {239, 68, 68},
       true},
  };
  for (const auto& p : promos) {
    const std::string jpeg = render_card(p.titulo, p.from, p.to);
    auto webp = api::make_webp_copy(jpeg, config.display_image_max_side);
    auto small = api::make_webp_copy(jpeg, api::kFeedCopyWidth, api::kFeedCopyMaxHeight);
    if (!std::holds_alternative<std::string>(webp) || !std::holds_alternative<std::string>(small))
      throw std::runtime_error("demo image could not be converted");
    store::NewPromotion np;
    np.titulo = p.titulo;
    np.mensaje = p.mensaje;
    np.intervalo_segundos = 8;
    if (p.lab) np.laboratorio_id = lab_id;
    np.created_by = admin_id;
    np.imagen = store::ImagePair{files.save(api::FileArea::Promotions, std::get<std::string>(webp), "webp"),
                                 files.save(api::FileArea::Promotions, jpeg, "jpg"),
                                 files.save(api::FileArea::Promotions, std::get<std::string>(small), "webp")};
    store.create_promotion(np);
  }

  std::cout << "orbia-server: datos de demostración creados (3 promociones y un laboratorio).\n"
            << "  Administrador:       admin\n"
            << "  Contraseña:          " << admin_password << "\n"
            << "  Contraseña de salida: " << exit_password << "\n"
            << "Guárdalas ahora: no se vuelven a mostrar.\n";
  return 0;
}

}  // namespace orbia::app
