// Painting: the core draws through a cairo canvas; text is Pango with one context for measuring and drawing;
// the 4-bit pictures become cairo surfaces once. Windows are painted as WM_PAINT comes: an invalid window when
// nothing else waits (gtk_queue.cpp), whole, into a pixmap on the X server that becomes the window's
// background; exposures (windows crossing each other) the server answers from it without the program.
//
// Implements: Canvas (FillRect, StretchPicture in whole pixels, Text in whole pixels without smoothing),
// MeasureText, GetSysColor (the GTK theme's colours as they are now), the Windows face names through fontconfig.
// Cannot: a fresh Wine prefix's colour scheme ("colours: a fresh prefix's button face, shadow and highlight"):
// GetSysColor answers the user's GTK theme.

#include <cairo-xlib.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cstddef>

#include "app/native/gtk/gtk_internal.h"
#include "app/native/gtk/gtk_platform.h"

// Xlib last: its macros (None, Status, True...) stay out of the headers above.
#include <gdk/gdkx.h>

namespace gtkbackend {
namespace impl {
namespace {

double Red(native::Color c) { return (c & 0xFF) / 255.0; }
double Green(native::Color c) { return ((c >> 8) & 0xFF) / 255.0; }
double Blue(native::Color c) { return ((c >> 16) & 0xFF) / 255.0; }

native::Color FromRgba(const GdkRGBA& c) {
  auto byte = [](double v) { return static_cast<native::Color>(std::clamp(v, 0.0, 1.0) * 255.0 + 0.5); };
  return byte(c.red) | (byte(c.green) << 8) | (byte(c.blue) << 16);
}

}  // namespace

// --- text ------------------------------------------------------------------------------------------------

Fonts::Fonts() {
  PangoFontMap* map = pango_cairo_font_map_get_default();
  context_ = pango_font_map_create_context(map);
  pango_cairo_context_set_resolution(context_, 96.0);
  // Single-colour glyphs, as the Windows program draws its small Japanese labels: no smoothing
  // mixes the label's colour with the background behind it.
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_NONE);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_FULL);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
  pango_cairo_context_set_font_options(context_, options);
  cairo_font_options_destroy(options);
}

Fonts::~Fonts() {
  for (auto& [key, layout] : layouts_) g_object_unref(layout);
  g_object_unref(context_);
}

PangoLayout* Fonts::Layout(std::string_view utf8, const native::FontDesc& d) {
  Key key{std::string(d.name), d.height, d.style};
  auto it = layouts_.find(key);
  if (it == layouts_.end()) {
    PangoLayout* layout = pango_layout_new(context_);
    PangoFontDescription* fd = pango_font_description_new();
    pango_font_description_set_family(fd, std::string(d.name).c_str());
    // A negative height is the character height in pixels (as LOGFONT has it), which is Pango's
    // absolute size; the program uses no positive (cell) heights, taken the same way here.
    const int px = d.height < 0 ? -d.height : (d.height > 0 ? d.height : 12);
    pango_font_description_set_absolute_size(fd, static_cast<double>(px) * PANGO_SCALE);
    if (d.style & static_cast<std::uint8_t>(native::FontStyle::Bold)) pango_font_description_set_weight(fd, PANGO_WEIGHT_BOLD);
    if (d.style & static_cast<std::uint8_t>(native::FontStyle::Italic)) pango_font_description_set_style(fd, PANGO_STYLE_ITALIC);
    pango_layout_set_font_description(layout, fd);
    pango_font_description_free(fd);
    PangoAttrList* attrs = pango_attr_list_new();
    if (d.style & static_cast<std::uint8_t>(native::FontStyle::Underline))
      pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    if (d.style & static_cast<std::uint8_t>(native::FontStyle::StrikeOut))
      pango_attr_list_insert(attrs, pango_attr_strikethrough_new(TRUE));
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
    it = layouts_.emplace(std::move(key), layout).first;
  }
  pango_layout_set_text(it->second, utf8.data(), static_cast<int>(utf8.size()));
  return it->second;
}

native::Size Fonts::Measure(std::string_view utf8, const native::FontDesc& d) {
  int w = 0;
  int h = 0;
  // An empty text is one line high, as Pango's logical extents give it.
  pango_layout_get_pixel_size(Layout(utf8, d), &w, &h);
  return {w, h};
}

