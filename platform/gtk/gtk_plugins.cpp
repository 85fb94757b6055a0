// The plug-in commands of the GTK host: file and message dialogs, the text
// clipboard, window calls and process exit/restart. They run on the main
// loop; dialogs and clipboard reads answer later, from their callbacks.
#include "gtk_host_impl.hpp"
#include "gtk_access.hpp"

#include <malloc.h>

#include <limits>
#include <utility>
#include <vector>

namespace velka::platform::gtk {
namespace {

using nlohmann::json;

// The call's arguments as a JSON object (null counts as none); nothing,
// with the call rejected, when they are bytes or not an object.
const json* object_args(Request& request) {
  static const json kNone = json::object();
  const json* args = std::get_if<json>(&request.payload);
  if (args == nullptr) {
    request.responder.reject(request.command + ": expects JSON arguments, not bytes");
    return nullptr;
  }
  if (args->is_null()) return &kNone;
  if (!args->is_object()) {
    request.responder.reject(request.command + ": the arguments must be an object");
    return nullptr;
  }
  return args;
}

// An optional field of one JSON kind (null counts as absent); the call is
// rejected when the field has another kind.
template <class T>
bool optional_field(Request& request, const json& args, const char* key, std::optional<T>& out) {
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return true;
  bool fits = false;
  if constexpr (std::is_same_v<T, std::string>) {
    fits = it->is_string();
  } else if constexpr (std::is_same_v<T, bool>) {
    fits = it->is_boolean();
  } else {
    fits = it->is_number_integer() && it->get<std::int64_t>() >= std::numeric_limits<T>::min() &&
           it->get<std::int64_t>() <= std::numeric_limits<T>::max();
  }
  if (!fits) {
    const char* kind = std::is_same_v<T, std::string> ? "a text" : std::is_same_v<T, bool> ? "true or false" : "an integer";
    request.responder.reject(request.command + ": " + key + " must be " + kind);
    return false;
  }
  out = it->get<T>();
  return true;
}

// The window a window call acts on: {label} when given, else the caller.
Window* target_window(GtkHost& host, Request& request, const json& args) {
  std::optional<std::string> label;
  if (!optional_field(request, args, "label", label)) return nullptr;
  const std::string name = label.value_or(request.window);
  Window* window = host.find(name);
  if (window == nullptr) request.responder.reject(request.command + ": no window labelled \"" + name + "\"");
  return window;
}

// --- file dialogs ------------------------------------------------------------

struct FileFilter {
  std::string name;
  std::vector<std::string> patterns;
};

bool read_filters(Request& request, const json& args, std::vector<FileFilter>& out) {
  auto it = args.find("filters");
  if (it == args.end() || it->is_null()) return true;
  const std::string bad = request.command + ": filters must be a list of {name, extensions: [text]}";
  if (!it->is_array()) {
    request.responder.reject(bad);
    return false;
  }
  for (const json& f : *it) {
    if (!f.is_object() || !f.contains("name") || !f["name"].is_string() || !f.contains("extensions") ||
        !f["extensions"].is_array()) {
      request.responder.reject(bad);
      return false;
    }
    FileFilter filter{f["name"].get<std::string>(), {}};
    for (const json& e : f["extensions"]) {
      if (!e.is_string()) {
        request.responder.reject(bad);
        return false;
      }
      std::string ext = e.get<std::string>();
      if (ext.starts_with('.')) ext.erase(0, 1);
      filter.patterns.push_back(ext == "*" || ext.empty() ? "*" : "*." + ext);
    }
    out.push_back(std::move(filter));
  }
  return true;
}

struct FileDialog {
  Responder responder;
  bool multiple = false;
};

void release_later(gpointer object) {
  g_idle_add(
      [](gpointer o) -> gboolean {
        g_object_unref(o);
        return G_SOURCE_REMOVE;
      },
      object);
}

// A file chooser's widgets, their style nodes and the folder's list are
// made among blocks that stay for good (the classes of GTK's chooser
// widgets, the icon theme and the fonts that it is the first to load, the
// pages of GLib's slice allocator), so once it is gone they leave holes in
// the heap, which malloc keeps: only free memory at the heap's top goes
// back by itself. A moment after the dialog has gone, when its folder
// reading and monitors have ended too, the free pages among them are given
// back to the system. Measured after File > Open: the main process's heap
// 2.4 MiB larger than with the project named at start, 1.5 MiB of it in
// use; this gives back about 0.4 MiB, the rest lies in pieces smaller than
// a page.
constexpr guint kGiveBackAfterChooser = 2;  // seconds

void give_back_after_chooser() {
  static guint pending = 0;
  if (pending != 0) return;
  pending = g_timeout_add_seconds(
      kGiveBackAfterChooser,
      [](gpointer) -> gboolean {
        pending = 0;
        ::malloc_trim(0);
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

void on_file_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* state = static_cast<FileDialog*>(data);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  if (response != GTK_RESPONSE_ACCEPT) {
    state->responder.resolve(nullptr);
  } else if (state->multiple) {
    nlohmann::ordered_json paths = nlohmann::ordered_json::array();
    GSList* files = gtk_file_chooser_get_filenames(chooser);
    for (GSList* f = files; f != nullptr; f = f->next) paths.push_back(static_cast<const char*>(f->data));
    g_slist_free_full(files, g_free);
    state->responder.resolve(paths);
  } else {
    gchar* file = gtk_file_chooser_get_filename(chooser);
    state->responder.resolve(file != nullptr ? nlohmann::ordered_json(file) : nlohmann::ordered_json(nullptr));
    g_free(file);
  }
  release_later(dialog);  // not inside its own signal; the state goes with it
  give_back_after_chooser();
}

void set_default_path(GtkFileChooser* chooser, const std::string& path, bool save) {
  if (path.empty()) return;
  if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
    return;
  }
  gchar* folder = g_path_get_dirname(path.c_str());
  gchar* name = g_path_get_basename(path.c_str());
  if (g_file_test(folder, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, folder);
  if (save) {
    gtk_file_chooser_set_current_name(chooser, name);
  } else if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) {
    gtk_file_chooser_set_filename(chooser, path.c_str());
  }
  g_free(folder);
  g_free(name);
}

// GTK's file chooser moves the focus to its location field on Ctrl+L but
// realizes the field only on its next frame; a key that comes before that
// frame is handed to the unrealized field, which GTK refuses with a
// critical, dropping the key (the release of the chord, or the first keys
// of a path typed at once). The field is realized for the key instead.
gboolean on_chooser_key(GtkWidget* window, GdkEventKey* event, gpointer) {
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
  if (focus == nullptr || gtk_widget_get_realized(focus)) return FALSE;
  gtk_widget_realize(focus);
  // One that still cannot take it: a release is dropped quietly.
  return !gtk_widget_get_realized(focus) && event->type == GDK_KEY_RELEASE ? TRUE : FALSE;
}

// The window of a file chooser that GTK shows itself (no portal) for the
// parent window; hooked once.
void guard_chooser_window(GtkWindow* parent) {
  GList* windows = gtk_window_list_toplevels();
  for (GList* l = windows; l != nullptr; l = l->next) {
    GtkWindow* window = GTK_WINDOW(l->data);
    if (!GTK_IS_FILE_CHOOSER_DIALOG(window) || gtk_window_get_transient_for(window) != parent) continue;
    if (g_object_get_data(G_OBJECT(window), "velka-key-guard") != nullptr) continue;
    g_object_set_data(G_OBJECT(window), "velka-key-guard", GINT_TO_POINTER(1));
    g_signal_connect(window, "key-press-event", G_CALLBACK(on_chooser_key), nullptr);
    g_signal_connect(window, "key-release-event", G_CALLBACK(on_chooser_key), nullptr);
  }
  g_list_free(windows);
}

void file_dialog(GtkHost& host, Request& request, bool save) {
  const json* args = object_args(request);
  if (args == nullptr) return;
  std::optional<std::string> title;
  std::optional<std::string> default_path;
  std::optional<bool> directory;
  std::optional<bool> multiple;
  std::vector<FileFilter> filters;
  if (!optional_field(request, *args, "title", title) || !optional_field(request, *args, "defaultPath", default_path) ||
      !read_filters(request, *args, filters)) {
    return;
  }
  if (!save && (!optional_field(request, *args, "directory", directory) ||
                !optional_field(request, *args, "multiple", multiple))) {
    return;
  }
  Window* parent = host.find(request.window);
  const GtkFileChooserAction action = save                        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : directory.value_or(false) ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                                  : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title.value_or(save ? "Save" : "Open").c_str(),
                                  parent != nullptr ? GTK_WINDOW(parent->window) : nullptr, action,
                                  save ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(chooser, multiple.value_or(false));
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  set_default_path(chooser, default_path.value_or(""), save);
  for (const FileFilter& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const std::string& p : f.patterns) gtk_file_filter_add_pattern(filter, p.c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating filter
  }
  auto* state = new FileDialog{std::move(request.responder), multiple.value_or(false)};
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(on_file_response), state,
      [](gpointer data, GClosure*) { delete static_cast<FileDialog*>(data); }, GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  guard_chooser_window(parent != nullptr ? GTK_WINDOW(parent->window) : nullptr);
}

// --- message dialog ----------------------------------------------------------

void message_dialog(GtkHost& host, Request& request) {
  const json* args = object_args(request);
  if (args == nullptr) return;
  std::optional<std::string> title;
  std::optional<std::string> message;
  std::optional<std::string> kind;
  if (!optional_field(request, *args, "title", title) || !optional_field(request, *args, "message", message) ||
      !optional_field(request, *args, "kind", kind)) {
    return;
  }
  if (!message) {
    request.responder.reject(request.command + ": message is missing");
    return;
  }
  GtkMessageType type = GTK_MESSAGE_INFO;
  if (kind == "warning") {
    type = GTK_MESSAGE_WARNING;
  } else if (kind == "error") {
    type = GTK_MESSAGE_ERROR;
  } else if (kind && *kind != "info") {
    request.responder.reject(request.command + ": kind must be \"info\", \"warning\" or \"error\"");
    return;
  }
  Window* parent = host.find(request.window);
  GtkWidget* dialog = gtk_message_dialog_new(parent != nullptr ? GTK_WINDOW(parent->window) : nullptr,
                                             GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                                             GTK_BUTTONS_OK, "%s", message->c_str());
  if (title) gtk_window_set_title(GTK_WINDOW(dialog), title->c_str());
  auto* responder = new Responder(std::move(request.responder));
  // The responder lives as long as the dialog: answered on its response,
  // dropped (and so rejected) if the dialog goes with its parent.
  g_object_set_data_full(G_OBJECT(dialog), "velka-responder", responder,
                         [](gpointer data) { delete static_cast<Responder*>(data); });
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint, gpointer data) {
                     static_cast<Responder*>(data)->resolve(nullptr);
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   responder);
  gtk_widget_show(dialog);
}

// --- clipboard ---------------------------------------------------------------

// The clipboard's text, or with {selection: "primary"} the text selected
// last in any program (what a middle click pastes on X11 and Wayland).
void read_text(Request& request) {
  const json* args = object_args(request);
  if (args == nullptr) return;
  std::optional<std::string> selection;
  if (!optional_field(request, *args, "selection", selection)) return;
  const bool primary = selection == "primary";
  if (selection && !primary && *selection != "clipboard") {
    request.responder.reject(request.command + ": selection must be \"clipboard\" or \"primary\"");
    return;
  }
  struct Pending {
    Responder responder;
    const char* empty;
  };
  auto* pending = new Pending{std::move(request.responder),
                              primary ? "the primary selection holds no text" : "the clipboard holds no text"};
  gtk_clipboard_request_text(
      gtk_clipboard_get(primary ? GDK_SELECTION_PRIMARY : GDK_SELECTION_CLIPBOARD),
      [](GtkClipboard*, const gchar* text, gpointer data) {
        std::unique_ptr<Pending> p(static_cast<Pending*>(data));
        if (text != nullptr) {
          p->responder.resolve(text);
        } else {
          p->responder.reject(p->empty);
        }
      },
      pending);
}

void write_text(Request& request) {
  const json* args = object_args(request);
  if (args == nullptr) return;
  std::optional<std::string> text;
  if (!optional_field(request, *args, "text", text)) return;
  if (!text) {
    request.responder.reject(request.command + ": text is missing");
    return;
  }
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text->data(), gint(text->size()));
  request.responder.resolve(nullptr);
}

// --- window and process ------------------------------------------------------

// A window call: `act` does it and gives the answer.
template <class F>
PluginCommand window_call(GtkHost& host, F act) {
  return [&host, act](Request& request) {
    const json* args = object_args(request);
    if (args == nullptr) return;
    Window* window = target_window(host, request, *args);
    if (window == nullptr) return;
    act(*window, *args, request);
  };
}

}  // namespace

