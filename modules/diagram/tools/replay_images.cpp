// Builds the resource script of "Grivan.dll" with the pictures it names.
//
//   grivan_resgen SCRIPT OUT_DIR
//
// Copies SCRIPT (the module's resources, format:
// libs/platform/rc/resource_compiler.cpp) to OUT_DIR/Grivan.rcs and draws the
// PNG files its "replay/NAME.png" lines name into OUT_DIR/replay/: the
// pictures of the history replay bar's buttons, light glyphs on the bar's
// grey (a step back by a minute or a second, forward by a second or a
// minute, play and stop). A picture the script names that is not drawn here
// fails the build.

#include <cairo.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr int kSize = 16;  // the pictures are square

void Triangle(cairo_t* cr, double x, double direction) {
  // A triangle pointing left (direction -1) or right (+1), 5 wide, centred on x.
  const double tip = x + direction * 2.5;
  const double back = x - direction * 2.5;
  cairo_move_to(cr, back, 3.5);
  cairo_line_to(cr, tip, kSize / 2.0);
  cairo_line_to(cr, back, kSize - 3.5);
  cairo_close_path(cr);
  cairo_fill(cr);
}

const std::map<std::string, std::function<void(cairo_t*)>>& Pictures() {
  static const std::map<std::string, std::function<void(cairo_t*)>> pictures = {
      {"leftbig",
       [](cairo_t* cr) {
         Triangle(cr, 5.5, -1);
         Triangle(cr, 10.5, -1);
       }},
      {"left", [](cairo_t* cr) { Triangle(cr, 8, -1); }},
      {"right", [](cairo_t* cr) { Triangle(cr, 8, 1); }},
      {"rightbig",
       [](cairo_t* cr) {
         Triangle(cr, 5.5, 1);
         Triangle(cr, 10.5, 1);
       }},
      {"play",
       [](cairo_t* cr) {
         cairo_move_to(cr, 4.5, 2.5);
         cairo_line_to(cr, 12.5, kSize / 2.0);
         cairo_line_to(cr, 4.5, kSize - 2.5);
         cairo_close_path(cr);
         cairo_fill(cr);
       }},
      {"stop",
       [](cairo_t* cr) {
         cairo_rectangle(cr, 4, 4, 8, 8);
         cairo_fill(cr);
       }},
  };
  return pictures;
}

bool Draw(const std::string& name, const fs::path& file) {
  auto found = Pictures().find(name);
  if (found == Pictures().end()) return false;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSize, kSize);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 0x20 / 255.0, 0x20 / 255.0, 0x28 / 255.0);  // a dark glyph on the light button
  found->second(cr);
  cairo_destroy(cr);
  const bool written = cairo_surface_write_to_png(surface, file.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: grivan_resgen SCRIPT OUT_DIR\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << argv[1] << ": cannot be read\n";
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  const fs::path out = argv[2];
  fs::create_directories(out / "replay");
  // Every "replay/NAME.png" of the script is drawn.
  const std::string script = text.str();
  for (size_t at = script.find("\"replay/"); at != std::string::npos; at = script.find("\"replay/", at + 1)) {
    const size_t end = script.find(".png\"", at);
    if (end == std::string::npos) break;
    const std::string name = script.substr(at + 8, end - at - 8);
    if (!Draw(name, out / "replay" / (name + ".png"))) {
      std::cerr << argv[1] << ": no picture \"" << name << "\" to draw\n";
      return 1;
    }
  }
  std::ofstream script_out(out / "Grivan.rcs", std::ios::binary);
  script_out << script;
  return script_out ? 0 : 1;
}