// --- pictures --------------------------------------------------------------------------------------------

Pictures::~Pictures() {
  for (auto& [key, s] : surfaces_) cairo_surface_destroy(s);
}

cairo_surface_t* Pictures::Get(const native::Picture4& pic) {
  const auto key = std::make_pair(static_cast<const void*>(pic.bits.data()), static_cast<const void*>(pic.palette.data()));
  auto it = surfaces_.find(key);
  if (it != surfaces_.end()) return it->second;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, pic.width, pic.height);
  cairo_surface_flush(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < pic.height; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < pic.width; ++x) {
      const native::Color c = pic.palette[static_cast<std::size_t>(pic.Index(x, y))];
      row[x] = ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
    }
  }
  cairo_surface_mark_dirty(s);
  surfaces_.emplace(key, s);
  return s;
}

// --- the canvas ------------------------------------------------------------------------------------------

void CairoCanvas::FillRect(const native::Rect& r, native::Color c) {
  if (r.Width() <= 0 || r.Height() <= 0) return;
  cairo_set_source_rgb(cr_, Red(c), Green(c), Blue(c));
  cairo_rectangle(cr_, r.left, r.top, r.Width(), r.Height());
  cairo_fill(cr_);
}

void CairoCanvas::StretchPicture(const native::Rect& d, const native::Picture4& pic) {
  if (pic.width <= 0 || pic.height <= 0 || d.Width() <= 0 || d.Height() <= 0) return;
  cairo_save(cr_);
  cairo_rectangle(cr_, d.left, d.top, d.Width(), d.Height());
  cairo_clip(cr_);
  cairo_translate(cr_, d.left, d.top);
  cairo_scale(cr_, static_cast<double>(d.Width()) / pic.width, static_cast<double>(d.Height()) / pic.height);
  cairo_set_source_surface(cr_, pictures_.Get(pic), 0, 0);
  // Whole pixels only, as StretchBlt without smoothing: the miniature keeps its hard edges.
  cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_NEAREST);
  cairo_paint(cr_);
  cairo_restore(cr_);
}

void CairoCanvas::Text(int x, int y, const native::Rect& clip, std::string_view utf8, const native::FontDesc& font,
                       native::Color color, native::Color background) {
  if (background != kTransparent) FillRect(clip, background);
  cairo_save(cr_);
  cairo_rectangle(cr_, clip.left, clip.top, clip.Width(), clip.Height());
  cairo_clip(cr_);
  cairo_set_source_rgb(cr_, Red(color), Green(color), Blue(color));
  // Lines Pango draws itself (an underline) in whole pixels of the text's colour, as the glyphs are: a
  // smoothed underline came out as a blend of the colour and the background.
  cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
  cairo_move_to(cr_, x, y);
  pango_cairo_show_layout(cr_, fonts_.Layout(utf8, font));
  cairo_restore(cr_);
}

// --- painting the windows --------------------------------------------------------------------------------

void Platform::PaintInvalid() {
  bool painted = false;
  for (auto& [h, w] : windows_) {
    if (w.dirty && w.visible && w.gdk != nullptr) {
      PaintWindow(h);
      painted = true;
      break;  // the map may change under a paint (an error report); the rest next time
    }
  }
  if (painted) {
    PaintInvalid();
    gdk_display_flush(gdk_display_get_default());
  }
}

