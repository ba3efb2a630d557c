/*
 * Supplies the executable's own definitions of GTK, GDK and GLib functions, each passing its call
 * on to the shared library opened at run time. On its first call a definition asks resolve for the
 * real address, and resolve gets the library from toolkit_library; later calls go through the
 * stored pointer. LoadWindowToolkit reaches the same library but reports failure instead of ending
 * the process, so it has to return true before window code calls anything defined here.
 */
#include "gtk_on_demand.h"

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include <gtk/gtk.h>

// Each function below has the name and signature that GTK's headers declare, so the window code
// calls GTK as usual; the definition looks the real function up in the library once. The
// executable exports none of these names, so the library itself never calls back into them.

namespace {

void* toolkit_library() {
  // The static lets one thread load while others wait, and it keeps a null result too, so a failed
  // load is not tried again. The handle is never closed, which keeps the stored function pointers
  // valid. RTLD_NOW makes an unresolvable function reference fail here rather than at some later
  // call, and RTLD_GLOBAL lets libraries loaded afterwards bind to these symbols.
  static void* const library = dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_GLOBAL);
  return library;
}

template <typename Function>
Function* resolve(const char* name) {
  // dlsym on this handle also searches the library's dependencies, so names that live in GLib,
  // GObject or GDK are found through it.
  void* symbol = toolkit_library() ? dlsym(toolkit_library(), name) : nullptr;
  if (symbol == nullptr) {
    std::fprintf(stderr, "freshen: the window toolkit has no %s (%s)\n", name,
                 toolkit_library() ? "symbol missing" : dlerror());
    // The callers return many types, with no common value for failure, so the process ends here
    // and resolve never returns null.
    std::abort();
  }
  return reinterpret_cast<Function*>(symbol);
}

}  // namespace

bool LoadWindowToolkit() { return toolkit_library() != nullptr; }