void register_plugins(Router& router, GtkHost& host) {
  router.add_plugin("plugin:dialog|open", [&host](Request& r) { file_dialog(host, r, false); });
  router.add_plugin("plugin:dialog|save", [&host](Request& r) { file_dialog(host, r, true); });
  router.add_plugin("plugin:dialog|message", [&host](Request& r) { message_dialog(host, r); });
  router.add_plugin("plugin:clipboard|read_text", [](Request& r) { read_text(r); });
  router.add_plugin("plugin:clipboard|write_text", [](Request& r) { write_text(r); });

  router.add_plugin("plugin:window|minimize", window_call(host, [](Window& w, const json&, Request& r) {
                      gtk_window_iconify(GTK_WINDOW(w.window));
                      r.responder.resolve(nullptr);
                    }));
  router.add_plugin("plugin:window|toggle_maximize", window_call(host, [](Window& w, const json&, Request& r) {
                      GtkWindow* gw = GTK_WINDOW(w.window);
                      if (gtk_window_is_maximized(gw)) {
                        gtk_window_unmaximize(gw);
                      } else {
                        gtk_window_maximize(gw);
                      }
                      r.responder.resolve(nullptr);
                    }));
  router.add_plugin("plugin:window|is_maximized", window_call(host, [](Window& w, const json&, Request& r) {
                      r.responder.resolve(bool(gtk_window_is_maximized(GTK_WINDOW(w.window))));
                    }));
  router.add_plugin("plugin:window|set_title", window_call(host, [](Window& w, const json& args, Request& r) {
                      std::optional<std::string> title;
                      if (!optional_field(r, args, "title", title)) return;
                      if (!title) {
                        r.responder.reject(r.command + ": title is missing");
                        return;
                      }
                      gtk_window_set_title(GTK_WINDOW(w.window), title->c_str());
                      r.responder.resolve(nullptr);
                    }));
  router.add_plugin("plugin:window|start_dragging", window_call(host, [](Window& w, const json&, Request& r) {
                      if (!w.last_press) {
                        r.responder.reject(r.command + ": no pointer press in the window to drag from");
                        return;
                      }
                      const PointerPress& p = *w.last_press;
                      // A press let go before the page asked (a click, or
                      // one the resize edges handed on as a click): the
                      // window stays where it is.
                      if (p.released) {
                        r.responder.resolve(nullptr);
                        return;
                      }
                      gtk_window_begin_move_drag(GTK_WINDOW(w.window), gint(p.button), p.x_root, p.y_root, p.time);
                      r.responder.resolve(nullptr);
                    }));
  // An event from the page to the host. The host listens to two:
  // "a11y:announce" with the payload {text, assertive}, a text for screen
  // readers from the page's live regions, which the web view itself does
  // not announce; it is told from the caller's window. "a11y:state" asks
  // whether an assistive technology works with the desktop: the answer is
  // {active}, and each change after it comes to the page as an event of
  // that name. An event that the host does not listen to goes nowhere.
  router.add_plugin("plugin:event|emit", [&host](Request& r) {
    const json* args = object_args(r);
    if (args == nullptr) return;
    std::optional<std::string> event;
    if (!optional_field(r, *args, "event", event)) return;
    if (!event) {
      r.responder.reject(r.command + ": event is missing");
      return;
    }
    if (*event == "a11y:state") {
      r.responder.resolve(nlohmann::ordered_json{{"active", host.assistive_active()}});
      return;
    }
    if (*event != "a11y:announce") {
      r.responder.resolve(nullptr);
      return;
    }
    auto payload = args->find("payload");
    if (payload == args->end() || !payload->is_object()) {
      r.responder.reject(r.command + ": the payload of a11y:announce must be an object");
      return;
    }
    std::optional<std::string> text;
    std::optional<bool> assertive;
    if (!optional_field(r, *payload, "text", text) || !optional_field(r, *payload, "assertive", assertive)) return;
    if (!text) {
      r.responder.reject(r.command + ": text is missing");
      return;
    }
    Window* window = host.find(r.window);
    if (window == nullptr) {
      r.responder.reject(r.command + ": no window labelled \"" + r.window + "\"");
      return;
    }
    announce(window->window, *text, assertive.value_or(false));
    r.responder.resolve(nullptr);
  });
  router.add_plugin("plugin:window|close", window_call(host, [&host](Window& w, const json&, Request& r) {
                      r.responder.resolve(nullptr);
                      host.request_close(w.config->label);
                    }));

  router.add_plugin("plugin:process|exit", [&host](Request& r) {
    const json* args = object_args(r);
    if (args == nullptr) return;
    std::optional<int> code;
    if (!optional_field(r, *args, "code", code)) return;
    r.responder.resolve(nullptr);
    host.begin_exit(code.value_or(0));
  });
  router.add_plugin("plugin:process|restart", [&host](Request& r) {
    r.responder.resolve(nullptr);
    host.request_restart();
    host.begin_exit(0);
  });
}

}  // namespace velka::platform::gtk