// A window is painted whole into the pixmap not shown, which then becomes the window's background and is
// put on the screen in one go (no flicker while the picture and label go down). From then on the X server
// answers exposures from it alone: the program paints a window again only when it was made invalid.
void Platform::PaintWindow(Handle h) {
  Window* w = Find(h);
  if (w == nullptr || w->gdk == nullptr) return;
  w->dirty = false;
  const int width = w->bounds.Width();
  const int height = w->bounds.Height();
  if (width <= 0 || height <= 0) return;
  Display* x = GDK_WINDOW_XDISPLAY(w->gdk);
  const ::Window xid = gdk_x11_window_get_xid(w->gdk);
  const int next = 1 - w->shown;
  cairo_surface_t*& target = w->picture[next];
  if (target != nullptr && (cairo_xlib_surface_get_width(target) != width || cairo_xlib_surface_get_height(target) != height))
    DropPicture(*w);
  if (target == nullptr) {
    GdkVisual* visual = gdk_window_get_visual(w->gdk);
    const Pixmap pixmap = XCreatePixmap(x, xid, static_cast<unsigned>(width), static_cast<unsigned>(height),
                                        static_cast<unsigned>(gdk_visual_get_depth(visual)));
    target = cairo_xlib_surface_create(x, pixmap, gdk_x11_visual_get_xvisual(visual), width, height);
  }
  cairo_surface_t* surface = target;
  cairo_t* cr = cairo_create(surface);
  CairoCanvas canvas(cr, fonts_, pictures_);
  bool failed = false;
  try {
    canvas.FillRect({0, 0, width, height}, GetSysColor(native::COLOR_BTNFACE));
    if (sink_ != nullptr) sink_->Paint(h, canvas);
  } catch (...) {
    failed = true;  // what was drawn is shown, as a paint cut short leaves it on Windows
  }
  cairo_destroy(cr);
  // Given to GDK (which sets it as the X background and sets it again wherever it unsets it for a moment, as
  // it does when it maps an override-redirect window), and again after every paint: the server may keep a
  // copy of the pixmap it was given, not the pixmap.
  w = Find(h);
  if (w != nullptr && w->picture[next] == surface) {
    cairo_surface_flush(surface);
    cairo_pattern_t* background = cairo_pattern_create_for_surface(surface);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_set_background_pattern(w->gdk, background);
    G_GNUC_END_IGNORE_DEPRECATIONS
    cairo_pattern_destroy(background);
    XClearWindow(x, xid);
    w->shown = next;
  }
  if (failed) LastResort(h);
}

void Platform::DropPicture(Window& w) {
  for (cairo_surface_t*& s : w.picture) {
    if (s == nullptr) continue;
    const Pixmap pixmap = cairo_xlib_surface_get_drawable(s);
    Display* x = cairo_xlib_surface_get_display(s);
    cairo_surface_destroy(s);
    XFreePixmap(x, pixmap);
    s = nullptr;
  }
}

// --- the colour scheme -----------------------------------------------------------------------------------

// The theme's colours as they are now: the window background for the button face, the border
// colour for the dark bevel edge, the base (entry) colour for the light one; Wine's defaults where
// the theme names none.
native::Color Platform::GetSysColor(int index) {
  const char* name = nullptr;
  native::Color fallback = 0;
  switch (index) {
    case native::COLOR_BTNFACE: name = "theme_bg_color", fallback = 0xF5F5F5; break;
    case native::COLOR_BTNSHADOW: name = "borders", fallback = 0xA6A6A6; break;
    case native::COLOR_BTNHIGHLIGHT: name = "theme_base_color", fallback = 0xFFFFFF; break;
    default: return 0;
  }
  if (styleWidget_ == nullptr) {
    styleWidget_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  }
  GdkRGBA rgba{};
  if (gtk_style_context_lookup_color(gtk_widget_get_style_context(styleWidget_), name, &rgba)) return FromRgba(rgba);
  return fallback;
}

}  // namespace impl

void AliasWindowsFonts() {
  // Preferred, not replaced: a system that has the real faces keeps them.
  static const char kRules[] = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <alias binding="same"><family>ＭＳ Ｐゴシック</family><prefer><family>MS PGothic</family><family>IPAPGothic</family><family>IPA Pゴシック</family></prefer></alias>
  <alias binding="same"><family>MS PGothic</family><prefer><family>IPAPGothic</family></prefer></alias>
  <alias binding="same"><family>ＭＳ ゴシック</family><prefer><family>MS Gothic</family><family>IPAGothic</family></prefer></alias>
  <alias binding="same"><family>MS Gothic</family><prefer><family>IPAGothic</family></prefer></alias>
  <alias binding="same"><family>MS Sans Serif</family><prefer><family>Liberation Sans</family><family>DejaVu Sans</family></prefer></alias>
</fontconfig>
)";
  FcConfig* config = FcConfigGetCurrent();
  FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(kRules), FcTrue);
}

}  // namespace gtkbackend