// Parameters and arguments come in parentheses so that their commas do not split them into further
// macro arguments. For gtk_main the body becomes a static pointer from
// resolve<decltype(gtk_main)>("gtk_main") and then return real(), which C++ allows for void as
// well. decltype takes the type from GTK's header, so the call is checked against it.
#define FORWARD(result, name, parameters, arguments)          \
  extern "C" result name parameters {                         \
    static auto* const real = resolve<decltype(name)>(#name); \
    return real arguments;                                    \
  }

// Some entries are reached only through header macros: g_signal_connect expands to
// g_signal_connect_data, and checked casts such as GTK_WINDOW use g_type_check_instance_cast with
// the matching _get_type function. A GTK or GLib function newly used by the window code needs an
// entry here, since the toolkit is not linked.
FORWARD(guint, g_idle_add_full,
        (gint priority, GSourceFunc function, gpointer data, GDestroyNotify notify),
        (priority, function, data, notify))
FORWARD(GMainContext*, g_main_context_default, (void), ())
FORWARD(gboolean, g_main_context_is_owner, (GMainContext * context), (context))
FORWARD(void, g_object_unref, (gpointer object), (object))
FORWARD(void, g_set_application_name, (const gchar* name), (name))
FORWARD(void, g_set_prgname, (const gchar* name), (name))
FORWARD(gulong, g_signal_connect_data,
        (gpointer instance, const gchar* signal, GCallback handler, gpointer data,
         GClosureNotify destroy, GConnectFlags flags),
        (instance, signal, handler, data, destroy, flags))
FORWARD(guint, g_signal_handlers_disconnect_matched,
        (gpointer instance, GSignalMatchType mask, guint signal_id, GQuark detail,
         GClosure* closure, gpointer function, gpointer data),
        (instance, mask, signal_id, detail, closure, function, data))
FORWARD(gboolean, g_source_remove, (guint tag), (tag))
FORWARD(guint, g_timeout_add, (guint interval, GSourceFunc function, gpointer data),
        (interval, function, data))
FORWARD(GTypeInstance*, g_type_check_instance_cast, (GTypeInstance * instance, GType type),
        (instance, type))
FORWARD(GdkScreen*, gdk_screen_get_default, (void), ())
FORWARD(gdouble, gdk_screen_get_resolution, (GdkScreen * screen), (screen))
FORWARD(void, gdk_set_allowed_backends, (const gchar* backends), (backends))
FORWARD(void, gtk_container_add, (GtkContainer * container, GtkWidget* widget), (container, widget))
FORWARD(GType, gtk_container_get_type, (void), ())
FORWARD(gboolean, gtk_css_provider_load_from_data,
        (GtkCssProvider * provider, const gchar* data, gssize length, GError** error),
        (provider, data, length, error))
FORWARD(GtkCssProvider*, gtk_css_provider_new, (void), ())
FORWARD(GType, gtk_fixed_get_type, (void), ())
FORWARD(GtkWidget*, gtk_fixed_new, (void), ())
FORWARD(void, gtk_fixed_put, (GtkFixed * fixed, GtkWidget* widget, gint x, gint y),
        (fixed, widget, x, y))
FORWARD(GtkWidget*, gtk_image_new_from_icon_name, (const gchar* icon_name, GtkIconSize size),
        (icon_name, size))
FORWARD(gboolean, gtk_init_check, (int* argc, char*** argv), (argc, argv))
FORWARD(const gchar*, gtk_label_get_text, (GtkLabel * label), (label))
FORWARD(GType, gtk_label_get_type, (void), ())
FORWARD(GtkWidget*, gtk_label_new, (const gchar* text), (text))
FORWARD(void, gtk_label_set_line_wrap, (GtkLabel * label, gboolean wrap), (label, wrap))
FORWARD(void, gtk_label_set_single_line_mode, (GtkLabel * label, gboolean single_line),
        (label, single_line))
FORWARD(void, gtk_label_set_text, (GtkLabel * label, const gchar* text), (label, text))
FORWARD(void, gtk_label_set_xalign, (GtkLabel * label, gfloat xalign), (label, xalign))
FORWARD(void, gtk_main, (void), ())
FORWARD(void, gtk_main_quit, (void), ())
FORWARD(GType, gtk_message_dialog_get_type, (void), ())
G_GNUC_BEGIN_IGNORE_DEPRECATIONS
FORWARD(void, gtk_message_dialog_set_image, (GtkMessageDialog * dialog, GtkWidget* image),
        (dialog, image))
G_GNUC_END_IGNORE_DEPRECATIONS
FORWARD(GType, gtk_progress_bar_get_type, (void), ())
FORWARD(GtkWidget*, gtk_progress_bar_new, (void), ())
FORWARD(void, gtk_progress_bar_set_fraction, (GtkProgressBar * bar, gdouble fraction),
        (bar, fraction))
FORWARD(void, gtk_style_context_add_provider_for_screen,
        (GdkScreen * screen, GtkStyleProvider* provider, guint priority),
        (screen, provider, priority))
FORWARD(GType, gtk_style_provider_get_type, (void), ())
FORWARD(void, gtk_widget_destroy, (GtkWidget * widget), (widget))
FORWARD(GType, gtk_widget_get_type, (void), ())
FORWARD(void, gtk_widget_set_name, (GtkWidget * widget, const gchar* name), (widget, name))
FORWARD(void, gtk_widget_set_size_request, (GtkWidget * widget, gint width, gint height),
        (widget, width, height))
FORWARD(void, gtk_widget_show_all, (GtkWidget * widget), (widget))
FORWARD(GType, gtk_window_get_type, (void), ())
FORWARD(GtkWidget*, gtk_window_new, (GtkWindowType type), (type))
FORWARD(void, gtk_window_set_position, (GtkWindow * window, GtkWindowPosition position),
        (window, position))
FORWARD(void, gtk_window_set_resizable, (GtkWindow * window, gboolean resizable),
        (window, resizable))
FORWARD(void, gtk_window_set_title, (GtkWindow * window, const gchar* title), (window, title))

#undef FORWARD

// The two variadic calls go through their va_list forms.

extern "C" void g_object_set(gpointer object, const gchar* first_property, ...) {
  // C++ cannot pass a received "..." on to another variadic function, so the target is the variant
  // that takes a va_list.
  static auto* const real = resolve<decltype(g_object_set_valist)>("g_object_set_valist");
  va_list values;
  va_start(values, first_property);
  real(static_cast<GObject*>(object), first_property, values);
  va_end(values);
}

// The message is formatted here first and then handed to the real variadic function as one
// finished string.
extern "C" GtkWidget* gtk_message_dialog_new(GtkWindow* parent, GtkDialogFlags flags,
                                             GtkMessageType type, GtkButtonsType buttons,
                                             const gchar* format, ...) {
  using DialogNew =
      GtkWidget*(GtkWindow*, GtkDialogFlags, GtkMessageType, GtkButtonsType, const gchar*, ...);
  static auto* const real = resolve<DialogNew>("gtk_message_dialog_new");
  static auto* const format_text = resolve<decltype(g_strdup_vprintf)>("g_strdup_vprintf");
  static auto* const free_text = resolve<decltype(g_free)>("g_free");
  gchar* text = nullptr;
  // A null format means a dialog without message text; it must not reach the formatter, and text
  // then stays null.
  if (format != nullptr) {
    va_list values;
    va_start(values, format);
    text = format_text(format, values);
    va_end(values);
  }
  // The finished text goes in as data for "%s", never as a format: "%d%%" with 50 has become
  // "50%", whose percent sign would otherwise be interpreted a second time.
  GtkWidget* dialog = text ? real(parent, flags, type, buttons, "%s", text)
                           : real(parent, flags, type, buttons, nullptr);
  // The dialog holds its own copy of the message by now, and g_free accepts the null left by a
  // null format.
  free_text(text);
  return dialog;
}
